/* Terminal output: the six translation tables, the raw write to console and port, paging
 * with the more prompt, the printers and word wrap. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <iconv.h>
#include <map>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "terminal/comm.h"
#include "terminal/serial.h"

namespace {

class CommOutput : public testing::Test {
protected:
    void SetUp() override { Terminal_Reset(); }
    void TearDown() override { Terminal_Reset(); }
};

/* One byte through the system's own iconv: an oracle that knows nothing of our tables.
 * -1 when the character does not exist in the target set. */
int Iconv1(const char* from, const char* to, unsigned char b)
{
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, (iconv_t)-1);
    char in = (char)b, out[8];
    char* ip = &in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return (r == (size_t)-1 || op - out != 1) ? -1 : (unsigned char)out[0];
}

/* A table as listed: produced byte -> the bytes that become it. */
using Listing = std::vector<std::pair<int, std::vector<int>>>;

void ExpectTable(const unsigned char* table, const Listing& listing, size_t entries)
{
    ASSERT_NE(table, nullptr);
    std::map<int, int> want;
    for (auto& [to, froms] : listing)
        for (int from : froms)
            want[from] = to;
    EXPECT_EQ(want.size(), entries);
    for (int b = 0; b < 256; b++) {
        auto it = want.find(b);
        EXPECT_EQ(table[b], it == want.end() ? 0 : it->second) << "byte " << std::hex << b;
    }
}

std::string Printed(const std::string& text)
{
    ConsoleCapture cap;
    EXPECT_EQ(COM_Print(text.c_str()), 0);
    return cap.take();
}

struct MoreLog {
    std::vector<int> counts; /* com_LineCount at each consultation */
    int stopAt = 0;          /* answer 1 at this consultation (1-based), 0 never */
    bool resets = true;      /* acts as a set moreprompt text: the counter restarts */
};
MoreLog* g_More = nullptr;

int FakeMorePrompt(int* answer)
{
    g_More->counts.push_back(com_LineCount);
    *answer = (int)g_More->counts.size() == g_More->stopAt ? 1 : 0;
    if (g_More->resets)
        com_LineCount = 0;
    return 0;
}

int FailingMorePrompt(int*)
{
    return -1;
}

std::string Lines(int n)
{
    std::string s;
    for (int i = 1; i <= n; i++)
        s += "line " + std::to_string(i) + "\n";
    return s;
}

} // namespace

/* ==== Tables ==== */

TEST_F(CommOutput, Latin1TablesAreTheStandardMappingWithTheListedExceptions)
{
    const unsigned char* in = COM_InTable(COM_CS_LATIN1);
    const unsigned char* out = COM_OutTable(COM_CS_LATIN1);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    for (int b = 0; b < 256; b++) {
        int want = (b >= 0xA1 && b != 0xAD) ? Iconv1("ISO-8859-1", "CP850", (unsigned char)b) : 0;
        EXPECT_EQ(in[b], want) << "in " << std::hex << b;
    }
    for (int c = 0; c < 256; c++) {
        int want = 0;
        if (c >= 0x80 && c != 0xF0 && c != 0xFF) {
            int l = Iconv1("CP850", "ISO-8859-1", (unsigned char)c);
            want = l < 0 ? 0 : l;
        }
        EXPECT_EQ(out[c], want) << "out " << std::hex << c;
    }
    for (int c : {0x9F, 0xD5, 0xF2, 0xFE, 0xB0, 0xB1, 0xB2, 0xC4, 0xCD, 0xDB})
        EXPECT_EQ(out[c], 0) << "no counterpart " << std::hex << c;

    /* Every letter both ways. */
    std::string letters;
    for (int b = 0xC0; b <= 0xFF; b++)
        if (b != 0xD7 && b != 0xF7)
            letters += (char)b;
    char* cp850 = nullptr;
    ASSERT_EQ(COM_Translate(letters.c_str(), COM_CS_LATIN1, COM_CS_CP850, &cp850), 0);
    ASSERT_NE(cp850, nullptr);
    for (size_t i = 0; i < letters.size(); i++)
        EXPECT_EQ((unsigned char)cp850[i],
                  Iconv1("ISO-8859-1", "CP850", (unsigned char)letters[i]));
    char* back = nullptr;
    ASSERT_EQ(COM_Translate(cp850, COM_CS_CP850, COM_CS_LATIN1, &back), 0);
    EXPECT_EQ(std::string(back), letters);
    free(cp850);
    free(back);
}

