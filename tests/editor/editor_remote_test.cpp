/* Remote mode: a caller types bytes on the socket and reads the screen stream. */
#include <gtest/gtest.h>

#include <filesystem>

#include "editor_util.h"

namespace {

const std::string kFox = "The quick brown fox jumps over the lazy dog. ";

TEST(EditorRemote, TypingWrapsAParagraph)
{
    TempDir dir;
    Caller ed({dir.file("msg")});
    ed.type(kFox + kFox + kFox + kFox);
    std::vector<std::string> lines = {
        "The quick brown fox jumps over the lazy dog. The quick brown fox jumps over ",
        "the lazy dog. The quick brown fox jumps over the lazy dog. The quick brown ",
        "fox jumps over the lazy dog. ",
    };
    std::vector<std::string> shown = ed.rows(2, 4);
    EXPECT_EQ(shown, (std::vector<std::string>{lines[0].substr(0, 75), lines[1].substr(0, 74),
                                               lines[2].substr(0, 28), "<End>"}));
    EXPECT_EQ(ed.vt.curRow(), 4);
    EXPECT_EQ(ed.vt.curCol(), 29) << "the cursor follows the insertion point";
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf(lines));
}

/* The call's time and idle limit reach the editor from the host: it warns, keeps the text
 * as a draft beside the message file (which stays as it was: nothing half written is
 * posted) and ends, however the caller types. */
TEST(EditorRemote, TheCallsTimeAndIdleLimitEndTheEditorWithADraft)
{
    struct Case {
        std::vector<std::string> env;
        const char* warning;
        const char* end;
    } cases[] = {
        {{"EDITOR_TIMELEFT=2"}, "2 seconds left in this call; then your text is kept as a draft.",
         "The time for this call is up: your text is kept as a draft."},
        {{"EDITOR_IDLE=2", "EDITOR_TIMELEFT=900"}, "Still there? Without a key the editor ends in 1 seconds.",
         "No key for a long time: your text is kept as a draft."},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Caller ed({dir.file("msg")}, c.env);
        ed.type("Hello draft");
        EXPECT_EQ(ed.s.wait(30000), 0) << c.end;
        EXPECT_NE(ed.s.screen().find(c.warning), std::string::npos) << ed.s.screen();
        EXPECT_NE(ed.s.screen().find(c.end), std::string::npos) << ed.s.screen();
        EXPECT_FALSE(dir.exists("msg")) << c.end;
        EXPECT_EQ(dir.read("msg.draft"), Crlf({"Hello draft"})) << c.end;
    }
}

/* A text over the largest message is not saved: the editor says so and stays open. */
TEST(EditorRemote, ATextOverTheLargestMessageIsNotSaved)
{
    TempDir dir;
    Caller ed({dir.file("msg")}, {"EDITOR_MESSAGE_MAX=20"});
    ed.type(kFox);
    ed.type("\x1a");
    ed.sync();
    EXPECT_EQ(ed.vt.rows(0, 1)[0].substr(0, 54), "The message is too long to save: 46 bytes, at most 20.");
    EXPECT_TRUE(ed.s.running());
    EXPECT_FALSE(dir.exists("msg"));
    ed.type("\x1b\x1b");
    EXPECT_EQ(ed.s.wait(), 0);
    EXPECT_FALSE(dir.exists("msg"));
}

