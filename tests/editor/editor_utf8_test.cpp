/* Quillet for a UTF-8 terminal (-utf8, EDITOR_UTF8): the caller types and sees UTF-8 while
 * the buffers, the message file and the quote file stay in code page 850. */
#include <gtest/gtest.h>

#include "editor_util.h"
#include "terminal/utf8.h"

namespace {

std::string Utf8(const std::string& cp850)
{
    std::string out;
    UTF_Append850(&out, cp850.data(), cp850.size());
    return out;
}

const std::string kMsgLine = "\x8fsa \x99" "berg g\x86r p\x86 \x84ngen och plockar bl\x86" "b\x84r. ";

/* The same keys typed in code page 850 into the plain editor and in UTF-8 into -utf8: the
 * same lines, the same wrap, the same screen, the same file. */
TEST(EditorUtf8, TypingAndWrappingAccentedTextIsTheCodePage850Editor)
{
    std::string keys = kMsgLine + kMsgLine + kMsgLine + "x\x94\x94\b\b\b!\r\xc9\xcd\xbb";
    TempDir plainDir, utf8Dir;
    Caller plain({plainDir.file("msg")});
    Caller utf8({"-utf8", utf8Dir.file("msg")});
    utf8.utf8 = true;
    plain.type(keys);
    utf8.type(Utf8(keys));

    std::vector<std::string> want = plain.rows(0, 25);
    EXPECT_EQ(utf8.rows(0, 25), want);
    EXPECT_EQ(want[2].substr(0, 12), kMsgLine.substr(0, 12));
    EXPECT_EQ(want[4], "\xc9\xcd\xbb");
    EXPECT_EQ(plain.saveAndQuit(), 0);
    EXPECT_EQ(utf8.saveAndQuit(), 0);
    std::string saved = utf8Dir.read("msg");
    EXPECT_EQ(saved, plainDir.read("msg"));
    EXPECT_EQ(saved.substr(0, kMsgLine.size()), kMsgLine) << "saved in code page 850";
    EXPECT_NE(saved.find("bl\x86" "b\x84r. !\r\n\xc9\xcd\xbb\r\n"), std::string::npos)
        << "Backspace took whole characters: " << saved;
}

TEST(EditorUtf8, EveryCharacterIsOneKeyAndABrokenOneIsAQuestionMark)
{
    struct Case {
        const char* name;
        std::vector<std::string> args, env;
        std::string typed;
        std::string line;
    } cases[] = {
        {"broken, next key kept", {"-utf8"}, {}, "\xc3" "a\xe2\x95" "b", "?a?b"},
        /* ø is 155 (CSI), Ó 224, Þ 232 (a byte the loop drops): all three are letters here */
        {"letters on control places", {"-utf8"}, {}, "\xc3\xb8 \xc3\x93 \xc3\x9e.", "\x9b \xe0 \xe8."},
        {"no code page 850 form", {"-utf8"}, {}, "\xe2\x82\xac\xf0\x9f\x98\x80", "??"},
        {"ESC and a character", {"-utf8"}, {}, "\x1b\xc3\xa4x", "x"},
        {"Backspace and Delete", {"-utf8"}, {}, "\xc3\xa5\xc3\xa4\xc3\xb6\b\x02\x04", "\x86"},
        {"the launcher's setting", {}, {"EDITOR_UTF8=1"}, "\xc3\xa4", "\x84"},
        {"switched off", {}, {"EDITOR_UTF8=0"}, "\xc3\xa4", "\xc3\xa4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.push_back(dir.file("msg"));
        Caller ed(args, c.env);
        ed.type(c.typed);
        EXPECT_EQ(ed.saveAndQuit(), 0);
        EXPECT_EQ(dir.read("msg"), Crlf({c.line}));
    }
}

TEST(EditorUtf8, ACodePage850QuoteIsShownInUtf8AndCopiedAsItIs)
{
    TempDir dir;
    std::string quoted = " \x8f" "B> H\x84lsningar fr\x86n \x8fsa \xc4\xc4";
    dir.write("quote", Crlf({quoted, "second"}));
    Caller ed({"-utf8", "-quote", dir.file("quote"), dir.file("msg")});
    ed.utf8 = true;
    ed.type("\xc3\x96\x17\r\x17");
    std::vector<std::string> rows = ed.rows(0, 25);
    EXPECT_EQ(rows[2], quoted);
    EXPECT_EQ(rows[3], "\x99");
    EXPECT_EQ(rows[20], quoted) << "the quote window's first row";
    EXPECT_NE(ed.s.screen().find(Utf8(quoted)), std::string::npos) << "sent as UTF-8";
    EXPECT_EQ(ed.saveAndQuit(), 0);
    EXPECT_EQ(dir.read("msg"), Crlf({quoted, "\x99"}));
}

/* A real UTF-8 terminal: Quillet -utf8 at the console in tmux, against the lines the plain
 * editor makes of the same keys in code page 850. */
TEST(EditorUtf8, TheScreenInTmuxMatchesTheBuffer)
{
    if (!Tmux::Available())
        GTEST_SKIP() << "tmux is not installed";
    std::string keys = kMsgLine + kMsgLine + "\xc9\xcd\xcd\xbb";
    TempDir plainDir;
    Caller plain({plainDir.file("msg")});
    plain.type(keys + "\r\b\b");
    EXPECT_EQ(plain.saveAndQuit(), 0);
    std::string file = plainDir.read("msg");
    std::vector<std::string> lines;
    for (size_t at = 0, crlf; (crlf = file.find("\r\n", at)) != std::string::npos; at = crlf + 2)
        lines.push_back(file.substr(at, crlf - at));
    ASSERT_EQ(lines.size(), 2u) << "wrapped once, and Enter undone by the first Backspace";

    TempDir dir;
    Tmux tmux(dir);
    ASSERT_TRUE(StartInTmux(tmux, dir, "-utf8 msg"));
    tmux.run("send-keys -t ed -l '" + Utf8(keys) + "'");
    tmux.run("send-keys -t ed Enter BSpace BSpace");
    auto shown = [](const std::string& line) {
        std::string s = Utf8(line);
        return s.erase(s.find_last_not_of(' ') + 1);
    };
    ASSERT_TRUE(tmux.waitRow(3, shown(lines[1])));
    std::vector<std::string> rows = tmux.capture();
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[2], shown(lines[0]));
    EXPECT_EQ(rows[4], "<End>");

    EXPECT_EQ(SaveInTmux(tmux, dir, "msg"), file);
}

} // namespace
