/* Start-up: the command line and its messages, reading the message and quote files, and the
 * first screen the caller gets. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include "editor_util.h"

namespace {

const std::string kHeader =
    "Quillet v1.4" + std::string(42, ' ') + "(^U=Help) (ESC+ESC=Abort)";

std::string Pos(int row, int col)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

/* The rows of a window as drawn from its first row: lines, the "<End>" row, blank rows; no
 * line feed after the last row. */
std::string Rows(const std::vector<std::string>& lines, int height)
{
    std::string out;
    for (int i = 0; i < height; i++) {
        std::string text = i < (int)lines.size() ? lines[i] : i == (int)lines.size() ? "<End>" : "";
        out += "\r" + text + "\x1b[K" + (i == height - 1 ? "" : "\n");
    }
    return out;
}

/* The bytes of the first screen at 25 lines and 80 columns, built from the layout: header and
 * separator, the message window from row 3 (1-based), and with a quote its separator on row
 * 20 and four quote rows from row 21. */
std::string StartScreen(const std::vector<std::string>& msg,
                        const std::optional<std::vector<std::string>>& quote)
{
    std::string dashes(80, '-');
    int height = quote ? 17 : 23;
    std::string e = "\x1b[H\x1b[2J";
    e += Pos(2, 1) + "\x1b[H" + kHeader + "\x1b[K" + Pos(2, 1) + dashes + Pos(3, 1);
    e += Pos(3, 1) + Rows(msg, height) + Pos(3, 1) + Pos(3, 1);
    if (quote) {
        e += Pos(1, 1); /* the quote window's cursor before it is set up */
        e += Pos(20, 1) + dashes + Pos(21, 1);
        e += Pos(21, 1) + Rows(*quote, 4) + Pos(21, 1) + Pos(21, 1);
        e += Pos(3, 1); /* back to the message window */
    }
    return e;
}