TEST(EditorRemote, WrapBreaksAfterHyphenOrCutsALongWord)
{
    struct Case {
        const char* name;
        std::string typed;
        std::vector<std::string> lines;
    } cases[] = {
        {"hyphen", std::string(70, 'a') + " well-known", {std::string(70, 'a') + " well-", "known"}},
        {"no break", std::string(79, 'w'), {std::string(78, 'w'), "w"}},
        {"space at column 50", std::string(50, 'x') + " " + std::string(28, 'y'),
         {std::string(50, 'x') + " ", std::string(28, 'y')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Caller ed({dir.file("msg")});
        ed.type(c.typed);
        EXPECT_EQ(ed.saveAndQuit(), 0);
        EXPECT_EQ(dir.read("msg"), Crlf(c.lines));
    }
}

/* Enter in the middle of a line: the tail joins the next line of the paragraph, and what no
 * longer fits moves down line by line until the paragraph's end. */
TEST(EditorRemote, EnterJoinsTailAndRewrapsParagraph)
{
    TempDir dir;
    dir.write("msg", Crlf({
                         "aaa bbb ccc",
                         "one two three four five six seven eight nine ten eleven twelve thirteen",
                         "fourteen fifteen sixteen seventeen eighteen nineteen twenty twentyone 22",
                         "twentythree twentyfour twentyfive twentysix twentyseven twentyeight end",
                         "",
                         "New paragraph",
                     }));
    Caller ed({dir.file("msg")});
    ed.type("\x1b"
            "f\r");
    std::vector<std::string> want = {
        "aaa ",
        "bbb ccc one two three four five six seven eight nine ten eleven twelve ",
        "thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty ",
        "twentyone 22 twentythree twentyfour twentyfive twentysix twentyseven ",
        "twentyeight end",
        "",
        "New paragraph",
    };
    std::vector<std::string> shown = ed.rows(2, 8);
    for (size_t i = 0; i < want.size(); i++) {
        std::string trimmed = want[i];
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
        EXPECT_EQ(shown[i], trimmed) << i;
    }
    EXPECT_EQ(shown[7], "<End>");
    EXPECT_EQ(ed.vt.curRow(), 3);
    EXPECT_EQ(ed.vt.curCol(), 0);
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf(want));
}

TEST(EditorRemote, EnterMakesLinesOfItsOwn)
{
    struct Case {
        const char* name;
        std::string content;
        std::string keys;
        std::vector<std::string> lines;
    } cases[] = {
        {"next line empty", Crlf({"head tail", ""}), "\x1b" "f\r", {"head ", "tail", ""}},
        {"next line indented", Crlf({"head tail", " indented"}), "\x1b" "f\r", {"head ", "tail", " indented"}},
        {"last line", Crlf({"head tail"}), "\x1b" "f\r", {"head ", "tail"}},
        {"column 0 moves the line down", Crlf({"abc", "def"}), "\rX", {"", "Xabc", "def"}},
        {"past the end makes no line", Crlf({"abc"}), "\x0e\r\r", {"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("msg", c.content);
        Caller ed({dir.file("msg")});
        ed.type(c.keys);
        EXPECT_EQ(ed.saveAndQuit(), 0);
        EXPECT_EQ(dir.read("msg"), Crlf(c.lines));
    }
}

TEST(EditorRemote, BackspaceAtColumnZeroJoinsLines)
{
    TempDir dir;
    dir.write("msg", Crlf({"first line", "second line", "third"}));
    Caller ed({dir.file("msg")});
    ed.type("\x0e\x08");
    std::vector<std::string> shown = ed.rows(2, 3);
    EXPECT_EQ(shown, (std::vector<std::string>{"first linesecond line", "third", "<End>"}));
    EXPECT_EQ(ed.vt.curRow(), 2);
    EXPECT_EQ(ed.vt.curCol(), 10) << "the cursor stands at the join";
    ed.type("X\x08\x08Y"); /* and Backspace inside the line deletes to the left */
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"first linYsecond line", "third"}));
}

/* On the window's first row with lines above it, Up moves the window by a quarter; Backspace
 * and ESC b at column 0 must still reach the line just before, not the window's new top. */
TEST(EditorRemote, ColumnZeroOnTheTopRowReachesThePreviousLine)
{
    TempDir dir;
    dir.write("msg", Crlf(Numbered("line ", 60)));
    Caller ed({dir.file("msg")});
    ed.type("\x16"); /* top line 22, the cursor on "line 22" */
    EXPECT_EQ(ed.rows(2, 1), (std::vector<std::string>{"line 22"}));
    ed.type("\x08");
    std::vector<std::string> shown = ed.rows(2, 23);
    EXPECT_EQ(shown[ed.vt.curRow() - 2], "line 21line 22");
    EXPECT_EQ(ed.vt.curCol(), 7) << "the cursor stands at the join";
    /* Two pages from the start, ESC b at column 0 of the top row: the previous line's last word. */
    ed.type("\x1b<\x16\x16\x1b" "bW");
    EXPECT_EQ(ed.saveAndQuit(), 0);
    std::vector<std::string> want = Numbered("line ", 60);
    want[21] = "line 21line 22";
    want.erase(want.begin() + 22);
    want[43] = "line W44";
    EXPECT_EQ(dir.read("msg"), Crlf(want));
}

