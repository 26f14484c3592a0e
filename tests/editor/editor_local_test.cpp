/* Local mode: the editor on a pseudo-terminal, keys as a terminal sends them (the console
 * layer turns them into the PC's extended keys); and once on a real terminal in tmux. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "editor_util.h"

namespace {

// Couples the running editor with a model of its screen. The model only catches up at the end of
// keys(), so what a test sends straight through s, such as the closing Ctrl-Z, does not show in
// vt.
struct Console {
    Session s;
    VtScreen vt;

    explicit Console(const std::vector<std::string>& args, const std::string& cwd = {})
        : s(QUILLET_BIN, args, Options(cwd))
    {
    }

    // Static, because the constructor calls it while s is still being initialised.
    static SessionOptions Options(const std::string& cwd)
    {
        SessionOptions o;
        o.line = LineKind::Pty;
        o.cwd = cwd;
        return o;
    }

    /* One key at a time, each as its own burst, as a person types. */
    void keys(const std::vector<std::string>& keys)
    {
        // Each string goes out in one piece, so an escape sequence such as kUp arrives whole, and
        // "nofile" arrives as one burst.
        for (const std::string& k : keys) {
            s.type(k);
            s.settle(40);
        }
        vt.follow(s.screen());
    }
};

const std::string kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D";

TEST(EditorLocal, TerminalKeysWork)
{
    struct Case {
        const char* name;
        std::string home, end, del, down, pgUp, pgDn;
    } cases[] = {
        {"vt220 forms", "\x1b[1~", "\x1b[4~", "\x1b[3~", kDown, "\x1b[5~", "\x1b[6~"},
        {"xterm forms", "\x1b[H", "\x1b[F", "\x1b[3~", "\x1bOB", "\x1b[5~", "\x1b[6~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("msg", Crlf(Numbered("line ", 40)));
        Console con({dir.file("msg")});
        ASSERT_TRUE(con.s.waitFor("(ESC+ESC=Abort)"));
        con.s.settle();
        con.keys({c.down, c.down, c.end, kLeft, c.del, "X", c.home, ">"});
        EXPECT_EQ(con.vt.row(4), ">line X");
        con.keys({c.pgDn, "P"});
        EXPECT_EQ(con.vt.row(2), "line 22");
        EXPECT_EQ(con.vt.row(4), "lPine 24");
        con.keys({c.pgUp, kUp, kRight, "R"});
        EXPECT_EQ(con.vt.row(2), "line 0");
        EXPECT_EQ(con.vt.curRow(), 3);
        EXPECT_EQ(con.vt.curCol(), 4);
        con.keys({"\x1b[1;5D", "<", "\x7f"}); /* Ctrl-Left: word back; 127: Backspace */
        con.s.type("\x1a");
        EXPECT_EQ(con.s.wait(), 0);
        std::vector<std::string> want = Numbered("line ", 40);
        want[1] = "linRe 1";
        want[2] = ">line X";
        want[24] = "lPine 24";
        EXPECT_EQ(dir.read("msg"), Crlf(want));
    }
}

TEST(EditorLocal, HelpReturnsToTheQuoteWindow)
{
    TempDir dir;
    dir.write("msg", Crlf({"m1"}));
    dir.write("quote", Crlf({"q1", "q2", "q3"}));
    Console con({"-quote", dir.file("quote"), dir.file("msg")});
    ASSERT_TRUE(con.s.waitFor("(ESC+ESC=Abort)"));
    con.s.settle();
    con.keys({"\x17", kDown, kRight});
    // Row 0 is left out because it carries the header or a status text, not window content.
    std::vector<std::string> before = con.vt.rows(1, 24);
    con.keys({"\x15"});
    EXPECT_EQ(con.vt.row(2), "<Up>    or ^P moves to previous line          <Esc><Esc> Aborts message");
    con.keys({"x"});
    EXPECT_EQ(con.vt.rows(1, 24), before);
    EXPECT_EQ(con.vt.curRow(), 21);
    EXPECT_EQ(con.vt.curCol(), 1);
    con.keys({"\r"}); /* still in the quote window: Enter copies q2 */
    // Ctrl-Z does nothing in the quote window, so the message window must be current before
    // saving.
    con.keys({"\x17"});
    con.s.type("\x1a");
    EXPECT_EQ(con.s.wait(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"q2", "m1"}));
}