TEST(EditorStart, FirstScreenBytes)
{
    struct Case {
        const char* name;
        bool quote;
    } cases[] = {{"without quote", false}, {"with quote", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("msg", "First line\r\nSecond line\r\n");
        dir.write("quote", "q1\r\nq2\r\nq3\r\nq4\r\nq5\r\n");
        std::vector<std::string> args;
        if (c.quote)
            args = {"-quote", dir.file("quote")};
        args.push_back(dir.file("msg"));
        Caller ed(args);
        std::string want = StartScreen({"First line", "Second line"},
                                       c.quote ? std::optional(std::vector<std::string>{"q1", "q2", "q3", "q4"})
                                               : std::nullopt);
        ASSERT_TRUE(ed.s.waitFor(want)) << ed.s.screen();
        ed.settle();
        EXPECT_EQ(ed.s.screen(), want);
        ed.type("\x1b\x1b");
        EXPECT_EQ(ed.s.wait(), 0);
    }
}

/* Where the windows lie for other screen lengths, read off the caller's screen. */
TEST(EditorStart, LayoutForScreenLengths)
{
    struct Case {
        int lines;
        bool quote;
        int msgRows;    /* message text rows from row 2 */
        int quoteSep;   /* 0: no quote window */
        int quoteRows;
    } cases[] = {
        {25, false, 23, 0, 0},
        {25, true, 17, 19, 4},
        {50, true, 37, 39, 9},
        {12, true, 7, 9, 1}, /* a one-row quote window */
        {6, false, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        TempDir dir;
        std::string msg, quote;
        for (int i = 0; i < 60; i++) {
            msg += "m" + std::to_string(i) + "\r\n";
            quote += "q" + std::to_string(i) + "\r\n";
        }
        dir.write("msg", msg);
        dir.write("quote", quote);
        std::vector<std::string> args;
        if (c.quote)
            args = {"-quote", dir.file("quote")};
        args.push_back(dir.file("msg"));
        Caller ed(args, {"EDITOR_LINES=" + std::to_string(c.lines)}, c.lines);
        std::vector<std::string> screen = ed.rows(0, c.lines);
        EXPECT_EQ(screen[0], kHeader);
        EXPECT_EQ(screen[1], std::string(80, '-'));
        for (int r = 0; r < c.msgRows; r++)
            EXPECT_EQ(screen[2 + r], "m" + std::to_string(r));
        if (c.quote) {
            EXPECT_EQ(screen[c.quoteSep], std::string(80, '-'));
            for (int r = 0; r < c.quoteRows; r++)
                EXPECT_EQ(screen[c.quoteSep + 1 + r], "q" + std::to_string(r));
            EXPECT_EQ(screen[c.lines - 1], "") << "the last row stays empty";
        }
        EXPECT_EQ(ed.vt.curRow(), 2);
        EXPECT_EQ(ed.vt.curCol(), 0);
        ed.type("\x1b\x1b");
        EXPECT_EQ(ed.s.wait(), 0);
    }
}

/* What a file reads as, seen in what Ctrl-Z saves unchanged. */
TEST(EditorStart, ReadingFiles)
{
    std::string tabsLong;
    for (int i = 0; i < 26; i++)
        tabsLong += "a\t";
    tabsLong += "END";
    std::string expanded;
    for (int i = 0; i < 26; i++)
        expanded += "a       ";
    expanded += "END"; /* 211 columns: more than one line holds */

    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"300 characters in pieces of 126",
         std::string(126, 'a') + std::string(126, 'b') + std::string(48, 'c') + "\r\n",
         {std::string(126, 'a'), std::string(126, 'b'), std::string(48, 'c')}},
        {"exactly one piece long", std::string(126, 'x') + "\r\nnext\r\n", {std::string(126, 'x'), "next"}},
        {"tabs at columns 0, 8 and 1", "\tx\r\nabcdefgh\ty\r\na\tb\r\n",
         {"        x", "abcdefgh        y", "a       b"}},
        {"expanded past a line", tabsLong + "\r\n", {expanded.substr(0, 199), expanded.substr(199)}},
        {"LF alone and no final line end", "one\ntwo", {"one", "two"}},
        {"empty file", "", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("msg", c.content);
        Caller ed({dir.file("msg")});
        EXPECT_EQ(ed.saveAndQuit(), 0);
        EXPECT_EQ(dir.read("msg"), Crlf(c.lines));
    }
}

TEST(EditorStart, MissingMessageFileIsOneEmptyLine)
{
    TempDir dir;
    Caller ed({dir.file("new-msg")});
    std::vector<std::string> screen = ed.rows(2, 3);
    EXPECT_EQ(screen, (std::vector<std::string>{"", "<End>", ""}));
    EXPECT_FALSE(dir.exists("new-msg"));
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("new-msg"), "\r\n");
}

TEST(EditorStart, UnreadableQuoteStillOpensQuoteWindow)
{
    TempDir dir;
    dir.write("msg", "m\r\n");
    dir.write("adir/x", "");
    for (std::string quote : {dir.file("no-such-quote"), dir.file("adir")}) {
        SCOPED_TRACE(quote);
        Caller ed({"-quote", quote, dir.file("msg")});
        std::vector<std::string> screen = ed.rows(19, 3);
        EXPECT_EQ(screen, (std::vector<std::string>{std::string(80, '-'), "", "<End>"}));
        ed.type("\x17"); /* Ctrl-W works: there is a quote window */
        ed.settle();
        EXPECT_EQ(ed.vt.curRow(), 20);
        ed.type("\x1b\x1b");
        EXPECT_EQ(ed.s.wait(), 0);
    }
}

TEST(EditorStart, TooManyTabsEndsWithoutTouchingTheFile)
{
    TempDir dir;
    std::string line(40, '\t');
    dir.write("msg", line + "\r\n");
    RunResult r = RunProgram(QUILLET_BIN, {dir.file("msg")});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Too many tabs on one line!\n"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("msg"), line + "\r\n");
}

/* A quote is only read: its line of too many tabs is cut, so the message can be answered;
 * a quote longer than the line cap is cut there, while a message that long is not opened
 * (a save would lose its end). */