/* Control bytes read from a file are kept in the text but never reach the terminal as
 * controls: a colour sequence, a lone CR or a backspace would move the caller's cursor or
 * clear the screen, and the screen would no longer show the buffer. */
TEST(EditorRemote, ControlBytesFromAFileShowAsOneColumnEach)
{
    const std::string colour = "> \x1b[31mred\x1b[0m words", cr = "lone\rCR", bs = "back\bspace\x7f";
    TempDir dir;
    dir.write("msg", Crlf({colour, cr, bs}));
    dir.write("quote", Crlf({"\x1b[2Jquoted"}));
    Caller ed({"-quote", dir.file("quote"), dir.file("msg")});
    std::vector<std::string> want = {"> ?[31mred?[0m words", "lone?CR", "back?space?", "<End>"};
    EXPECT_EQ(ed.rows(2, 4), want);
    EXPECT_EQ(ed.rows(20, 1), (std::vector<std::string>{"?[2Jquoted"}));
    ed.type("\x0e\x06\x06\x06\x06X\x04"); /* typing and deleting on such a line redraws it */
    want[1] = "loneXCR";
    EXPECT_EQ(ed.rows(2, 4), want);
    EXPECT_EQ(ed.vt.curCol(), 5);
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({colour, "loneXCR", bs})) << "the bytes are saved unchanged";
}

TEST(EditorRemote, BackspaceOnFirstLineColumnZeroDoesNothing)
{
    TempDir dir;
    dir.write("msg", Crlf({"abc"}));
    Caller ed({dir.file("msg")});
    ed.type("\x08\x08");
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"abc"}));
}

TEST(EditorRemote, CtrlKCutsAndJoins)
{
    TempDir dir;
    dir.write("msg", Crlf({"hello world", "next", "last"}));
    Caller ed({dir.file("msg")});
    ed.type("\x06\x06\x06\x06\x06\x0b"); /* five steps right, cut */
    EXPECT_EQ(ed.rows(2, 1), (std::vector<std::string>{"hello"}));
    ed.type("\x0b"); /* at the end: joins the next line */
    EXPECT_EQ(ed.rows(2, 3), (std::vector<std::string>{"hellonext", "last", "<End>"}));
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"hellonext", "last"}));
}

TEST(EditorRemote, DeleteKeys)
{
    TempDir dir;
    dir.write("msg", Crlf({"abcd", "ef"}));
    Caller ed({dir.file("msg")});
    /* 127, Ctrl-D and ESC [ 3 ~ delete under the cursor; at the end of a line they join. */
    ed.type("\x7f\x04\x1b[3~\x05\x7f");
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"def"}));
}

/* What today's telnet and SSH clients send for Home, End, Delete and Backspace; the key typed
 * after a sequence must land in the text. */
TEST(EditorRemote, ModernEditingKeys)
{
    struct Case {
        const char* name;
        std::vector<std::string> args, env;
        std::string keys;
        std::string file;
    } cases[] = {
        {"ESC [ 1 ~ Home, ESC [ 4 ~ End", {}, {}, "\x05\x1b[1~X\x1b[4~Y", "Xhello worldY"},
        {"ESC [ H Home, ESC [ F End", {}, {}, "\x1b[HX\x1b[FY", "Xhello worldY"},
        {"ESC O H Home, ESC O F End", {}, {}, "\x1bOHX\x1bOFY", "Xhello worldY"},
        {"ESC O C/D arrows", {}, {}, "\x1bOC\x1bOCX\x1bODY", "heYXllo world"},
        {"ESC [ 3 ~ deletes under the cursor", {}, {}, "\x1b[3~\x1b[3~", "llo world"},
        {"127 deletes forward by default", {}, {}, "\x05\x1b[D\x7f", "hello worl"},
        {"-backspace: 127 deletes left", {"-backspace"}, {}, "\x05\x7f\x7f!", "hello wor!"},
        {"EDITOR_BACKSPACE=127", {}, {"EDITOR_BACKSPACE=127"}, "\x05\x7f\x7fs", "hello wors"},
        {"EDITOR_BACKSPACE=8 keeps 127 forward", {}, {"EDITOR_BACKSPACE=8"}, "\x7f", "ello world"},
        {"8 always deletes left", {}, {}, "\x05\x08", "hello worl"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("msg", Crlf({"hello world"}));
        std::vector<std::string> args = c.args;
        args.push_back(dir.file("msg"));
        Caller ed(args, c.env);
        ed.type(c.keys);
        EXPECT_EQ(ed.saveAndQuit(), 0) << c.name;
        EXPECT_EQ(dir.read("msg"), Crlf({c.file})) << c.name;
    }
}

TEST(EditorRemote, EscEscLeavesFileUntouched)
{
    TempDir dir;
    dir.write("msg", "kept as it was\nLF only\n");
    Caller ed({dir.file("msg")});
    ed.type("typed text\rmore\x1b\x1b");
    EXPECT_EQ(ed.s.wait(), 0);
    EXPECT_EQ(dir.read("msg"), "kept as it was\nLF only\n");
}

TEST(EditorRemote, CtrlZSavesWithCrLf)
{
    TempDir dir;
    dir.write("msg", "one\ntwo\n");
    Caller ed({dir.file("msg")});
    ed.type("X\x0e\x05Y");
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), "Xone\r\ntwoY\r\n");
    EXPECT_NE(ed.s.screen().find("Saving... Done!"), std::string::npos);
}

