/* The console built-ins through real scripts: run by the built tandemoor, in remote mode with
 * the caller on a socket pair or in local mode; and in this process through the real
 * dispatcher where a pause has to be seen without waiting for it. */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "host/zelmain.h"
#include "terminal/comm.h"
#include "terminal/os.h"

namespace {

/* out(...) prints "=" and its values on a line of their own on the local console (which
 * shows the echoes and prompts as well); n(...) counts the values a call handed back, so
 * "hands back nothing" shows as 0. */
const char* kPrelude =
    "local function out(...)\n"
    "  local t = table.pack(...)\n"
    "  for i = 1, t.n do t[i] = tostring(t[i]) end\n"
    "  print('\\n=' .. table.concat(t, ' '))\n"
    "end\n"
    "local function n(...) return select('#', ...) end\n";

/* The lines out() printed, without the "=". */
std::vector<std::string> OutLines(const std::string& out)
{
    return PrefixedLines(out, "=");
}

using Lines = std::vector<std::string>;

std::unique_ptr<Session> Remote(const TempDir& dir, const std::string& body,
                                const std::string& typedFirst = "")
{
    dir.write("s.lua", std::string(kPrelude) + body);
    SessionOptions o;
    o.line = LineKind::Socket;
    o.cwd = dir.path();
    o.typedFirst = typedFirst;
    return std::make_unique<Session>(TANDEMOOR_BIN, std::vector<std::string>{"-handle", "{fd}", "s.lua"}, o);
}

RunResult Local(const TempDir& dir, const std::string& body, const std::string& keys = "",
                int timeoutMs = 10000)
{
    dir.write("s.lua", std::string(kPrelude) + body);
    return RunProgram(TANDEMOOR_BIN, {"s.lua"}, keys, dir.path(), timeoutMs);
}

} // namespace

/* ==== Line and key entry ==== */

TEST(ConsoleScripts, GetStringEchoesStarsBackspaceAndHandsBackTheRealText)
{
    TempDir dir;
    auto s = Remote(dir,
        "local a = getstring('Password: ', 42)\n"
        "out(a, errno)\n"
        "local b = getstring('> ')\n"
        "out(b, errno)\n"
        "local c = getstring()\n"
        "out('[' .. c .. ']', errno)\n"
        "printf('done\\n')\n");
    ASSERT_TRUE(s->waitFor("Password: "));
    s->type("s3cr\x1bt\r");
    ASSERT_TRUE(s->waitFor("> "));
    s->type("ab\bc\r");
    s->type("\r");
    ASSERT_TRUE(s->waitFor("done\r\n"));
    EXPECT_EQ(s->wait(), 0);
    EXPECT_EQ(s->screen(), "Password: *****> ab\b \bcdone\r\n");
    EXPECT_EQ(OutLines(s->out()), (Lines{"s3crt 0", "ac 0", "[] -1"}));
}

TEST(ConsoleScripts, Latin1InputArrivesInCodePage850AndEchoesRaw)
{
    TempDir dir;
    auto s = Remote(dir,
        "charset(3, 1)\n"
        "local a = getstring('?')\n"
        "out(string.byte(a, 1, -1))\n"
        "out(getchar('!'))\n"
        "printf('%s\\n', a)\n");
    ASSERT_TRUE(s->waitFor("?"));
    s->type("\xe4x\r");
    ASSERT_TRUE(s->waitFor("!"));
    s->type("\xf6");
    EXPECT_EQ(s->wait(), 0);
    EXPECT_EQ(OutLines(s->out()), (Lines{"132 120", "148"}));
    /* the echo is the raw byte on both sides; the text goes out translated back */
    EXPECT_EQ(s->screen(), "?\xe4x!\xf6\xe4x\r\n");
    EXPECT_NE(s->out().find("\xe4x"), std::string::npos);
}

