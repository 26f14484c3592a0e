/* The text utilities: tokens, command abbreviations, keywords, case tables and name casing,
 * the growing line reader, whole-file reads, message-mode saving and line arrays. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "terminal/comm.h"
#include "text/mystring.h"

/* ==== Tokens, commands, keywords ==== */

TEST(Token, TableOfCases)
{
    // Tokens count from 1, and a null token means the text has fewer than n. A run of delimiters
    // separates once, whichever ones it mixes: in "name, city ;zip" the comma and blank are passed
    // together, so token 2 is "city". A delimiter at the end opens no empty token, which is why
    // "a;b;" has no third.
    struct { const char* text; int n; const char* delims; const char* token; } cases[] = {
        {"one;two;three;four", 3, ";", "three"},
        {"one;;two;three", 2, ";", "two"},      /* no empty token between two delimiters */
        {"one;;two;three", 3, ";", "three"},
        {";;lead;x", 1, ";", "lead"},           /* leading delimiters skipped */
        {"a;b", 0, ";", "a"},                   /* any n below 2 gives the first */
        {"a;b", -7, ";", "a"},
        {"a;b;", 3, ";", nullptr},              /* fewer tokens */
        {"", 1, ";", nullptr},
        {";;;", 1, ";", nullptr},
        {"name, city ;zip", 2, ", ;", "city"},  /* any of several delimiters */
        {"whole", 1, "", "whole"},
    };
    for (auto& c : cases) {
        std::optional<std::string> tok;
        // A missing token is no failure: the call still returns 0 and leaves the optional empty.
        // The optional is new for each case, so a token from an earlier case can't pass for this
        // one.
        ASSERT_EQ(STR_Token(c.text, c.n, c.delims, &tok), 0);
        if (c.token) {
            ASSERT_TRUE(tok.has_value()) << c.text << " #" << c.n;
            EXPECT_EQ(*tok, c.token) << c.text << " #" << c.n;
        } else {
            // The streamed *tok is evaluated only when the check fails, which is when a token
            // exists, so an empty optional is not dereferenced.
            EXPECT_FALSE(tok.has_value()) << c.text << " #" << c.n << " gave " << *tok;
        }
    }
}