TEST(EditorRemote, EscZSavesAndGoesOn)
{
    TempDir dir;
    Caller ed({dir.file("msg")});
    ed.type("first\x1bz");
    ASSERT_TRUE(ed.s.waitFor("Saving... Done!"));
    EXPECT_EQ(dir.read("msg"), "first\r\n");
    ed.type(" more\x1b\x1b");
    EXPECT_EQ(ed.s.wait(), 0);
    EXPECT_EQ(dir.read("msg"), "first\r\n");
}

TEST(EditorRemote, TempFileSaveAndRestore)
{
    TempDir dir;
    dir.write("msg", Crlf({"draft"}));
    Caller ed({"-temp", dir.file("tmp"), dir.file("msg")});
    ed.type("\x1bs");
    ASSERT_TRUE(ed.s.waitFor("Saving temp file... Done!"));
    EXPECT_EQ(dir.read("tmp"), Crlf({"draft"}));
    ed.type("\x1br"); /* inserted before the cursor's line */
    ASSERT_TRUE(ed.s.waitFor("Restoring temporary file..."));
    EXPECT_EQ(ed.rows(2, 3), (std::vector<std::string>{"draft", "draft", "<End>"}));
    EXPECT_EQ(ed.vt.curRow(), 3);
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"draft", "draft"}));
}

TEST(EditorRemote, TempKeysWithoutTempFile)
{
    TempDir dir;
    dir.write("msg", Crlf({"draft"}));
    Caller ed({dir.file("msg")});
    ed.type("\x1bs");
    ASSERT_TRUE(ed.s.waitFor("No temp file."));
    ed.type("\x1br");
    ASSERT_TRUE(ed.s.waitFor("No temp file."));
    ed.settle();
    EXPECT_EQ(ed.vt.row(0), "No temp file.");
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"draft"}));
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "nothing but the message was written";
}

/* A status text is formatted once: percent signs in a file name are shown as they are. */
TEST(EditorRemote, StatusTextWithPercentSignsIsLiteral)
{
    TempDir dir;
    SessionOptions o = Caller::Options({});
    o.cwd = dir.path();
    Session s(QUILLET_BIN, {"-handle", "{fd}", "-temp", "t%s%n%d", "msg"}, o);
    s.type("\x1br");
    ASSERT_TRUE(s.waitFor("Error 2 opening 't%s%n%d'. (No such file or directory)")) << s.screen();
    s.type("\x1b\x1b");
    EXPECT_EQ(s.wait(), 0);
}

TEST(EditorRemote, EnterInQuoteWindowCopiesLinesInOrder)
{
    TempDir dir;
    dir.write("msg", Crlf({"m1"}));
    dir.write("quote", Crlf({"q1", "q2", "q3", "q4"}));
    Caller ed({"-quote", dir.file("quote"), dir.file("msg")});
    ed.type("\x17\r\r\r");
    std::vector<std::string> shown = ed.rows(2, 5);
    EXPECT_EQ(shown, (std::vector<std::string>{"q1", "q2", "q3", "m1", "<End>"}));
    EXPECT_EQ(ed.vt.curRow(), 23) << "the quote cursor moved down three lines";
    ed.type("x\x1a"); /* printable keys and Ctrl-Z do nothing in the quote window */
    ed.type("\x17\x1a");
    EXPECT_EQ(ed.s.wait(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"q1", "q2", "q3", "m1"}));
}