TEST_F(CommOutput, ListedTablesHoldExactlyTheirEntries)
{
    Listing in437 = {
        {0x20, {0x8D}}, {0xBD, {0x9B}}, {0xBE, {0x9D}}, {0x50, {0x9E}}, {0xDA, {0xA9}},
        {0x2B, {0xB2, 0xB3, 0xB4, 0xB5, 0xBA, 0xBB, 0xC6, 0xC7,
                0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8}},
        {0x7C, {0xDD, 0xDE}}, {0x61, {0xE0}}, {0x46, {0xE2}}, {0x6E, {0xE3, 0xEF, 0xFC}},
        {0x45, {0xE4, 0xEE}}, {0x6F, {0xE5}}, {0x72, {0xE7}}, {0x66, {0xE8, 0xF4}},
        {0x30, {0xE9}}, {0x4F, {0xEA}}, {0x64, {0xEB}}, {0x38, {0xEC}}, {0x9B, {0xED}},
        {0x3D, {0xF0, 0xF7}}, {0x3E, {0xF2}}, {0x3C, {0xF3}}, {0x4A, {0xF5}}, {0xFA, {0xF9}},
        {0x56, {0xFB}},
    };
    ExpectTable(COM_InTable(COM_CS_CP437), in437, 48);
    EXPECT_EQ(COM_OutTable(COM_CS_CP437), nullptr);

    Listing inSwe = {{0x8E, {0x5B}}, {0x99, {0x5C}}, {0x8F, {0x5D}},
                     {0x84, {0x7B}}, {0x94, {0x7C}}, {0x86, {0x7D}}};
    ExpectTable(COM_InTable(COM_CS_SWEDISH7), inSwe, 6);

    Listing outSwe = {
        {0x21, {0x7C, 0xAD}}, {0x27, {0xEF}}, {0x28, {0x5B, 0x7B}}, {0x29, {0x5D, 0x7D}},
        {0x2B, {0xB9, 0xBA, 0xBB, 0xBC, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC8, 0xC9, 0xCA,
                0xCB, 0xCC, 0xCD, 0xCE, 0xD9, 0xDA}},
        {0x2C, {0xF7}}, {0x2D, {0xAA, 0xC4, 0xEE, 0xF0}}, {0x2F, {0x5C, 0xF6}},
        {0x31, {0xFB}}, {0x32, {0xFD}}, {0x33, {0xFC}},
        {0x3C, {0xAE}}, {0x3D, {0xF2}}, {0x3E, {0xAF}}, {0x3F, {0xA8}},
        {0x41, {0x92, 0xB5, 0xB6, 0xB7, 0xC7}}, {0x42, {0xE1}}, {0x43, {0x80, 0xB8}},
        {0x44, {0xD1}}, {0x45, {0x90, 0xD2, 0xD3, 0xD4}},
        {0x4C, {0x9C}}, {0x4E, {0xA5}}, {0x4F, {0xE4}}, {0x50, {0xE7}}, {0x52, {0xA9}},
        {0x53, {0xF5}}, {0x55, {0x9A, 0xE9, 0xEA, 0xEB}}, {0x59, {0xBE, 0xED}},
        {0x5B, {0x8E}}, {0x5C, {0x99, 0x9D}}, {0x5D, {0x8F}},
        {0x61, {0x83, 0x85, 0x91, 0xA0, 0xA6, 0xC6}}, {0x63, {0x87, 0xBD}}, {0x64, {0xD0}},
        {0x66, {0x9F}}, {0x65, {0x82, 0x88, 0x89, 0x8A}},
        {0x69, {0x8B, 0x8C, 0x8D, 0xA1, 0xD5, 0xD6, 0xD7, 0xD8, 0xDE}}, {0x6E, {0xA4}},
        {0x6F, {0x93, 0x95, 0xA2, 0xA7, 0xCF, 0xE0, 0xE2, 0xE3, 0xE5, 0xF8}},
        {0x70, {0xE8}}, {0x75, {0x81, 0x96, 0x97, 0xA3, 0xE6}}, {0x78, {0x9E}},
        {0x79, {0x98, 0xEC}}, {0x7B, {0x84}}, {0x7C, {0x94, 0x9B}}, {0x7D, {0x86}},
    };
    ExpectTable(COM_OutTable(COM_CS_SWEDISH7), outSwe, 116);

    EXPECT_EQ(COM_InTable(COM_CS_CP850), nullptr);
    EXPECT_EQ(COM_OutTable(COM_CS_CP850), nullptr);
    EXPECT_EQ(COM_InTable(7), nullptr);
    EXPECT_EQ(COM_OutTable(-1), nullptr);
}