TEST(ConsoleScripts, AUtf8CallerTypesCharactersAndSeesCodePage850AsUnicode)
{
    TempDir dir;
    auto s = Remote(dir,
        "charset(5, 1)\n"
        "local a = getstring('Name: ')\n"
        "out(string.byte(a, 1, -1))\n"
        "printf('[%s]\\n', a)\n"
        "out(getchar('!'))\n"
        "out(string.byte(translate('\\x8f\\x81', 1, 5), 1, -1))\n"
        "out(string.byte(translate('\\xc3\\x85', 5, 1), 1, -1))\n"
        "out(string.byte(translate('\\xb5', 2, 5), 1, -1))\n");
    ASSERT_TRUE(s->waitFor("Name: "));
    s->type("\xc3\x85sa \xc3\x96" "berh\bg\r");
    ASSERT_TRUE(s->waitFor("!"));
    s->type("\xc3\xb6");
    EXPECT_EQ(s->wait(), 0);
    EXPECT_EQ(OutLines(s->out()),
              (Lines{"143 115 97 32 153 98 101 114 103", "148", "195 133 195 188", "143", "226 149 161"}));
    EXPECT_EQ(s->screen(), "Name: \xc3\x85sa \xc3\x96" "berh\b \bg[\xc3\x85sa \xc3\x96" "berg]\r\n!\xc3\xb6");
}

/* What a person sees on a UTF-8 terminal: the host in local mode in a tmux pane. */
TEST(ConsoleScripts, AUtf8TerminalShowsBoxDrawingBlocksAndLetters)
{
    if (!Tmux::Available())
        GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    dir.write("box.lua",
        "charset(5, 1)\n"
        "printf('\\xc9\\xcd\\xcd\\xcd\\xcd\\xcd\\xcb\\xcd\\xcd\\xbb\\n')\n"
        "printf('\\xba \\x86\\x84\\x94 \\xba\\xb0\\xb1\\xba\\n')\n"
        "printf('\\xc8\\xcd\\xcd\\xcd\\xcd\\xcd\\xca\\xcd\\xcd\\xbc\\n')\n"
        "printf('\\xda\\xc4\\xbf \\xdb\\xb2\\xdc\\xdf \\x8f\\x8e\\x99 \\x9b\\xe1\\n')\n"
        "getchar()\n");
    Tmux tmux(dir, "bbs");
    ASSERT_EQ(tmux.run("new-session -d -s bbs -x 80 -y 25 \"cd '" + dir.path() + "' && exec '" +
                       TANDEMOOR_BIN + "' box.lua\""),
              0);
    ASSERT_TRUE(tmux.waitRow(5, "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 \xe2\x96\x88\xe2\x96\x93"
                                "\xe2\x96\x84\xe2\x96\x80 \xc3\x85\xc3\x84\xc3\x96 \xc3\xb8\xc3\x9f"));
    std::vector<std::string> rows = tmux.capture();
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[2], "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90"
                       "\xe2\x95\xa6\xe2\x95\x90\xe2\x95\x90\xe2\x95\x97");
    EXPECT_EQ(rows[3], "\xe2\x95\x91 \xc3\xa5\xc3\xa4\xc3\xb6 \xe2\x95\x91\xe2\x96\x91\xe2\x96\x92"
                       "\xe2\x95\x91");
    EXPECT_EQ(rows[4], "\xe2\x95\x9a\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90"
                       "\xe2\x95\xa9\xe2\x95\x90\xe2\x95\x90\xe2\x95\x9d");
}

TEST(ConsoleScripts, GetIntTakesSignsAndDigitsOnly)
{
    TempDir dir;
    auto s = Remote(dir,
        "out(getint('n? '), errno)\n"
        "out(getint('n? ', 0), errno)\n"
        "out(getint(), errno)\n"
        "out(getint(), errno)\n");
    s->type("1x2y\r" "-4a0\r" "abc\r" "99999999999\r");
    EXPECT_EQ(s->wait(), 0);
    EXPECT_EQ(OutLines(s->out()), (Lines{"12 0", "-40 0", "0 -1", "2147483647 0"}));
    EXPECT_EQ(s->screen(), "n? 12n? 99999999999");
}

TEST(ConsoleScripts, ALineOf1023CharactersEndsTheEntry)
{
    TempDir dir;
    auto s = Remote(dir,
        "local a = getstring()\n"
        "local b = getstring('', 0)\n"
        "out(#a, #b, errno)\n");
    /* a paste of 1100 bytes with NUL, 0xFF and an escape sequence in it, then the line end */
    std::string paste(1100, 'p');
    paste[10] = '\0';
    paste[20] = '\xff';
    paste.replace(30, 4, "\x1b[2J");
    s->type(paste + "\r");
    EXPECT_EQ(s->wait(), 0);
    /* the first entry ends full at 1023 stored characters (NUL and ESC are not stored) */
    EXPECT_EQ(OutLines(s->out()), (Lines{"1023 75 0"}));
}