TEST(EditorRemote, PageUpBySevenAndEightBitSequences)
{
    TempDir dir;
    dir.write("msg", Crlf(Numbered("line ", 60)));
    Caller ed({dir.file("msg")});
    for (std::string pageUp : {std::string("\x1b[5~"), std::string("\x9b" "5~")}) {
        SCOPED_TRACE(pageUp);
        ed.type("\x16"); /* Ctrl-V: page down by 22 */
        EXPECT_EQ(ed.rows(2, 1), (std::vector<std::string>{"line 22"}));
        ed.type(pageUp);
        EXPECT_EQ(ed.rows(2, 23), Numbered("line ", 23));
    }
    ed.type("\x1b[6~\x1b[6~\x1b[6~"); /* 22, 44, then past the end: 60 - 23 / 2 */
    EXPECT_EQ(ed.rows(2, 1), (std::vector<std::string>{"line 49"}));
    ed.type("\x1bv");
    EXPECT_EQ(ed.rows(2, 1), (std::vector<std::string>{"line 27"}));
    ed.type("\x1b\x1b");
    EXPECT_EQ(ed.s.wait(), 0);
}

TEST(EditorRemote, ControlSequences)
{
    struct Case {
        const char* name;
        std::string keys;
        std::string line;
    } cases[] = {
        {"ESC [ 1 ~ is Home and keeps the key after it", "\x1b[C\x1b[1~XY", "XYabc"},
        {"F1 only names itself", "\x1b[11~Z", "Zabc"},
        {"F12 and Insert", "\x1b[24~\x1b[2~Z", "Zabc"},
        {"arrows", "\x1b[C\x1b[C\x1b[D" "Z", "aZbc"},
        {"8-bit arrows", "\x9b" "C\x9b" "CZ", "abZc"},
        {"End and Home", "\x1b[8~Z\x1b[7~W", "WabcZ"},
        {"unknown final drops the sequence", "\x1b[5xZ", "Zabc"},
        {"232 is ignored", "\xe8Z", "Zabc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("msg", Crlf({"abc"}));
        Caller ed({dir.file("msg")});
        ed.type(c.keys);
        EXPECT_EQ(ed.saveAndQuit(), 0);
        EXPECT_EQ(dir.read("msg"), Crlf({c.line}));
    }
}

TEST(EditorRemote, FunctionKeyShowsNameOnStatusLine)
{
    TempDir dir;
    Caller ed({dir.file("msg")});
    ed.type("\x1b[17~");
    ed.settle();
    EXPECT_EQ(ed.vt.row(0), "F6");
    ed.type("\x0c"); /* Ctrl-L brings the header back */
    ed.settle();
    EXPECT_EQ(ed.vt.row(0).substr(0, 12), "Quillet v1.4");
    ed.type("\x1b\x1b");
    EXPECT_EQ(ed.s.wait(), 0);
}

TEST(EditorRemote, WordAndLineMotion)
{
    TempDir dir;
    dir.write("msg", Crlf({"alpha beta gamma", "delta epsilon", "z"}));
    Caller ed({dir.file("msg")});
    /* ESC f twice: "gamma"; ESC b: "beta"; Ctrl-E end; ESC f at the end: next line start;
     * ESC b at column 0: back onto the previous line's last word. */
    ed.type("\x1b" "f\x1b" "f\x1b" "b1\x05" "2\x1b" "f3\x1b" "b\x1b" "b4");
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"alpha 1beta 4gamma2", "3delta epsilon", "z"}));
}

TEST(EditorRemote, BufferStartAndEnd)
{
    TempDir dir;
    dir.write("msg", Crlf(Numbered("n", 5)));
    Caller ed({dir.file("msg")});
    ed.type("\x1b>");
    ed.settle();
    EXPECT_EQ(ed.vt.curRow(), 6) << "last line of a 5-line buffer";
    ed.type("E\x1b<S");
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"Sn0", "n1", "n2", "n3", "En4"}));
}

