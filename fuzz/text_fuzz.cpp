/* Fuzz target: text files read by the host (text/mystring: the line reader, whole files,
 * line arrays) and user records (users/user: loading, saving, loading again), on a file
 * made of the input, plus the user-name checks on a name from the input.
 *
 * Input: the line reader's starting buffer size (a byte), a user name up to a NUL byte, and
 * the rest as the file's bytes.
 *
 * Besides not crashing, the readers must agree: the lines of the line reader and of the
 * array loader, joined, are the file as a whole-file text read gives it; and a record the
 * host saved loads back into the same table (saving it again, as another record or onto
 * itself, gives the same bytes). */
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "platform/textfile.h"
#include "text/mystring.h"
#include "messages/message.h"
#include "users/user.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    /* User records live in users/ below the current folder. */
    if (chdir(Fuzz_ScratchDir().c_str()) != 0)
        abort();
    mkdir("users", 0777);
    return 0;
}

static void CheckLineReader(const std::string& path, size_t start, const std::string& whole)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        abort();
    std::vector<char> buffer(start);
    std::string joined;
    for (size_t rounds = 0;; rounds++) {
        if (rounds > whole.size() + 1)
            abort(); /* more lines than characters: the reader does not get on */
        bool delivered = false;
        size_t len = 0;
        if (STR_ReadLine(f, buffer, &delivered, &len) != 0)
            abort();
        if (!delivered)
            break;
        if (len == 0 || len >= buffer.size() || buffer[len] != '\0')
            abort();
        /* Only the last line may end without a line end. */
        if (!joined.empty() && joined.back() != '\n')
            abort();
        joined.append(buffer.data(), len);
    }
    fclose(f);
    if (joined != whole)
        abort();
}

static void CheckArray(const std::string& path, const std::string& whole)
{
    std::optional<std::vector<std::string>> lines;
    if (STR_LoadArray(path.c_str(), &lines) != 0 || !lines)
        abort();
    std::string joined;
    for (const std::string& l : *lines) {
        if (l.empty())
            abort();
        joined += l;
    }
    if (joined != whole)
        abort();
}

static std::string ReadRaw(const char* path)
{
    std::string s;
    FILE* f = fopen(path, "rb");
    if (!f)
        abort();
    int c;
    while ((c = getc(f)) != EOF)
        s.push_back((char)c);
    fclose(f);
    return s;
}

/* A record the host saved loads back into the same table; saved again unchanged, it stays
 * as it is. The copies are made anew each time: a save onto a record already on disk merges
 * into it. */
static void CheckRecord()
{
    unlink("users/copy1");
    unlink("users/copy2");
    USR_InitVars();
    USR_Load("fuzzrec");
    if (USR_Save("copy1") != 0)
        abort();
    std::string copy1 = ReadRaw("users/copy1");
    if (USR_Load("copy1") != 0 || USR_Save("copy2") != 0 || USR_Save("copy1") != 0)
        abort();
    if (ReadRaw("users/copy2") != copy1 || ReadRaw("users/copy1") != copy1)
        abort();
}

/* A name the checks accept is a file right inside users/, under that name (or the name of a
 * record there that differs only in case). */
static void CheckName(const std::string& name)
{
    bool plain = STR_IsFileName(name.c_str());
    int uid = MSG_SetUid(name.c_str());
    if (!name.empty() && (uid == 0) != plain)
        abort();
    if (!plain || USR_Save(name.c_str()) != 0)
        return;
    std::string found;
    if (DIR* d = opendir("users")) {
        while (struct dirent* e = readdir(d))
            if (strlen(e->d_name) == name.size() && STR_FindNoCase(e->d_name, name.c_str()) == e->d_name)
                found = e->d_name;
        closedir(d);
    }
    if (found.empty())
        abort();
    unlink(("users/" + found).c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    FuzzReader in(data, size);
    size_t start = in.u8();
    std::string name = in.until('\0');
    std::string bytes = in.rest();

    const std::string path = "text.txt";
    Fuzz_WriteFile(path, bytes);
    std::string whole;
    if (!PLT_TReadFile(path.c_str(), &whole))
        abort();
    std::optional<std::string> text;
    if (STR_ReadFile(path.c_str(), &text) != 0 || !text || *text != whole)
        abort();
    CheckLineReader(path, start, whole);
    CheckArray(path, whole);

    Fuzz_WriteFile("users/fuzzrec", bytes);
    CheckRecord();
    CheckName(name);
    return 0;
}