TEST(EditorLocal, InsertFileByName)
{
    TempDir dir;
    dir.write("msg", Crlf({"end"}));
    dir.write("part", "inserted one\r\ninserted two\r\n");
    dir.write(std::string(69, 'n'), "long name\r\n");
    // The editor runs inside the directory, so the bare names typed at the prompt are found there.
    Console con({"msg"}, dir.path());
    ASSERT_TRUE(con.s.waitFor("(ESC+ESC=Abort)"));
    con.s.settle();
    con.keys({"\x1bi"});
    EXPECT_EQ(con.vt.row(0), "Insert file:");
    // Backspace must work in the prompt too: "parx" becomes "part".
    con.keys({"parx", "\x7f", "t", "\r"});
    EXPECT_EQ(con.vt.rows(0, 5), (std::vector<std::string>{
                                     "Quillet v1.4                                          (^U=Help) (ESC+ESC=Abort)",
                                     std::string(80, '-'), "inserted one", "inserted two", "end"}));
    con.keys({"\x1bi", "nofile", "\r"});
    EXPECT_EQ(con.vt.row(0), "Error 2 opening 'nofile'. (No such file or directory)");
    /* Long names: at most 69 characters are taken, and neither the echo nor the error text
     * runs past the top row. */
    con.keys({"\x1bi", std::string(75, 'm')});
    // The prompt takes 13 columns, and 13 + 66 = 79 keeps the echo one short of the 80-column
    // edge, although 69 characters are held.
    EXPECT_EQ(con.vt.row(0), "Insert file: " + std::string(66, 'm'));
    EXPECT_EQ(con.vt.row(1), std::string(80, '-'));
    con.keys({"\r"});
    // The 17 characters before the name and its 69 make 86, so the text is cut at 79 and the
    // closing quote and the reason drop off.
    EXPECT_EQ(con.vt.row(0), ("Error 2 opening '" + std::string(69, 'm')).substr(0, 79));
    EXPECT_EQ(con.vt.row(1), std::string(80, '-'));
    con.keys({"\x1bi", std::string(75, 'n'), "\r"}); /* the 69-character name opens */
    EXPECT_EQ(con.vt.row(4), "long name");
    // The abandoned "abc" must neither open a file nor reach the text, as the saved message shows.
    con.keys({"\x1bi", "abc", "\x1b"}); /* ESC leaves the prompt */
    EXPECT_EQ(con.vt.row(0).substr(0, 12), "Quillet v1.4");
    con.s.type("\x1a");
    EXPECT_EQ(con.s.wait(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({"inserted one", "inserted two", "long name", "end"}));
}

/* ==== A real terminal ==== */

TEST(EditorTmux, ScreenMatchesBufferAfterTypingAndPaging)
{
    if (!Tmux::Available())
        GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    Tmux tmux(dir);
    ASSERT_TRUE(StartInTmux(tmux, dir, "msg"));

    std::vector<std::string> typed;
    for (int i = 0; i < 30; i++) {
        // Each line is far shorter than the wrap width, so one entry of typed is one screen row.
        typed.push_back("typed line " + std::to_string(i) + " with some words in it");
        // With -l tmux sends the text literally; Enter goes separately without it, to be taken as
        // a key name.
        tmux.run("send-keys -t ed -l '" + typed.back() + "'");
        tmux.run("send-keys -t ed Enter");
    }
    typed.push_back(""); /* the last Enter opened an empty line */
    tmux.run("send-keys -t ed PageUp PageUp");
    // tmux draws on its own time, so the expected top row is awaited before the capture.
    ASSERT_TRUE(tmux.waitRow(2, typed[0]));
    std::vector<std::string> rows = tmux.capture();
    ASSERT_EQ(rows.size(), 25u);
    for (int r = 0; r < 23; r++)
        EXPECT_EQ(rows[2 + r], typed[r]) << "row " << 2 + r;

    tmux.run("send-keys -t ed PageDown");
    // Paging by 22 in a window of 23 rows repeats one line: typed[22] was the last row and is now
    // the first.
    ASSERT_TRUE(tmux.waitRow(2, typed[22]));
    rows = tmux.capture();
    for (int r = 0; r < 23; r++) {
        int i = 22 + r;
        // There are 31 entries, so rows r = 0 to 8 show typed[22] to typed[30], r = 9 shows
        // "<End>" and the rest are blank.
        std::string want = i < (int)typed.size() ? typed[i] : i == (int)typed.size() ? "<End>" : "";
        EXPECT_EQ(rows[2 + r], want) << "row " << 2 + r;
    }

    /* What was on the screen is what was saved. */
    EXPECT_EQ(SaveInTmux(tmux, dir, "msg"), Crlf(typed));
}

} // namespace
