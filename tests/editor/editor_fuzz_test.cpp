/* Random keys for the real editor, in remote mode and at several screen sizes, once for a
 * UTF-8 terminal: it must keep
 * running (no crash, and under -DTM_SANITIZE=ON no write past a line record), its screen
 * drawn step by step must equal the screen redrawn from the buffer, and what it saves must
 * be lines that fit a record. */
#include <gtest/gtest.h>

#include <random>

#include "editor_util.h"

namespace {

struct Keys {
    std::mt19937 rng;
    bool utf8; /* characters above ASCII as UTF-8 sequences */
    Keys(unsigned seed, bool utf8) : rng(seed), utf8(utf8) {}

    int pick(int n) { return (int)(rng() % (unsigned)n); }

    /* One complete key, so that the editor waits for nothing more after it: never ESC ESC or
     * Ctrl-Z (they would end the run), never ESC s (saving the message into the temporary
     * file and inserting it again doubles it each time). */
    std::string key()
    {
        static const char ctrl[] = {1, 2, 4, 5, 6, 8, 9, 10, 11, 13, 13, 14, 16, 22, 23, 127};
        static const char esc[] = "<>bfvzri[x";
        static const char* const csi[] = {"A", "B", "C", "D", "5~", "6~", "7~", "8~", "2~",
                                          "11~", "15~", "17~", "20~", "24~", "3~", "9~", "5x"};
        int r = pick(100);
        if (r < 45)
            return std::string(1, (char)(32 + pick(95)));
        if (r < 50) {
            char c = (char)(128 + pick(127));
            if (!utf8)
                return std::string(1, c == '\x9b' ? 'x' : c);
            std::string k; /* a whole character: ø (155) is text here */
            UTF_Append850(&k, &c, 1);
            return k;
        }
        if (r < 75)
            return std::string(1, ctrl[pick(sizeof ctrl)]);
        if (r < 83) {
            std::string k = "\x1b";
            k += esc[pick(sizeof esc - 1)];
            if (k[1] == '[')
                k += csi[pick(sizeof csi / sizeof *csi)];
            return k;
        }
        if (r < 95)
            return std::string(pick(2) ? "\x1b[" : "\x9b") + csi[pick(sizeof csi / sizeof *csi)];
        if (r < 97)
            return "\x0c";
        if (r < 98)
            return std::string("\x15") + (char)(32 + pick(95)); /* help, and one key back */
        return std::string(3, (char)(32 + pick(95)));
    }

    /* Any byte but ESC and Ctrl-Z. */
    std::string raw(int n)
    {
        std::string s;
        while ((int)s.size() < n) {
            int c = pick(256);
            if (c != 27 && c != 26)
                s += (char)c;
        }
        return s;
    }
};

struct Size {
    int lines, cols;
    bool quote;
    bool utf8 = false;
};

void PrintTo(const Size& s, std::ostream* os)
{
    *os << s.lines << "x" << s.cols << (s.quote ? " quote" : "") << (s.utf8 ? " utf8" : "");
}

void CheckRedrawMatches(Caller& ed, int lines)
{
    ed.sync();
    std::vector<std::string> drawn = ed.vt.rows(1, lines - 1);
    int row = ed.vt.curRow(), col = ed.vt.curCol();
    ed.type("\x0c");
    ed.sync();
    EXPECT_EQ(ed.vt.rows(1, lines - 1), drawn) << "drawn step by step vs redrawn";
    EXPECT_EQ(ed.vt.curRow(), row) << "the cursor the caller sees is the editor's";
    EXPECT_EQ(ed.vt.curCol(), col) << "the cursor the caller sees is the editor's";
}

/* One screen size a test, so that the sizes run side by side and each has its own time. */
class EditorFuzz : public testing::TestWithParam<Size> {};

TEST_P(EditorFuzz, RandomKeysKeepEditorAndScreenSound)
{
    std::string longTabs;
    for (int i = 0; i < 24; i++)
        longTabs += "w\t";
    {
        const Size& size = GetParam();
        for (unsigned seed : {1u}) {
            SCOPED_TRACE(testing::Message() << size.lines << "x" << size.cols << " seed " << seed
                                            << (size.utf8 ? " utf8" : ""));
            TempDir dir;
            dir.write("msg", Crlf({"A first line of the message with words", std::string(120, 'L'),
                                   longTabs + "end", "", " indented", "last"}));
            dir.write("quote", Crlf({"> quoted one", "> " + std::string(150, 'q'), "> three"}));
            dir.write("tmp", Crlf({"temp one", "temp two"}));
            std::vector<std::string> args = {"-temp", dir.file("tmp")};
            if (size.utf8)
                args.push_back("-utf8");
            if (size.quote)
                args.insert(args.end(), {"-quote", dir.file("quote")});
            args.push_back(dir.file("msg"));
            Caller ed(args, {"EDITOR_LINES=" + std::to_string(size.lines),
                             "EDITOR_COLUMNS=" + std::to_string(size.cols)},
                      size.lines, size.cols);
            ed.utf8 = size.utf8;
            Keys keys(seed * 7919u + (unsigned)size.cols + (size.utf8 ? 1u : 0u), size.utf8);

            /* Small chunks, each followed by the check, so that a fault is seen before a
             * later redraw hides it. */
            for (int chunk = 0; chunk < 60; chunk++) {
                std::string typed;
                for (int k = 0; k < 12; k++)
                    typed += keys.key();
                ed.type(typed);
                CheckRedrawMatches(ed, size.lines);
                ASSERT_TRUE(ed.s.running()) << ed.s.err();
                if (HasFailure())
                    return;
            }

            for (int chunk = 0; chunk < 10; chunk++) {
                ed.type(keys.raw(150));
                ed.settle(20);
                ASSERT_TRUE(ed.s.running()) << ed.s.err();
            }
            ed.type("~~~"); /* ends a control sequence or a help page the bytes left open */
            CheckRedrawMatches(ed, size.lines);

            /* Back in the message window (the cursor tells which one is current), save. */
            if (size.quote && ed.vt.curRow() >= size.lines - size.lines / 5)
                ed.type("\x17");
            EXPECT_EQ(ed.saveAndQuit(), 0) << ed.s.err();
            EXPECT_EQ(ed.s.err().find("runtime error"), std::string::npos) << ed.s.err();
            EXPECT_EQ(ed.s.err().find("AddressSanitizer"), std::string::npos) << ed.s.err();
            std::string saved = dir.read("msg");
            size_t start = 0;
            int count = 0;
            for (size_t at; (at = saved.find("\r\n", start)) != std::string::npos; start = at + 2, count++)
                EXPECT_LE(at - start, 199u);
            EXPECT_EQ(start, saved.size()) << "every line ends in CR LF";
            EXPECT_GT(count, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EditorFuzz,
                         testing::Values(Size{25, 80, true}, Size{12, 40, true}, Size{10, 20, true},
                                         Size{5, 30, false}, Size{30, 132, false},
                                         Size{25, 80, true, true}),
                         [](const testing::TestParamInfo<Size>& info) {
                             const Size& s = info.param;
                             return std::to_string(s.lines) + "x" + std::to_string(s.cols) +
                                    (s.quote ? "Quote" : "") + (s.utf8 ? "Utf8" : "");
                         });

} // namespace
