/* Fuzz target: the string operations of text/mystring that scripts and callers feed: tokens,
 * abbreviated commands, name recasing, keyword lists and the case-blind search.
 *
 * Input: the token number (a signed byte), then NUL-separated fields: text, delimiters,
 * command, typed input, and keyword list entries (each cut to 16 bytes, so a full entry has
 * no NUL of its own, as a list entry may). */
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "text/mystring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    FuzzReader in(data, size);
    int n = (int8_t)in.u8();
    std::string text = in.until('\0');
    std::string delims = in.until('\0');
    std::string command = in.until('\0');
    std::string typed = in.until('\0');

    std::optional<std::string> token;
    if (STR_Token(text, n, delims, &token) != 0)
        abort();
    if (token) {
        /* A token is never empty, holds no delimiter and is a piece of the text. */
        if (token->empty() || token->find_first_of(delims) != std::string::npos ||
            text.find(*token) == std::string::npos)
            abort();
    } else if (n <= 1 && text.find_first_not_of(delims) != std::string::npos) {
        abort(); /* the first token exists whenever the text has a non-delimiter */
    }

    int m = STR_MatchCommand(command.c_str(), typed.c_str());
    if (m != 0 && m != 1)
        abort();

    std::string name = text;
    size_t before = strlen(name.c_str());
    STR_NameCase(name.data());
    if (strlen(name.c_str()) != before)
        abort();
    (void)STR_IsSingleCase(typed.c_str());
    (void)STR_SkipSpace(text.c_str());

    const char* found = STR_FindNoCase(text.c_str(), typed.c_str());
    size_t tl = strlen(text.c_str());
    if (found && (found < text.c_str() || found > text.c_str() + tl))
        abort();

    std::vector<char> list; /* entries of STR_KEYWORD_SIZE bytes, an empty one last */
    size_t entries = 0;
    while (in.left() > 0 && entries < 16) {
        std::string e = in.until('\0');
        list.resize(list.size() + STR_KEYWORD_SIZE, '\0');
        memcpy(list.data() + entries * STR_KEYWORD_SIZE, e.data(),
               std::min(e.size(), (size_t)STR_KEYWORD_SIZE));
        if (list[entries * STR_KEYWORD_SIZE] == '\0')
            list[entries * STR_KEYWORD_SIZE] = 'x';
        entries++;
    }
    list.resize(list.size() + STR_KEYWORD_SIZE, '\0');
    int idx = STR_Keyword(typed.c_str(), reinterpret_cast<const StrKeyword*>(list.data()));
    if (idx < -1 || idx >= (int)entries)
        abort();
    return 0;
}