TEST(MatchCommand, Abbreviations)
{
    // Words are compared in pairs, and each input word must be a beginning of the command word in
    // the same place. "r m" fits "read mail" by r/read and m/mail, while "rd" fails because "read"
    // does not begin with it. Comparing ends when either side runs out of words, so "read" alone
    // and "r m extra" both match, but at least one pair must have been compared.
    struct { const char* command; const char* input; int match; } cases[] = {
        {"read mail", "r m", 1},
        {"read mail", "R M", 1},
        {"read mail", "read", 1},
        {"read mail", "read mail", 1},
        {"read mail", "r    m", 1},       /* a run of blanks counts as one */
        {"read mail", "r m extra", 1},    /* surplus input words are accepted */
        {"read mail", "rd", 0},
        {"read mail", "reads", 0},
        {"read mail", "r x", 0},
        {"read mail", "", 0},             /* nothing compared */
        {"reply", "r", 1},
        {"reply", "rep", 1},
        {"reply", "r m", 1},              /* the command has no second word: surplus accepted */
        {"reply", "rm", 0},
        {"goodbye", "g", 1},
        {"goodbye", "r m", 0},
        {"goodbye", "goodbyes", 0},
        {"download", "d", 1},
        {"download", "dl", 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(STR_MatchCommand(c.command, c.input), c.match)
            << "'" << c.input << "' against '" << c.command << "'";
}

TEST(Keyword, IndexIgnoringCase)
{
    // The empty string ends the list, since no count is passed. Looking up "" must therefore give
    // -1 and not 4, the index of the end mark. The whole name has to agree: "blu" and "bluex" both
    // miss "blue", and a sixteenth character after "fifteen_chars_x" is not cut off before
    // comparing.
    static const StrKeyword list[] = {"black", "blue", "LRed", "fifteen_chars_x", ""};
    struct { const char* name; int index; } cases[] = {
        {"black", 0}, {"BLUE", 1}, {"lred", 2}, {"LRED", 2}, {"Fifteen_Chars_X", 3},
        {"red", -1}, {"blu", -1}, {"bluex", -1}, {"", -1}, {"fifteen_chars_xy", -1},
    };
    for (auto& c : cases)
        EXPECT_EQ(STR_Keyword(c.name, list), c.index) << c.name;
    // With the end mark as its first entry the list has no keywords, and the search must stop
    // there at once.
    static const StrKeyword empty[] = {""};
    EXPECT_EQ(STR_Keyword("black", empty), -1);
}

/* ==== Case tables ==== */

/* The code page 850 letter pairs, small then capital. */
static const unsigned char kPairs[][2] = {
    {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F},
    {0x87, 0x80}, {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7},
    {0x8D, 0xDE}, {0x91, 0x92}, {0x94, 0x99}, {0x95, 0xE3}, {0x96, 0xEA}, {0x97, 0xEB},
    {0x9B, 0x9D}, {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0}, {0xA3, 0xE9}, {0xA4, 0xA5},
    {0xC6, 0xC7}, {0xD0, 0xD1}, {0xE4, 0xE5}, {0xEC, 0xED}, {0x93, 0xE2},
};

TEST(CaseTables, EveryEntry)
{
    // The expected tables start as identity, so a byte that no later step changes is required to
    // map to itself. That way the loop over all 256 values also catches a letter that is folded by
    // mistake.
    int upper[256], lower[256];
    for (int i = 0; i < 256; i++)
        upper[i] = lower[i] = i;
    for (int c = 'a'; c <= 'z'; c++) {
        upper[c] = c - 32;
        lower[c - 32] = c;
    }
    for (auto& p : kPairs) {
        upper[p[0]] = p[1];
        lower[p[1]] = p[0];
    }
    upper[0xD5] = 0x49;
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(STR_ToUpper(i), upper[i]) << "upper of 0x" << std::hex << i;
        EXPECT_EQ(STR_ToLower(i), lower[i]) << "lower of 0x" << std::hex << i;
    }
    /* The named cases, and the letters without a partner. */
    EXPECT_EQ(STR_ToUpper(0x82), 0x90);
    EXPECT_EQ(STR_ToLower(0xEA), 0x96);
    EXPECT_EQ(STR_ToUpper(0xD5), 0x49);
    EXPECT_EQ(STR_ToLower(0x49), 0x69);
    EXPECT_EQ(STR_ToLower(0xD5), 0xD5);
    for (int ch : {0xE7, 0xE8, 0xE1, 0x98}) {
        EXPECT_EQ(STR_ToUpper(ch), ch);
        EXPECT_EQ(STR_ToLower(ch), ch);
    }
    // Values outside 0 to 255 give 0 instead of being returned unchanged. Where char is signed,
    // byte 0xFF passed as a plain char arrives as -1 and is lost this way, so high bytes need a
    // cast to unsigned char first.
    for (int ch : {-1, 256, 1000, -200}) {
        EXPECT_EQ(STR_ToUpper(ch), 0);
        EXPECT_EQ(STR_ToLower(ch), 0);
    }
}

TEST(NameCase, SingleCaseNamesAreRecased)
{
    // A name in one case gets a capital at the start of each part and small letters after it, with
    // '_', '-' and '.' starting new parts. In "1ABC.ZIP" the digit takes the place of the capital,
    // so the rest of that part goes small: "1abc.Zip". "1abc.zip" stays untouched because its
    // leading digit counts as a capital and the small letters after it make the name mixed.
    struct { const char* in; const char* out; } cases[] = {
        {"README.TXT", "Readme.Txt"},
        {"readme.txt", "Readme.Txt"},
        {"my_file-1.zip", "My_File-1.Zip"},
        {"ReadMe.txt", "ReadMe.txt"},        /* mixed case stays */
        {"1ABC.ZIP", "1abc.Zip"},            /* a digit first counts as capital */
        {"1abc.zip", "1abc.zip"},
        {"\x84PFEL.TXT", "\x84PFEL.TXT"},    /* small a-umlaut first, then capitals: mixed */
        {"\x84pfel.txt", "\x8Epfel.Txt"},    /* capital a-umlaut from the table */
        {"\x8EPFEL", "\x8Epfel"},
        {"", ""},
    };
    for (auto& c : cases) {
        // The name is rewritten in place, so each literal is first copied to a writable buffer.
        char buf[64];
        strcpy(buf, c.in);
        EXPECT_EQ(STR_NameCase(buf), 0);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    EXPECT_TRUE(STR_IsSingleCase(""));
    EXPECT_TRUE(STR_IsSingleCase("_A_B"));
    // The underscore in front counts as a capital, as a leading digit does, so the small letter
    // after it makes the text mixed. "_A_B" above passes by the same rule.
    EXPECT_FALSE(STR_IsSingleCase("_a"));
    EXPECT_TRUE(STR_IsSingleCase("a\x8E"));  /* only a to z and A to Z are looked at */
}

TEST(FindNoCase, Positions)
{
    // "aab" in "aaab" fails at position 0 on its third letter and must be tried again from
    // position 1, not from where the mismatch occurred. The literal with 0xE1 is split before its
    // "e", because a hex escape takes in every hex digit that follows it.
    struct { const char* text; const char* pattern; long pos; } cases[] = {
        {"Hello World", "world", 6},
        {"Hello World", "HELLO", 0},
        {"aaab", "aab", 1},
        {"abc", "", 3},                      /* empty pattern: found at the end */
        {"", "", 0},
        {"ab", "abc", -1},                   /* longer than the text */
        {"abc", "x", -1},
        {"", "a", -1},
        {"gr\x94\xE1" "e", "GR\x99\xE1", 0}, /* code page 850 letters fold too */
        {"x\xD5y", "XIY", 0},                /* dotless i compares as I */
    };
    for (auto& c : cases) {
        const char* p = STR_FindNoCase(c.text, c.pattern);
        // A null result becomes -1, which keeps "not found" apart from a match at position 0.
        long pos = p ? (long)(p - c.text) : -1;
        EXPECT_EQ(pos, c.pos) << "'" << c.pattern << "' in '" << c.text << "'";
    }
}

TEST(Scans, SkipSpaceFindByteCountChar)
{
    const char* s = " \t\r\n\v\fword ";
    EXPECT_STREQ(STR_SkipSpace(s), "word ");
    EXPECT_STREQ(STR_SkipSpace(""), "");
    EXPECT_STREQ(STR_SkipSpace("   "), "");
    // The zero byte in the middle shows that these scans go by the given length and do not stop at
    // a string end. The 0xff entry may be negative as a char, so finding it by the value 0xff
    // requires comparing as unsigned bytes.
    const char buf[] = {'a', 0, 'b', 'a', '\xff', 'a'};
    EXPECT_EQ(STR_FindByte(buf, 'b', sizeof buf), 2);
    EXPECT_EQ(STR_FindByte(buf, 0, sizeof buf), 1);
    EXPECT_EQ(STR_FindByte(buf, 0xff, sizeof buf), 4);
    EXPECT_EQ(STR_FindByte(buf, 'b', 2), -1);   /* only the first length bytes */
    EXPECT_EQ(STR_CountChar(buf, 'a', sizeof buf), 3u);
    // The letter stands at 0, 3 and 5; a length of 5 leaves out the last one.
    EXPECT_EQ(STR_CountChar(buf, 'a', 5), 2u);
    EXPECT_EQ(STR_CountChar(buf, 0xff, sizeof buf), 1u);
    EXPECT_EQ(STR_CountChar(buf, 'z', sizeof buf), 0u);
}

/* ==== Line reader ==== */

struct ReadResult {
    std::vector<std::string> lines;
    std::vector<size_t> sizes;   /* buffer size after each delivered line */
};

// Reads a file to its end through one buffer that is handed back to the reader for each line, so
// growth caused by one line carries over to the next. The start size may be 0.
static ReadResult ReadAll(const std::string& path, size_t start)
{
    ReadResult r;
    FILE* f = fopen(path.c_str(), "rb");
    // An ASSERT can't be used here, since it returns without a value and this function has a
    // result; the check is recorded and the function leaves by hand.
    EXPECT_TRUE(f);
    if (!f)
        return r;
    std::vector<char> buf(start);
    // The bound ends the loop even if the reader never reports the end of the file.
    for (int guard = 0; guard < 100000; guard++) {
        // Set to true before each call, so the loop ends only when the reader itself clears it.
        bool delivered = true;
        size_t len = 0;
        EXPECT_EQ(STR_ReadLine(f, buf, &delivered, &len), 0);
        if (!delivered)
            break;
        // The length must stay below the buffer size to leave room for the closing zero.
        EXPECT_LT(len, buf.size());
        EXPECT_EQ(buf[len], '\0');
        // Built from the length and not from the closing zero, so a line with a NUL inside is kept
        // whole.
        r.lines.emplace_back(buf.data(), len);
        r.sizes.push_back(buf.size());
    }
    fclose(f);
    return r;
}

TEST(ReadLine, LongLineGrowsTheBufferFourfold)
{
    TempDir dir;
    std::string longLine(5000, 'x');
    // A different last character shows whether the end of the line survives the growth steps.
    longLine[4999] = 'y';
    dir.write("f", longLine + "\r\nshort\r\n");
    ReadResult r = ReadAll(dir.file("f"), 1024);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0], longLine + "\n");
    // 1024 grows to 4096, still too small for 5000 characters, and then to 16384.
    EXPECT_EQ(r.sizes[0], 16384u) << "1024 grown twice is 16 times its size";
    EXPECT_EQ(r.lines[1], "short\n");
    EXPECT_EQ(r.sizes[1], 16384u) << "the buffer keeps its size";
}