TEST(ConsoleScripts, TheCallerHangingUpMidLineEndsTheCall)
{
    TempDir dir;
    auto s = Remote(dir,
        "local a = getstring('name: ')\n"
        "out('after', a)\n");
    ASSERT_TRUE(s->waitFor("name: "));
    s->type("Jo");
    s->settle();
    s->hangup();
    EXPECT_EQ(s->wait(), 0);
    EXPECT_EQ(OutLines(s->out()), Lines{});
}

/* Nobody can ever type at a local console whose input has ended, and a hang-up signal ends
 * the call: a key wait must not outlast either. */
TEST(ConsoleScripts, AKeyWaitEndsTheCallWhenTheConsoleEndsOrOnAHangupSignal)
{
    const char* body = "print('ready')\n"
                       "local a = getstring('name: ')\n"
                       "out('after', a)\n";
    {
        TempDir dir;
        RunResult r = Local(dir, body, "Jo", 3000);
        EXPECT_EQ(r.code, 0) << "local console at its end";
        EXPECT_NE(r.out.find("name: Jo"), std::string::npos) << r.out;
        EXPECT_EQ(OutLines(r.out), Lines{});
    }
    for (LineKind kind : {LineKind::Pipes, LineKind::Socket}) {
        TempDir dir;
        dir.write("s.lua", std::string(kPrelude) + body);
        SessionOptions o;
        o.line = kind;
        o.cwd = dir.path();
        std::vector<std::string> args{"s.lua"};
        if (kind == LineKind::Socket)
            args = {"-handle", "{fd}", "s.lua"};
        Session s(TANDEMOOR_BIN, args, o);
        ASSERT_TRUE(s.waitForOut("name: "));
        kill(s.pid(), SIGHUP);
        EXPECT_EQ(s.wait(3000), 0) << (kind == LineKind::Socket ? "remote" : "local");
        EXPECT_EQ(OutLines(s.out()), Lines{});
    }
}

TEST(ConsoleScripts, GetCharAndGetKey)
{
    TempDir dir;
    auto s = Remote(dir,
        "out(getkey())\n"
        "out(getchar('key? '))\n"
        "out(getchar('', 0))\n"
        "printf('wait\\n')\n"
        "while getkey() == -1 do sleep(5) end\n"
        "out('got')\n");
    ASSERT_TRUE(s->waitFor("key? "));
    s->type("q\xff");
    ASSERT_TRUE(s->waitFor("wait\r\n"));
    s->type("z");
    EXPECT_EQ(s->wait(), 0);
    EXPECT_EQ(OutLines(s->out()), (Lines{"-1", "113", "255", "got"}));
    EXPECT_EQ(s->screen(), "key? qwait\r\n");
}

/* ==== Output ==== */

TEST(ConsoleScripts, PrintfTellsWhetherTheCallerPressedAKey)
{
    TempDir dir;
    /* The key is on the line before the script starts. */
    auto s = Remote(dir,
        "local r1 = printf('one %d %s\\n', 1, 'x')\n"
        "local r2 = printf('two\\n')\n"
        "local k = getkey()\n"
        "local r3 = printf('three\\n')\n"
        "out(r1, r2, k, r3, n(printf('')))\n", "x");
    EXPECT_EQ(s->wait(), 0);
    EXPECT_EQ(OutLines(s->out()), (Lines{"1 1 120 0 0"}));
    EXPECT_EQ(s->screen(), "one 1 x\r\ntwo\r\nthree\r\n");
}