TEST_F(CommOutput, TranslationBySetOnTheWayOut)
{
    struct Case {
        int set;
        std::string in, out;
    } cases[] = {
        /* the bracket right after ESC survives, Ä becomes a bracket, brackets parentheses */
        {COM_CS_SWEDISH7, "\x1b[1;33m\x8e[x]", "\x1b[1;33m[(x)"},
        {COM_CS_SWEDISH7, "\x1b[[", "\x1b[["},           /* that "[" does not count as last */
        {COM_CS_SWEDISH7, "a[\x1bx[", "a(\x1bx("},
        {COM_CS_SWEDISH7, "\x84\x94\x86|", "{|}!"},
        {COM_CS_LATIN1, "\xff\xf0", "\xff\xf0"},        /* no-break space, soft hyphen stay */
        {COM_CS_LATIN1, "\x84\x8e\xe1", "\xe4\xc4\xdf"},
        {COM_CS_CP437, "\x84\xc4", "\x84\xc4"},         /* 437 has no output table */
        {COM_CS_CP850, "\x84[", "\x84["},
    };
    for (const Case& c : cases) {
        com_Charset = c.set;
        EXPECT_EQ(Printed(c.in), c.out) << "set " << c.set << " " << c.in;
    }
    /* In the ISO sets 0x80 to 0x9F are control codes (0x9B alone opens a sequence): no
     * character reaches the terminal as one, mapped or not. */
    std::string high;
    for (int c = 0x80; c <= 0xFF; c++)
        high += (char)c;
    for (int set : {COM_CS_LATIN1, COM_CS_SWEDISH7}) {
        com_Charset = set;
        std::string shown = Printed(high);
        for (unsigned char c : shown)
            EXPECT_FALSE(c >= 0x80 && c <= 0x9F) << "set " << set << " byte " << (int)c;
    }
    com_Charset = COM_CS_SWEDISH7;
    std::string text = "\x8e";
    COM_Print(text.c_str());
    EXPECT_EQ(text, "\x8e") << "the caller's text stays unchanged";
}

TEST_F(CommOutput, TranslateMakesANewTextOnlyWhenThereIsSomethingToConvert)
{
    char* r = reinterpret_cast<char*>(1);
    EXPECT_EQ(COM_Translate("abc", 2, 2, &r), 0);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(COM_Translate("", 2, 0, &r), 0);
    EXPECT_EQ(r, nullptr);
    ASSERT_EQ(COM_Translate("K\xe4se \xfc", COM_CS_LATIN1, COM_CS_CP850, &r), 0);
    EXPECT_STREQ(r, "K\x84se \x81");
    free(r);
    /* ISO 8859-1 text to 7-bit Swedish: through 850, then out. */
    ASSERT_EQ(COM_Translate("\xe4\xf6\xe5", COM_CS_LATIN1, COM_CS_SWEDISH7, &r), 0);
    EXPECT_STREQ(r, "{|}");
    free(r);
    char buf[] = "[\\]{|}x";
    COM_TranslateIn(buf, COM_CS_SWEDISH7);
    EXPECT_STREQ(buf, "\x8e\x99\x8f\x84\x94\x86x");
}

/* ==== Raw write ==== */

TEST_F(CommOutput, RemoteWriteSendsLineFeedsAsCrLfAndTheConsoleGetsThemAsTheyAre)
{
    Caller caller;
    ConsoleCapture cap;
    EXPECT_EQ(COM_Write("a\nb", 3), 0);
    EXPECT_EQ(COM_Write("\n\nx\n", 4), 0);
    EXPECT_EQ(cap.take(), "a\nb\n\nx\n");
    EXPECT_EQ(caller.read(), "a\r\nb\r\n\r\nx\r\n");
}

/* A caller who hung up is how calls end: the write fails at the flush, after the console
 * showed everything, and no error line is written for it (the host logs the hang-up). */
TEST_F(CommOutput, AWriteToACallerWhoHungUpFailsAtTheFlushWithoutAnErrorLine)
{
    Caller caller;
    caller.hangup();
    ConsoleCapture cap;
    testing::internal::CaptureStderr();
    EXPECT_EQ(COM_Write("one\ntwo", 7), 0) << "collected for the caller";
    EXPECT_EQ(SER_Send(), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cap.take(), "one\ntwo");
    EXPECT_EQ(err, "");
    char carrier = 1;
    EXPECT_EQ(SER_Online(&carrier), 0);
    EXPECT_EQ(carrier, 0);
}