TEST(ReadLine, LinesOfEveryKind)
{
    TempDir dir;
    // CR LF is delivered as LF, while a CR elsewhere stays. The two cases of 1023 letters lie on
    // the edge of the 1024-byte buffer: without a line end the text and its closing zero fill it
    // exactly, and with LF the zero no longer fits, so it has to grow. The NUL case gives its
    // lengths, 10 on disk and 9 after CR is dropped, because a plain literal would end at the NUL.
    struct { std::string disk; std::vector<std::string> lines; } cases[] = {
        {"", {}},
        {"last", {"last"}},                                  /* no line end at all */
        {"a\r\nb\nlast", {"a\n", "b\n", "last"}},            /* LF alone, last line kept */
        {"\r\n\r\n", {"\n", "\n"}},
        {std::string("nul\0byte\r\n", 10), {std::string("nul\0byte\n", 9)}},  /* NUL kept */
        {std::string(1023, 'z') + "\n", {std::string(1023, 'z') + "\n"}},
        {std::string(1023, 'z'), {std::string(1023, 'z')}},
        {"lone\rcr\r\n", {"lone\rcr\n"}},
    };
    for (auto& c : cases) {
        dir.write("f", c.disk);
        ReadResult r = ReadAll(dir.file("f"), 1024);
        EXPECT_EQ(r.lines, c.lines) << "file of " << c.disk.size() << " bytes";
    }
    /* A tiny start size still works. */
    dir.write("f", "abcdefghij\nk");
    // Four times 0 is still 0, so growth can't rest on the old size alone.
    ReadResult tiny = ReadAll(dir.file("f"), 0);
    EXPECT_EQ(tiny.lines, (std::vector<std::string>{"abcdefghij\n", "k"}));
}