TEST(EditorRemote, DownOnLastRowScrollsByAQuarter)
{
    TempDir dir;
    dir.write("msg", Crlf(Numbered("row", 60)));
    Caller ed({dir.file("msg")});
    ed.type(std::string(23, '\x0e')); /* 22 steps to the last row, then one more */
    std::vector<std::string> shown = ed.rows(2, 23);
    EXPECT_EQ(shown[0], "row5");
    EXPECT_EQ(ed.vt.curRow(), 20) << "four rows higher, on the next line";
    EXPECT_EQ(shown[ed.vt.curRow() - 2], "row23");
    ed.type("\x1b\x1b");
    EXPECT_EQ(ed.s.wait(), 0);
}

/* Typing on a blank row below the end makes the lines up to it and moves the marker. */
TEST(EditorRemote, TypingBelowTheEnd)
{
    TempDir dir;
    dir.write("msg", Crlf({"only"}));
    Caller ed({dir.file("msg")});
    ed.type("\x0e\x0e\x0e\x0e\x06\x06" "x");
    std::vector<std::string> shown = ed.rows(2, 7);
    EXPECT_EQ(shown, (std::vector<std::string>{"only", "", "", "", "  x", "<End>", ""}));
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"only", "", "", "", "  x"}));
}

/* Paged so that the "<End>" row is the window's first row: typing there replaces it. */
TEST(EditorRemote, TypingOnTheEndRowAtTheTop)
{
    TempDir dir;
    dir.write("msg", Crlf(Numbered("n", 44)));
    Caller ed({dir.file("msg")});
    ed.type("\x16\x16"); /* top line 22, then 44: the line count */
    EXPECT_EQ(ed.rows(2, 2), (std::vector<std::string>{"<End>", ""}));
    ed.type("a");
    EXPECT_EQ(ed.rows(2, 3), (std::vector<std::string>{"a", "<End>", ""}));
    EXPECT_EQ(ed.saveAndQuit(), 0);
    std::vector<std::string> want = Numbered("n", 44);
    want.push_back("a");
    EXPECT_EQ(dir.read("msg"), Crlf(want));
}

TEST(EditorRemote, HelpPageReturnsAfterOneByte)
{
    TempDir dir;
    dir.write("msg", Crlf({"abc"}));
    Caller ed({dir.file("msg")});
    ed.type("\x06\x15");
    ASSERT_TRUE(ed.s.waitFor("(Press any key to return to the message.)"));
    ed.settle();
    EXPECT_EQ(ed.vt.row(2), "<Up>    or ^P moves to previous line          <Esc><Esc> Aborts message");
    ed.type("\x1b[C"); /* the help takes the ESC; "[C" are then typed as text */
    std::vector<std::string> shown = ed.rows(2, 2);
    EXPECT_EQ(shown, (std::vector<std::string>{"a[Cbc", "<End>"}));
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"a[Cbc"}));
}

TEST(EditorRemote, CallerHangingUpExitsOneWithFileUntouched)
{
    TempDir dir;
    dir.write("msg", "original\n");
    Caller ed({dir.file("msg")});
    ed.type("typed but never saved");
    ed.settle();
    ed.s.hangup();
    EXPECT_EQ(ed.s.wait(), 1);
    EXPECT_EQ(dir.read("msg"), "original\n");
    EXPECT_NE(ed.s.err().find("*** CALLER DROPPED CARRIER ***"), std::string::npos);
}

/* A save that fails keeps the editor open with the text, so it can still be saved. */
TEST(EditorRemote, FailedSaveKeepsEditing)
{
    TempDir dir;
    dir.write("sub/msg", "old\r\n");
    Caller ed({dir.file("sub/msg")});
    ed.type("new ");
    ed.settle();
    std::filesystem::remove_all(dir.file("sub"));
    ed.type("\x1a");
    ASSERT_TRUE(ed.s.waitFor("Cannot open file! (Error 2)"));
    ed.settle();
    EXPECT_TRUE(ed.s.running());
    std::filesystem::create_directories(dir.file("sub"));
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("sub/msg"), "new old\r\n");
}