/* Paged output follows the line the cursor is on as the raw write does: each text leaves the
 * same line and the same count of bytes written, whether COM_Print or COM_Write sends it. */
TEST_F(CommOutput, PagedOutputFollowsTheCursorsLineAsTheRawWriteDoes)
{
    struct Case {
        const char* text;
        const char* line; /* after "\nbefore " and the text */
    } cases[] = {
        {"prompt: ", "before prompt: "},
        {"one\nprompt> ", "prompt> "},
        {"a whole line\n", ""},
        {"a\nb\nc\n", ""},
        {"\x1b[1;31mred\x1b[0m\n", ""},
        {"x\x1b[\nq", "before x\x1b[\nq"}, /* a sequence that runs on over the line end */
        {"\x1b[2Jafter", "after"},
        {"", "before "},
    };
    for (const Case& c : cases) {
        std::string line[2];
        unsigned long count[2];
        for (int paged = 0; paged < 2; paged++) {
            ConsoleCapture cap;
            COM_Write("\nbefore ", 8);
            unsigned long start = COM_WriteCount();
            if (paged)
                EXPECT_EQ(COM_Print(c.text), 0);
            else
                EXPECT_EQ(COM_Write(c.text, strlen(c.text)), 0);
            line[paged] = COM_CurrentLine();
            count[paged] = COM_WriteCount() - start;
        }
        EXPECT_EQ(line[0], c.line) << c.text;
        EXPECT_EQ(line[1], c.line) << c.text;
        EXPECT_EQ(count[1], count[0]) << c.text;
        EXPECT_EQ(count[0], strlen(c.text)) << c.text;
    }
}

/* ==== Paging ==== */

TEST_F(CommOutput, MorePromptComesAfterThe23rdLineFeedWithScreenLength24)
{
    MoreLog log;
    g_More = &log;
    COM_SetHooks({FakeMorePrompt, nullptr, nullptr});
    com_ScreenLen = 24;
    std::string out = Printed(Lines(50));
    EXPECT_EQ(out, Lines(50));
    EXPECT_EQ(log.counts, (std::vector<int>{23, 23})) << "after lines 23 and 46";
    EXPECT_EQ(com_LineCount, 4);

    /* A key wait sets the counter to 1: the next prompt then comes after 22 lines. */
    log.counts.clear();
    com_LineCount = 1;
    Printed(Lines(22));
    EXPECT_EQ(log.counts, (std::vector<int>{23}));
}

TEST_F(CommOutput, WithoutAMorePromptTextThePromptIsAskedAgainOnEveryLine)
{
    MoreLog log;
    log.resets = false;
    g_More = &log;
    COM_SetHooks({FakeMorePrompt, nullptr, nullptr});
    Printed(Lines(44));
    EXPECT_EQ(log.counts, (std::vector<int>{42, 43, 44}));
    COM_SetHooks({nullptr, nullptr, nullptr});
    EXPECT_EQ(Printed(Lines(100)), Lines(100)) << "no hook installed: paging never pauses";
}

TEST_F(CommOutput, AScreenLengthBelowTwoAsksOnEveryLine)
{
    MoreLog log;
    log.resets = false;
    g_More = &log;
    COM_SetHooks({FakeMorePrompt, nullptr, nullptr});
    /* screenlen takes any number a script gives, the lowest one included */
    for (int len : {2, 1, 0, -5, INT_MIN}) {
        log.counts.clear();
        com_LineCount = 0;
        com_ScreenLen = len;
        Printed(Lines(3));
        EXPECT_EQ(log.counts, (std::vector<int>{1, 2, 3})) << "screen length " << len;
    }
}

TEST_F(CommOutput, StopInTheMiddleOfATextDropsTheRestUntilTheNextPrint)
{
    MoreLog log;
    log.stopAt = 1;
    g_More = &log;
    COM_SetHooks({FakeMorePrompt, nullptr, nullptr});
    com_ScreenLen = 24;
    Caller caller;
    std::string out = Printed(Lines(30) + "tail");
    EXPECT_EQ(out, Lines(23));
    EXPECT_TRUE(com_Stop);
    std::string port = caller.read();
    EXPECT_EQ(port.substr(port.size() - 9), "line 23\r\n");

    EXPECT_EQ(Printed("next"), "next");
    EXPECT_FALSE(com_Stop);
}

TEST_F(CommOutput, AFailingMorePromptFailsTheWrite)
{
    COM_SetHooks({FailingMorePrompt, nullptr, nullptr});
    com_ScreenLen = 3;
    ConsoleCapture cap;
    EXPECT_EQ(COM_Print("a\nb\nc\nd"), -1);
    EXPECT_EQ(cap.take(), "a\nb\n");
}