/* ==== Whole files ==== */

TEST(ReadFile, TextAndMissingFile)
{
    TempDir dir;
    dir.write("t", "one\r\ntwo\nthree");
    std::optional<std::string> text;
    com_Errno = 0;
    ASSERT_EQ(STR_ReadFile(dir.file("t").c_str(), &text), 0);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "one\ntwo\nthree");
    EXPECT_EQ(com_Errno, 0);

    dir.write("empty", "");
    ASSERT_EQ(STR_ReadFile(dir.file("empty").c_str(), &text), 0);
    // An empty file gives a text that exists and is empty, unlike a missing file, which gives
    // none.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "");

    // A folder is treated like a missing file. Neither makes the call fail: it returns 0, empties
    // the optional, which still holds the text of the previous read, and reports through
    // com_Errno.
    for (const std::string& bad : {dir.file("missing"), dir.path()}) {
        // Cleared in each round, so the second path can't pass on the value left by the first.
        com_Errno = 0;
        testing::internal::CaptureStderr();
        ASSERT_EQ(STR_ReadFile(bad.c_str(), &text), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "prints nothing";
        EXPECT_FALSE(text.has_value()) << bad;
        EXPECT_EQ(com_Errno, -2);
    }
}

TEST(SaveText, PlainAndMessageMode)
{
    TempDir dir;
    std::string path = dir.file("m");
    // Plain mode only turns LF into CR LF and leaves CR alone. In message mode CR ends a paragraph
    // and becomes CR LF, LF becomes a blank, and one more CR LF closes the file: "end" without a
    // CR gets just that one, while "line two\r" ends up with two. The cut at SEEN-BY after the
    // origin line also takes the PATH line behind it.
    struct { std::string text; bool message; std::string disk; } cases[] = {
        {"a\nb", false, "a\r\nb"},                        /* plain: as it is, nothing added */
        {"x\ry\r", false, "x\ry\r"},
        {"line one\rline two\r", true, "line one\r\nline two\r\n\r\n"},
        {"para\ngraph\rend", true, "para graph\r\nend\r\n"},  /* LF inside a paragraph */
        {"text\r * Origin: a BBS (1:2/3)\rSEEN-BY: 1/2 3/4\r\x01PATH: 1/2\r", true,
         "text\r\n * Origin: a BBS (1:2/3)\r\n\r\n"},     /* SEEN-BY after origin: cut off */
        {"SEEN-BY: 5/6\r * Origin: here\r", true,
         "SEEN-BY: 5/6\r\n * Origin: here\r\n\r\n"},      /* SEEN-BY before origin: kept */
        {"SEEN-BY: 5/6\rno origin\r", true, "SEEN-BY: 5/6\r\nno origin\r\n\r\n"},
    };
    for (auto& c : cases) {
        ASSERT_EQ(STR_SaveText(c.text, path.c_str(), c.message), 0);
        EXPECT_EQ(dir.read("m"), c.disk) << c.text;
    }
}