TEST(ConsoleScripts, PrintfTellsWhetherTheCallerAnsweredStop)
{
    TempDir dir;
    RunResult r = Local(dir,
        "screenlen(5)\n"
        "setfunc('moreprompt', 'more()')\n"
        "answers = {0, 1}\n"
        "function more() lprintf('[MORE]') return table.remove(answers, 1) end\n"
        "local r1 = printf('1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n10\\n')\n"
        "local r2 = printf('after\\n')\n"
        "out(r1, r2)\n");
    EXPECT_EQ(r.code, 0) << r.err;
    /* the rest of the text is dropped; the next printf starts afresh */
    EXPECT_NE(r.out.find("1\n2\n3\n4\n[MORE]5\n6\n7\n8\n[MORE]after\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("9\n"), std::string::npos);
    EXPECT_EQ(OutLines(r.out), (Lines{"1 0"}));
}

/* Paged output with a more prompt, then line entry: the caller answering each prompt as it
 * shows and the caller whose answers and line were typed ahead (all waiting before the first
 * page is out) get the same bytes, so the same screen. */
TEST(ConsoleScripts, PagedOutputIsTheSameWhetherAnswersComeOneAtATimeOrAllAhead)
{
    const std::string body =
        "screenlen(8)\n"
        "function more()\n"
        "  local k = getchar('-- More --', 0)\n"
        "  printf('\\r%10s\\r', '')\n"
        "  if k == string.byte('s') then return 1 end\n"
        "  return 0\n"
        "end\n"
        "setfunc('moreprompt', 'more()')\n"
        "for i = 1, 30 do printf('line %d of the listing\\n', i) end\n"
        "local r = printf('one\\ntwo\\nthree\\nfour\\nfive\\nsix\\nseven\\n')\n"
        "local a = getstring('name? ')\n"
        "printf('\\nhello %s %d\\n', a, r)\n";
    const std::vector<std::string> answers = {"\r", "\r", "\r", "\r", "s"};
    std::string ahead;
    for (const std::string& a : answers)
        ahead += a;
    ahead += "Jo\r";

    std::string oneByOne;
    {
        TempDir dir;
        auto s = Remote(dir, body);
        for (const std::string& a : answers) {
            ASSERT_TRUE(s->waitFor("-- More --"));
            s->mark();
            s->type(a);
        }
        ASSERT_TRUE(s->waitFor("name? "));
        s->type("Jo\r");
        EXPECT_EQ(s->wait(), 0);
        oneByOne = s->screen();
    }
    TempDir dir;
    auto s = Remote(dir, body);
    s->type(ahead);
    EXPECT_EQ(s->wait(), 0);
    EXPECT_EQ(s->screen(), oneByOne);
    EXPECT_NE(oneByOne.find("line 30 of the listing\r\n"), std::string::npos);
    EXPECT_NE(oneByOne.find("hello Jo 1\r\n"), std::string::npos) << "the fifth answer stopped the seven lines";
    EXPECT_EQ(oneByOne.find("seven"), std::string::npos);
}

TEST(ConsoleScripts, HundredsOfDirectivesAndMissingArgumentsPrintSomethingDefined)
{
    TempDir dir;
    std::string fmt;
    for (int i = 0; i < 400; i++)
        fmt += "%d%s%x%5.2s";
    RunResult r = Local(dir,
        "local r = printf('" + fmt + "|\\n', 7, 'seven')\n"
        "lprintf('%s|%d|%q%d\\n', 5, 6, 1, 2)\n"
        "out(r)\n");
    EXPECT_EQ(r.code, 0) << r.err;
    /* %5.2s without a text: precision below 5 gives the empty text, padded */
    std::string want = "7seven0     ";
    for (int i = 1; i < 400; i++)
        want += "0[ERR]0     ";
    EXPECT_NE(r.out.find(want + "|\n"), std::string::npos);
    EXPECT_NE(r.out.find("[ERR]|6|2\n"), std::string::npos) << r.out;
    EXPECT_EQ(OutLines(r.out), (Lines{"0"}));
}

TEST(ConsoleScripts, LPrintfWritesToTheLocalConsoleOnly)
{
    TempDir dir;
    auto s = Remote(dir,
        "lprintf('local %s %d\\n', 'only', 7)\n"
        "out(n(lprintf('x')), n(lprintf('')))\n"
        "printf('caller\\n')\n");
    EXPECT_EQ(s->wait(), 0);
    EXPECT_EQ(s->screen(), "caller\r\n");
    EXPECT_NE(s->out().find("local only 7\n"), std::string::npos);
    EXPECT_EQ(OutLines(s->out()), (Lines{"0 0"}));
}

TEST(ConsoleScripts, ClearGotoXYAndColourSequences)
{
    TempDir dir;
    auto s = Remote(dir,
        "clear(1)\n"
        "clear()\n"
        "clear(0)\n"
        "gotoxy(10, 5)\n"
        "out(colour('LRed') == '\\27[1;31m', colour('white') == '\\27[1;37m', colour('black'),"
        " n(colour('orange')), n(colour('')), n(clear()))\n");
    EXPECT_EQ(s->wait(), 0);
    EXPECT_EQ(s->screen(), "\x1b[0;0H\x1b[2J\x1b[5;10H");
    /* With a caller on the line the console is the call's log: its control bytes escaped. */
    EXPECT_EQ(OutLines(s->out()), (Lines{"true true \\x1B[0;30m 0 0 0"}));
}

TEST(ConsoleScripts, ClearRestartsThePageCount)
{
    TempDir dir;
    RunResult r = Local(dir,
        "screenlen(5)\n"
        "setfunc('moreprompt', \"lprintf('[MORE]') return 0\")\n"
        "printf('a\\nb\\nc\\n')\n"
        "clear()\n"
        "printf('d\\ne\\nf\\ng\\n')\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("a\nb\nc\nd\ne\nf\n[MORE]g\n"), std::string::npos) << r.out;
}

TEST(ConsoleScripts, TranslateConvertsBetweenSets)
{
    TempDir dir;
    std::string big(3000, 'k');
    RunResult r = Local(dir,
        "local s = 'K\\228se'\n"
        "out(translate(s, 2, 2) == s, translate('', 3, 1) == '')\n"
        "out(string.byte(translate(s, 3, 1), 1, -1))\n"
        "out(translate('\\132\\148\\134', 1, 4))\n"
        "out(#translate(string.rep('\\228', 3000), 3, 1), #translate('" + big + "', 1, 1))\n"
        "out(string.byte(translate('\\228', -2147483648, 2147483647)), translate('a', 0, 9))\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(OutLines(r.out),
              (Lines{"true true", "75 132 115 101", "{|}", "3000 3000", "228 a"}));
}

TEST(ConsoleScripts, CharsetScreenLenAndTheirSafeModeRules)
{
    TempDir dir;
    dir.write("safe/inner.lua",
              "print('=' .. screenlen() .. ' ' .. select('#', screenlen(30)) .. ' ' .. screenlen())\n"
              "charset(4, 4)\n"
              "print('=' .. translate('\\132', 1, 3))\n");
    RunResult r = Local(dir,
        "out(screenlen())\n"
        "out(n(screenlen(25)), screenlen())\n"
        "out(n(charset(0, 1)))\n"
        "out(n(charset(6, 1)), n(charset(1, 0)))\n"
        "printf('\\132[\\n')\n"
        "out(n(charset(4, 1)))\n"
        "printf('\\132[\\n')\n"
        "runsafe('" + dir.file("safe/inner.lua") + "', 'safe')\n"
        "printf('\\132[\\n')\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(OutLines(r.out), (Lines{"43", "0 25", "0", "0 0", "0", "25 1 25", "\xe4"}));
    EXPECT_NE(r.err.find(">> Error: Invalid charset value (0) (zelmain:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(">> Error: Invalid charset value (6) (zelmain:"), std::string::npos);
    /* code page 850 until charset(4, 1), then 7-bit Swedish; the safe run changed nothing */
    EXPECT_NE(r.out.find("\x84[\n\n=0\n{(\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("=\xe4\n{(\n"), std::string::npos) << r.out;
}

/* ==== The caller's window ==== */

/* termprobe asks the terminal: the test answers as terminals do (or not at all), and the
 * script sees what it learned; the answers and a key typed among them never reach the line
 * typed next. A socket has no window size of its own: the corner's answer is the size. */
TEST(ConsoleScripts, TermProbeLearnsUtf8AndTheSizeFromTheTerminalsAnswers)
{
    const std::string probe = "\x1b[6n\xc3\xa9\x1b[6n\x1b[999;999H\x1b[6n";
    struct Case {
        const char* answers; /* "" for a terminal that does not answer */
        const char* seen;    /* termprobe, termsize lines and columns, the next line typed */
        const char* after;   /* what the caller gets after the probe, up to the prompt */
    } cases[] = {
        {"\x1b[5;10R\x1b[5;11R\x1b[40;132R", "1 40 132 [ok]", "\x1b[5;10H\x1b[K?"},
        {"\x1b[5;10Rx\x1b[5;12R\x1b[24;80R", "0 24 80 [ok]", "\x1b[5;10H\x1b[K?"},
        {"\x1b[1;1R\x1b[1;2R\x1b[3", "1 0 0 [ok]", "\x1b[1;1H\x1b[K?"}, /* cut short: no size */
        {"", "-1 0 0 [ok]", "?"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto s = Remote(dir,
            "local u = termprobe(" + std::string(*c.answers && c.answers[strlen(c.answers) - 1] == 'R' ? "60000" : "500") + ")\n"
            "local line = getstring('?')\n"
            "out(u, termsize('lines'), termsize('COLUMNS'), '[' .. line .. ']')\n"
            "out(n(termsize('width')))\n");
        ASSERT_TRUE(s->waitFor(probe)) << c.answers;
        size_t probed = s->screen().size();
        s->type(c.answers);
        ASSERT_TRUE(s->waitFor("?", 30000)) << c.answers;
        EXPECT_EQ(s->screen().substr(probed), c.after);
        s->type("ok\r");
        EXPECT_EQ(s->wait(), 0);
        EXPECT_EQ(OutLines(s->out()), (Lines{c.seen, "0"})) << c.answers;
        EXPECT_NE(s->err().find(">> Error: Unknown termsize() part: width (0) (zelmain:"), std::string::npos);
    }
}

/* On a terminal the size is the terminal's own, read again at each ask: a window resized
 * between two asks gives the new size (the console of local mode here; a caller's
 * pseudo-terminal the same way). */
TEST(ConsoleScripts, TermSizeFollowsTheTerminalsWindow)
{
    TempDir dir;
    dir.write("s.lua", std::string(kPrelude) +
                           "out(termsize('lines'), termsize('columns'))\n"
                           "getchar()\n"
                           "out(termsize('lines'), termsize('columns'))\n");
    SessionOptions o;
    o.line = LineKind::Pty;
    o.cwd = dir.path();
    o.rows = 30;
    o.cols = 100;
    Session s(TANDEMOOR_BIN, {"s.lua"}, o);
    ASSERT_TRUE(s.waitFor("=30 100"));
    struct winsize ws = {};
    ws.ws_row = 50;
    ws.ws_col = 132;
    ASSERT_EQ(ioctl(s.lineFd(), TIOCSWINSZ, &ws), 0);
    s.type("k");
    EXPECT_TRUE(s.waitFor("=50 132")) << s.screen();
    EXPECT_EQ(s.wait(), 0);
}

TEST(ConsoleScripts, AScriptErrorReachesTheCallerThroughTheTerminalOutput)
{
    TempDir dir;
    auto s = Remote(dir,
        "charset(4, 1)\n"
        "error('bad [x]')\n");
    EXPECT_EQ(s->wait(), 0);
    /* the message is translated for the caller's set and sent with CR LF */
    EXPECT_NE(s->screen().find("!!! Fatal ZEL error! Report the following line to SysOp:\r\n"
                               ">>> s.lua, line 8 - "), std::string::npos) << s->screen();
    EXPECT_NE(s->screen().find("bad (x)\r\n\r\n"), std::string::npos) << s->screen();
    EXPECT_NE(s->out().find("bad (x)\n\n"), std::string::npos) << "the console sees the same";
}

/* ==== Sleep, seen from inside ==== */

namespace {
std::vector<int> g_Sleeps;
void RecordSleep(int ms)
{
    g_Sleeps.push_back(ms);
}
} // namespace

TEST(ConsoleScripts, SleepIsCappedAtTenSecondsInSafeMode)
{
    TempDir dir;
    dir.write("inner.lua", "sleep(60000)\nsleep(10000)\nsleep(9999)\nsleep(-5)\n");
    dir.write("outer.lua", "sleep(60000)\nrunsafe('" + dir.file("inner.lua") + "', '" +
                               dir.path() + "')\nsleep(20000)\n");
    COM_ResetSettings();
    com_Local = true;
    ASSERT_EQ(bi_Open(), 0);
    OS_SetSleeper(RecordSleep);
    EXPECT_EQ(zelRunFile(bi_Instance(), dir.file("outer.lua").c_str(), nullptr), 0);
    OS_SetSleeper(nullptr);
    bi_Close();
    EXPECT_EQ(g_Sleeps, (std::vector<int>{60000, 10000, 10000, 9999, -5, 20000}));
}