TEST(EditorRemote, FailedWriteIsReported)
{
    TempDir dir;
    dir.write("msg", "old\r\n");
    /* A file size limit of 0 blocks makes every write to the file fail. */
    Session s("/bin/sh",
              {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" -handle {fd} \"$1\"", QUILLET_BIN, dir.file("msg")},
              Caller::Options({}));
    s.type("text\x1a");
    ASSERT_TRUE(s.waitFor("Cannot write to file! (Error 27)"));
    EXPECT_TRUE(s.running());
    s.type("\x1b\x1b");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(dir.read("msg"), "old\r\n") << "a failed save leaves the file as it was";
    EXPECT_FALSE(dir.exists("msg.new"));
}

/* Joins longer than a line record are wrapped on, nothing is cut. */
TEST(EditorRemote, LongJoinsKeepEveryCharacter)
{
    std::string source;
    for (int i = 0; i < 26; i++)
        source += "a\t";
    source += "END";
    for (int cols : {80, 250}) {
        SCOPED_TRACE(cols);
        TempDir dir;
        dir.write("msg", Crlf({source, "tail words here", "z"}));
        Caller ed({dir.file("msg")}, {"EDITOR_COLUMNS=" + std::to_string(cols)}, 25, cols);
        /* Line 0 reads as 199 characters and a rest of 12; join them both with the next. */
        ed.type("\x0e\x08\x01\x0e\x08");
        EXPECT_EQ(ed.saveAndQuit(), 0);
        std::string saved = dir.read("msg");
        std::string letters;
        size_t start = 0, longest = 0;
        for (size_t at; (at = saved.find("\r\n", start)) != std::string::npos; start = at + 2) {
            longest = std::max(longest, at - start);
            for (char c : saved.substr(start, at - start))
                if (c != ' ')
                    letters += c;
        }
        EXPECT_EQ(letters, std::string(26, 'a') + "ENDtailwordsherez");
        EXPECT_LE(longest, (size_t)std::min(cols - 2, 199));
    }
}

/* Windows of fewer than four rows: the cursor stays inside while it moves and types. */
TEST(EditorRemote, SmallWindowsKeepTheCursorInside)
{
    TempDir dir;
    dir.write("msg", Crlf(Numbered("m", 30)));
    dir.write("quote", Crlf(Numbered("q", 30)));
    Caller ed({"-quote", dir.file("quote"), dir.file("msg")}, {"EDITOR_LINES=12"}, 12);
    ed.type("\x17"); /* the quote window: one row, row 10 */
    for (int i = 1; i <= 5; i++) {
        ed.type("\x0e");
        ed.settle(60);
        EXPECT_EQ(ed.vt.curRow(), 10);
        EXPECT_EQ(ed.vt.row(10), "q" + std::to_string(i));
    }
    ed.type("\x10\x10\x16");
    ed.settle();
    EXPECT_EQ(ed.vt.curRow(), 10);
    EXPECT_EQ(ed.vt.row(10), "q4") << "a page of a one-row window is one row";
    ed.type("\r\r"); /* copies q4 and q5 into the message */
    ed.settle();
    EXPECT_EQ(ed.vt.curRow(), 10);
    ed.type("\x17");
    EXPECT_EQ(ed.saveAndQuit(), 0);
    std::vector<std::string> want = Numbered("m", 30);
    want.insert(want.begin(), {"q4", "q5"});
    EXPECT_EQ(dir.read("msg"), Crlf(want));
}

TEST(EditorRemote, TypingOnTheLastRowOfASmallWindow)
{
    TempDir dir;
    Caller ed({dir.file("msg")}, {"EDITOR_LINES=5"}, 5);
    /* Three rows; a paragraph of many lines scrolls the window along. */
    ed.type(kFox + kFox + kFox + kFox + kFox + kFox + kFox + kFox);
    ed.settle();
    EXPECT_GE(ed.vt.curRow(), 2);
    EXPECT_LE(ed.vt.curRow(), 4);
    EXPECT_EQ(ed.vt.scrolled(), 0) << "the terminal never scrolls";
    EXPECT_EQ(ed.saveAndQuit(), 0);
    std::string saved = dir.read("msg"), joined;
    for (char c : saved)
        if (c != '\r' && c != '\n')
            joined += c;
    EXPECT_EQ(joined, kFox + kFox + kFox + kFox + kFox + kFox + kFox + kFox);
}

} // namespace