TEST(SaveText, EmptyTextDeletesAndCreateFailureIsReported)
{
    TempDir dir;
    dir.write("m", "old");
    ASSERT_EQ(STR_SaveText("", dir.file("m").c_str(), false), 0);
    EXPECT_FALSE(dir.exists("m"));
    // Message mode adds no closing line end to an empty text; the file is absent here as well, and
    // that is still a success.
    EXPECT_EQ(STR_SaveText("", dir.file("m").c_str(), true), 0) << "nothing to delete";

    std::string bad = dir.file("no/such/folder/m");
    testing::internal::CaptureStderr();
    EXPECT_EQ(STR_SaveText("text", bad.c_str(), false), -1);
    std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the message and leaves open what follows "(mystring:".
    EXPECT_EQ(err.rfind(">> Error: Can't create " + bad + "! (2) (mystring:", 0), 0u) << err;
}

TEST(LoadArray, LinesWithTheirEnds)
{
    TempDir dir;
    dir.write("a", "one\r\ntwo\nthree");
    std::optional<std::vector<std::string>> lines;
    ASSERT_EQ(STR_LoadArray(dir.file("a").c_str(), &lines), 0);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, (std::vector<std::string>{"one\n", "two\n", "three"}));

    /* More lines than the first array holds, and lines longer than the first line buffer. */
    std::string big;
    std::vector<std::string> want;
    // Every seventh line has 700 dots, so long and short lines alternate and a short one must not
    // carry leftovers of a long one. The wanted lines end in LF, while the file gets CR LF.
    for (int i = 0; i < 1100; i++) {
        std::string line = std::to_string(i) + std::string(i % 7 == 0 ? 700 : 3, '.') + "\n";
        want.push_back(line);
        big += line.substr(0, line.size() - 1) + "\r\n";
    }
    dir.write("big", big);
    ASSERT_EQ(STR_LoadArray(dir.file("big").c_str(), &lines), 0);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, want);

    dir.write("empty", "");
    ASSERT_EQ(STR_LoadArray(dir.file("empty").c_str(), &lines), 0);
    ASSERT_TRUE(lines.has_value());
    // No lines is still an array; only a file that can't be read leaves the optional empty, as the
    // missing one below does.
    EXPECT_TRUE(lines->empty());

    com_Errno = 0;
    ASSERT_EQ(STR_LoadArray(dir.file("missing").c_str(), &lines), 0);
    EXPECT_FALSE(lines.has_value());
    EXPECT_EQ(com_Errno, -2);
}

/* A name in another case finds the file, an exact match wins over another spelling, a name
 * the folder lacks stays as given; the folder read once for many names answers the same,
 * and still finds a file that comes in exact case after that read. */
TEST(PathNoCase, OneLookupAndAFolderReadOnce)
{
    TempDir dir;
    dir.write("d/readme.txt", "");
    dir.write("d/Both.TXT", "");
    dir.write("d/BOTH.txt", "");
    const std::string d = dir.file("d");
    struct Case {
        const char* name;
        const char* found;
    } cases[] = {
        {"README.TXT", "readme.txt"}, {"readme.txt", "readme.txt"}, {"Both.TXT", "Both.TXT"},
        {"BOTH.txt", "BOTH.txt"},     {"nothere", "nothere"},       {"ReadMe.Txt", "readme.txt"},
    };
    // Only the folder's path is set here; the listing is read by the first lookup that needs it,
    // and the read flag tells that this has happened.
    StrFolder folder;
    folder.dir = d;
    for (const Case& c : cases) {
        // Both lookups must agree on every name. Both.TXT and BOTH.txt differ only in case, so the
        // folder needs a file system that keeps them apart, and each is asked for by its exact
        // spelling.
        EXPECT_EQ(STR_PathNoCase(d.c_str(), c.name), d + "/" + c.found) << c.name;
        EXPECT_EQ(STR_PathNoCaseIn(&folder, c.name), d + "/" + c.found) << c.name;
    }
    EXPECT_TRUE(folder.read) << "README.TXT had the folder read";
    dir.write("d/Later.Txt", "");
    EXPECT_EQ(STR_PathNoCaseIn(&folder, "Later.Txt"), d + "/Later.Txt");
    // Folding goes to capitals, so spellings that differ only in case share one form.
    EXPECT_EQ(STR_FoldName("Readme.txt"), "README.TXT");
}
