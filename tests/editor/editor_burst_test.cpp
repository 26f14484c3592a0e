/* Keys typed one at a time and the same keys arriving all at once (a paste, a fast line) must
 * leave the caller with the same screen and the same saved message: the editor collects a
 * key's output, and that of the keys already waiting, into one write. */
#include <gtest/gtest.h>

#include "editor_util.h"

namespace {

struct Outcome {
    std::vector<std::string> screen;
    int row, col;
    std::string saved;
    std::vector<std::string> idle; /* the screen once every key is taken, before Ctrl-Z */
    int idleRow, idleCol;
};

constexpr int kRows = 12;

/* One run: the keys one at a time (each waits until the editor has answered it) or in one
 * write, then Ctrl-Z; the screen as the caller's terminal shows it when the editor waits for
 * the next key and after the save, and the saved message. */
Outcome Edit(const std::string& file, const std::string& keys, bool oneAtATime)
{
    TempDir dir;
    dir.write("msg", file);
    dir.write("quote", Crlf({"> quoted line one", "> quoted line two"}));
    Caller ed({"-quote", dir.file("quote"), dir.file("msg")}, {"EDITOR_LINES=" + std::to_string(kRows)}, kRows);
    ed.settle();
    if (oneAtATime) {
        for (char k : keys) {
            ed.type(std::string(1, k));
            ed.s.settle(20);
        }
    } else {
        ed.type(keys);
    }
    ed.sync();
    ed.vt.follow(ed.s.screen());
    std::vector<std::string> idle = ed.vt.rows(0, kRows);
    int idleRow = ed.vt.curRow(), idleCol = ed.vt.curCol();
    /* The screen is read once the editor has ended: everything it sent is in. */
    EXPECT_EQ(ed.saveAndQuit(), 0);
    ed.vt.follow(ed.s.screen());
    return Outcome{ed.vt.rows(0, kRows), ed.vt.curRow(), ed.vt.curCol(), dir.read("msg"),
                   idle, idleRow, idleCol};
}

} // namespace

TEST(EditorBurst, TheScreenIsTheSameWhetherKeysComeOneAtATimeOrAllAtOnce)
{
    const std::string words = "Typing on past the end of the line wraps the words onto the next row. ";
    std::string lines; /* each Enter on the last row scrolls the window */
    for (int i = 0; i < 24; i++)
        lines += "line " + std::to_string(i) + "\r";
    struct Case {
        const char* name;
        std::string file;
        std::string keys;
        std::string shown; /* on the final screen */
    } cases[] = {
        /* wrapping, Enter, and more lines than the window holds (it scrolls) */
        {"paragraphs that scroll", "", words + "\r\r1\r2\r3\r4\r5\r6\r7\r" + words, "7"},
        /* cursor keys as sequences, cutting, joining, Backspace and Delete in a text */
        {"editing a message", Crlf({"first line of the text", "second line", "third"}),
         "\x1b[B\x1b[C\x1b[Cxy\x0b\x0b\x1b[A\x05 end\x08\x08\x7f\x1b[D\x1b[3~\rnew", "new"},
        /* a quote line copied over, the windows swapped, a page down and back */
        {"quote window", Crlf({"reply"}), "\x17\x1b[B\r\x17\x16\x1b" "v" "after", "after"},
        /* a paste that scrolls many times, with a redraw, the help page, a page up, an
         * insertion that rewraps and the hidden quote window paged inside it */
        {"a long paste", "",
         words + words + lines + "\x0c" + lines + "\x15" "x" + lines + "\x1b" "v" "mid " +
             "\x17\x16\x17" + words + "end",
         "end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome slow = Edit(c.file, c.keys, true);
        Outcome fast = Edit(c.file, c.keys, false);
        EXPECT_EQ(fast.screen, slow.screen);
        EXPECT_EQ(fast.row, slow.row);
        EXPECT_EQ(fast.col, slow.col);
        EXPECT_EQ(fast.saved, slow.saved);
        EXPECT_EQ(fast.idle, slow.idle);
        EXPECT_EQ(fast.idleRow, slow.idleRow);
        EXPECT_EQ(fast.idleCol, slow.idleCol);
        EXPECT_NE(slow.saved, c.file) << "the keys did change the message";
        bool shown = false;
        for (const std::string& row : slow.screen)
            shown = shown || row.find(c.shown) != std::string::npos;
        EXPECT_TRUE(shown) << c.shown;
    }
}