/* ==== Word wrap ==== */

namespace {

std::string Wrapped(const std::string& text)
{
    ConsoleCapture cap;
    EXPECT_EQ(COM_PrintWrapped(text.c_str()), 0);
    return cap.take();
}

std::string Words(int count, const char* word)
{
    std::string s;
    for (int i = 0; i < count; i++)
        s += (i ? " " : "") + std::string(word);
    return s;
}

} // namespace

TEST_F(CommOutput, WrapBreaksAfterTheLastBlankOrHyphenWithinTheLine)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"short line", "short line"},
        {std::string(79, 'x'), std::string(79, 'x')},
        /* 16 words fill 79 columns exactly, but the search starts at column 79 (the 79th
         * character), so the break is the blank before the 16th word */
        {Words(17, "word"), Words(15, "word") + " \n" + Words(2, "word")},
        {std::string(70, 'a') + " bbbbbbbbbbbb", std::string(70, 'a') + " \nbbbbbbbbbbbb"},
        {std::string(70, 'a') + "-bbbbbbbbbbbb", std::string(70, 'a') + "-\nbbbbbbbbbbbb"},
        /* the blanks before the break stay at the end of the line, those after it go */
        {std::string(70, 'a') + "\t   bbbbbbbbbbbb   ", std::string(70, 'a') + "\t   \nbbbbbbbbbbbb   "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Wrapped(c.in), c.out) << c.in;
}

TEST_F(CommOutput, AWordLongerThanTheLineIsCutHardAt79AndCountsALine)
{
    std::string word(100, 'w');
    com_LineCount = 0;
    EXPECT_EQ(Wrapped(word), word) << "no line feed is added";
    EXPECT_EQ(com_LineCount, 1);

    /* A blank at position 0 is no break either. */
    com_LineCount = 0;
    EXPECT_EQ(Wrapped(" " + word), " " + word);
    EXPECT_EQ(com_LineCount, 1);
}

TEST_F(CommOutput, ContinuationLinesStartWithTheIndentAndUseTheShorterLimit)
{
    com_WrapIndent = 37;
    std::string text = std::string(30, 'n') + " " + Words(20, "abcd");
    std::string indent(37, ' ');
    /* first line: the name and 9 words (79 wide); then 42 columns: 8 words a line */
    std::string want = std::string(30, 'n') + " " + Words(9, "abcd") + " \n" + indent +
                       Words(8, "abcd") + " \n" + indent + Words(3, "abcd");
    EXPECT_EQ(Wrapped(text), want);
}

TEST_F(CommOutput, TwoColourSequencesMoveTheBreakCandidate14BytesFurther)
{
    const std::string yellow = "\x1b[1;33m", white = "\x1b[1;37m";
    /* 100 visible characters: words of 9 letters and a blank */
    std::string body = Words(10, "abcdefghi");
    std::string text = yellow + "Title" + white + " " + body;

    com_Colour = false;
    std::string plain = Wrapped(text);
    size_t lf = plain.find('\n');
    ASSERT_NE(lf, std::string::npos);
    EXPECT_LE(lf, 79u);
    EXPECT_EQ(plain.substr(0, lf), text.substr(0, 70)) << "the blank at 69 is the last break";

    com_Colour = true;
    std::string coloured = Wrapped(text);
    lf = coloured.find('\n');
    ASSERT_NE(lf, std::string::npos);
    EXPECT_GT(lf, 79u);
    EXPECT_LE(lf, 79u + 14u);
    /* the search starts at byte 92: the blank at 89 ends the line (76 visible characters) */
    EXPECT_EQ(coloured.substr(0, lf), yellow + "Title" + white + " " + Words(7, "abcdefghi") + " ");

    /* When what is left fits once the sequences are discounted, it is not broken at all. */
    std::string fits = yellow + std::string(70, 'x') + white + " end";
    EXPECT_EQ(Wrapped(fits), fits);
}

TEST_F(CommOutput, WrapStopsWhenTheCallerAnswersStop)
{
    MoreLog log;
    log.stopAt = 1;
    g_More = &log;
    COM_SetHooks({FakeMorePrompt, nullptr, nullptr});
    com_ScreenLen = 3;
    std::string out = Wrapped(Words(60, "word"));
    EXPECT_TRUE(com_Stop);
    EXPECT_EQ(out, Words(15, "word") + " \n" + Words(15, "word") + " \n");
}