TEST(EditorStart, QuoteLinesAndLengthAreCutNotFatal)
{
    TempDir dir;
    dir.write("msg", "m\r\n");
    std::string quote = std::string(40, '\t') + "X\r\n";
    for (int i = 1; i <= 25000; i++)
        quote += "q" + std::to_string(i) + "\r\n";
    dir.write("quote", quote);
    Caller ed({"-quote", dir.file("quote"), dir.file("msg")});
    /* 40 tabs cut at 256 columns: two blank lines of 199 and 57 columns. */
    std::vector<std::string> screen = ed.rows(19, 4);
    EXPECT_EQ(screen, (std::vector<std::string>{std::string(80, '-'), "", "", "q1"}));
    ed.type("\x17\r\r\r\x17"); /* into the quote window, copy three lines, back */
    ed.settle();
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg").find("X"), std::string::npos) << "the cut line ends in blanks";
    EXPECT_NE(dir.read("msg").find("q1"), std::string::npos) << dir.read("msg");

    std::string big;
    for (int i = 0; i <= 20000; i++)
        big += "line\r\n";
    dir.write("big", big);
    RunResult r = RunProgram(QUILLET_BIN, {dir.file("big")});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("The message is too long: more than 20000 lines!\n"), std::string::npos);
    EXPECT_EQ(dir.read("big"), big);
}

TEST(EditorStart, CommandLineErrors)
{
    const std::string usage =
        "Quillet v1.4\n\nusage:\nQuillet [-quote file] [-handle comhandle] [-temp file] file\n"
        "\nThe environment variable EDITOR_LINES controls the screen length for Quillet.\n"
        "-utf8 (or EDITOR_UTF8=1) for a terminal that speaks UTF-8; files stay in code page 850.\n"
        "-backspace (or EDITOR_BACKSPACE=127): a caller's DEL (127) deletes to the left.\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-?"}, usage},
        {{"msg", "-?"}, usage},
        {{"-quote"}, "Parameter '-quote' needs a filename!\n"},
        {{"msg", "-Qxyz"}, "Parameter '-quote' needs a filename!\n"},
        {{"-temp"}, "Parameter '-temp' needs a filename!\n"},
        {{"msg", "-T"}, "Parameter '-temp' needs a filename!\n"},
        {{"-handle"}, "Parameter '-handle' needs a value!\n"},
        {{"-handle", "0", "msg"}, "Invalid port handle!\n"},
        {{"-h", "x", "msg"}, "Invalid port handle!\n"},
        {{"-Handle", "-4", "msg"}, "Invalid port handle!\n"},
        {{"-handle", "99999999999", "msg"}, "Invalid port handle!\n"},
        {{"-handle", "987", "msg"}, "Error: Invalid com handle 987.\n"},
        {{"-x", "msg"}, "Unknown parameter '-x'. Use '-?' for help.\n"},
        {{"-", "msg"}, "Unknown parameter '-'. Use '-?' for help.\n"},
        {{}, "Enter 'quillet -?' for help.\n"},
        {{"-quote", "q", "-temp", "t"}, "Enter 'quillet -?' for help.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        TempDir dir;
        RunResult r = RunProgram(QUILLET_BIN, c.args, {}, dir.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_FALSE(dir.exists("msg"));
    }
}

/* A line whose caller has already gone: the carrier check of the port fails. */
TEST(EditorStart, PortWithoutCarrier)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[1]);
    TempDir dir;
    Session s(QUILLET_BIN, {"-handle", std::to_string(p[0]), dir.file("msg")});
    close(p[0]);
    EXPECT_EQ(s.wait(), 1);
    EXPECT_EQ(s.out(), "?No carrier on COM handle " + std::to_string(p[0]) + ".\nError initializing port!");
}

/* The last message file named is the one edited; -Handle and -h are the same option. */
TEST(EditorStart, LastFileNameCountsAndOptionLettersOnly)
{
    TempDir dir;
    dir.write("first", "one\r\n");
    dir.write("second", "two\r\n");
    Session s(QUILLET_BIN, {"-H", "{fd}", dir.file("first"), dir.file("second")},
              Caller::Options({}));
    s.type("X\x1a");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(dir.read("first"), "one\r\n");
    EXPECT_EQ(dir.read("second"), "Xtwo\r\n");
}

} // namespace
