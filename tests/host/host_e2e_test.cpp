/* The built tandemoor run as the front end starts it: command lines, exit codes, the
 * caller's line on a socket pair, scripts that fail, safe runs, hooks and variables. */
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace {

// The tests compare whole outputs against sums of these constants. BANNER comes out even when the
// command line is refused, while USING appears only once the interpreter has been opened, so an
// expected text without USING also says that no script was started.
const std::string BANNER = "Tandemoor 1.1 (Oct  3 1995)\n";
const std::string USING = "Using ZEL.DLL version 5.4.\n";
const std::string USAGE =
    "\nusage: Tandemoor [options] [zel file]\n"
    "\nOptions are:\n"
    "  -handle <port handle>    ex: -h %2 (in a batch file)\n"
    "  -debug                   enable debug output\n"
    "  -node <number>           this call's node (default: the lowest free)\n"
    "\nIf no com handle is specified, local mode is assumed.\n";
// The text opens with CR LF but ends in a bare LF. That is its form on the console; on a caller's
// line every LF gets a CR in front, so the opening arrives there as CR CR LF.
const std::string FATAL = "\r\n!!! Fatal ZEL error! Report the following line to SysOp:\n";
// What -debug writes to standard error during an orderly shutdown. Tests compare it with the
// complete standard error, so a match also proves that nothing else was reported; calls with a
// line have one more entry in front, for the com port.
const std::string DEBUG_END =
    "Debug: Closing MSGAPI32.DLL (0)\nDebug: MSG_Exit (0)\nDebug: Exiting Tandemoor (0)\n";

// Runs the program to its end with empty standard input and dir as its current folder. Relative
// script names resolve there and zelerr.log is written there, so each test reads only its own log.
RunResult Host(const TempDir& dir, const std::vector<std::string>& args)
{
    return RunProgram(TANDEMOOR_BIN, args, {}, dir.path());
}

/* ==== Command line ==== */

TEST(HostCommandLine, FailureTable)
{
    TempDir dir;
    dir.write("s.lua", "print('ran')\n");
    // Several rows fix which complaint wins. With "-q" before "-C" the unknown option ends the run
    // with code 3 and the "-C" text, which has code 1, never shows. Options count after the script
    // name too, as "s.lua -c" shows.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int code;
    } cases[] = {
        {{}, BANNER + USAGE, 1},
        {{"-debug"}, BANNER + USAGE, 1},
        {{"-C", "s.lua"}, BANNER + "\nParameter -C is no longer supported!\n", 1},
        {{"s.lua", "-c"}, BANNER + "\nParameter -C is no longer supported!\n", 1},
        {{"-?", "s.lua"}, BANNER + USAGE, 1},
        {{"s.lua", "--help"}, BANNER + USAGE, 1},
        {{"--debug", "s.lua"}, BANNER + "?Unknown option: '--debug'.\n", 3},
        {{"s.lua", "-xyz"}, BANNER + "?Unknown option: '-xyz'.\n", 3},
        {{"-", "s.lua"}, BANNER + "?Unknown option: '-'.\n", 3},
        {{"-q", "-C"}, BANNER + "?Unknown option: '-q'.\n", 3},
        {{"-handle", "250", "s.lua"}, BANNER + "Error: Invalid com handle 250.\n", 1},
        {{"-handle", "s.lua"}, BANNER + USAGE, 1}, /* the script name went as the number */
        {{"-node", "0", "s.lua"}, BANNER + "?Bad node number: '0' (1 to 250).\n", 3},
        {{"-node", "abc", "s.lua"}, BANNER + "?Bad node number: 'abc' (1 to 250).\n", 3},
        {{"-n", "3x", "s.lua"}, BANNER + "?Bad node number: '3x' (1 to 250).\n", 3},
        {{"-node", "251", "s.lua"}, BANNER + "?Bad node number: '251' (1 to 250).\n", 3},
        {{"s.lua", "-node"}, BANNER + "?Bad node number: '' (1 to 250).\n", 3},
    };
    for (const Case& c : cases) {
        // The arguments joined into one label, so that a failing row of the table can be told from
        // the others.
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        RunResult r = Host(dir, c.args);
        EXPECT_EQ(r.code, c.code) << line;
        EXPECT_EQ(r.out, c.out) << line;
    }
}

// The script prints what the program made of the value: "0", "abc" and "-5" all give handle 0 and
// local mode, with exit code 0. The number 250 in the table above is different: it is taken as a
// handle and refused with code 1.
TEST(HostCommandLine, HandleZeroOrTextStaysLocalAndConsumesTheArgument)
{
    TempDir dir;
    dir.write("s.lua", "print('local=' .. sys_local .. ' handle=' .. sys_comhandle)\n");
    for (const char* value : {"0", "abc", "-5"}) {
        RunResult r = Host(dir, {"-handle", value, "s.lua"});
        EXPECT_EQ(r.code, 0) << value;
        EXPECT_EQ(r.out, BANNER + USING + "local=1 handle=0\n") << value;
    }
    /* The argument after -h is skipped even when it looks like an option. */
    RunResult r = Host(dir, {"s.lua", "-h", "-C"});
    // Had "-C" been read as an option, the run would have ended with code 1 and the "no longer
    // supported" text; code 0 shows that -h swallowed it.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + USING + "local=1 handle=0\n");
}

TEST(HostCommandLine, DebugOptionSpellingsAndShutdownLines)
{
    TempDir dir;
    dir.write("s.lua", "print('ran')\n");
    for (const char* opt : {"-debug", "-Debug", "-d", "-dx", "-D"}) {
        RunResult r = Host(dir, {opt, "s.lua"});
        EXPECT_EQ(r.code, 0) << opt;
        EXPECT_EQ(r.err, DEBUG_END) << opt << ": local mode has no port to close";
    }
    // The control run: without the option standard error stays empty, so the shutdown lines come
    // from the option and not from every ending.
    RunResult r = Host(dir, {"s.lua"});
    EXPECT_EQ(r.err, "");
}

TEST(HostCommandLine, TheLastScriptNameRuns)
{
    TempDir dir;
    dir.write("a.lua", "print('a')\n");
    dir.write("b.lua", "print('b')\n");
    // Both files exist and both would print, so the exact output "b" proves that the later name
    // replaced the earlier one and that the two are not run in turn.
    RunResult r = Host(dir, {"a.lua", "b.lua"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + USING + "b\n");
}

/* ==== The caller's line ==== */

TEST(HostRemote, HandleOnASocketPair)
{
    TempDir dir;
    // The descriptor's number is known only at run time, so the script compares it with 2, the
    // highest standard descriptor, and prints true instead of the number.
    dir.write("s.lua", "print(sys_local, sys_comhandle > 2, sys_comport)\n");
    SessionOptions o;
    o.line = LineKind::Socket;
    o.cwd = dir.path();
    Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "-debug", "s.lua"}, o);
    // wait() comes before out() and err() are read because it collects the output still in the
    // pipes; read earlier, the strings could be incomplete.
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.out(), BANNER + USING + "0\ttrue\t0\n");
    EXPECT_EQ(s.err(), "Debug: Closing com port (0)\n" + DEBUG_END);
}

/* The console of a call is its log: whatever a caller typed or a script printed, the log
 * holds no control byte but CR, LF and TAB, and the caller still gets every byte. */
TEST(HostRemote, TheCallLogHoldsControlBytesEscaped)
{
    TempDir dir;
    // Lua's numeric escapes are decimal: \27 is ESC, \7 is BEL and \12 is form feed, which the log
    // must show as \x1B, \x07 and \x0C. The body sends control bytes through printf, through print
    // and through the error message for a bad user name, so each of these ways into the log is
    // covered.
    dir.write("s.lua",
              "local line = getstring('Name: ')\n"
              "printf('[%s]\\n\\27[1;31mred\\7\\n', line)\n"
              "print('made \\27]0;title\\7 by the script\\t.')\n"
              "loaduser('a/\\12b')\n");
    SessionOptions o;
    o.line = LineKind::Socket;
    o.cwd = dir.path();
    // The literal is in two pieces because a hex escape takes every hex digit that follows:
    // "\x0cb" would be read as one escape. The bytes wait on the line before the program starts,
    // and getstring drops the form feed, so the name becomes "Bob".
    o.typedFirst = "Bo\x0c" "b\r";
    Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, o);
    EXPECT_EQ(s.wait(), 0);
    // The same output is checked in both shapes: the caller gets raw ESC and BEL with CR LF, while
    // the log below has the escaped forms with a plain LF.
    EXPECT_NE(s.screen().find("[Bob]\r\n\x1b[1;31mred\x07\r\n"), std::string::npos) << s.screen();
    std::string log = s.out() + s.err();
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // fail the comparison with 0x20 although it is no control byte.
    for (char c : log)
        EXPECT_TRUE((unsigned char)c >= 0x20 || c == '\r' || c == '\n' || c == '\t')
            << "control byte " << (int)c << " in the log:\n" << log;
    EXPECT_NE(log.find("[Bob]\n\\x1B[1;31mred\\x07\n"), std::string::npos) << log;
    EXPECT_NE(log.find("made \\x1B]0;title\\x07 by the script\t.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Bad user name 'a/\\x0Cb'!"), std::string::npos) << log;
}

TEST(HostRemote, PeerAlreadyGoneIsNoCarrier)
{
    TempDir dir;
    dir.write("s.lua", "print('ran')\n");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Closing our end before the program starts makes the hang-up certain from its first look at
    // the line. sv[1] has to stay open in this process until the run is over, since the child
    // inherits it under the same number.
    close(sv[0]);
    RunResult r = Host(dir, {"-handle", std::to_string(sv[1]), "s.lua"});
    close(sv[1]);
    // Code 3 sets a valid handle without a caller apart from an invalid handle, which gives 1. The
    // output has no USING line, so the script was not reached.
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, BANNER + "?No carrier on COM handle " + std::to_string(sv[1]) + ".\n");
}

/* A caller who hangs up mid-script ends the call at one of the next built-in calls or
 * variable reads (the line is asked at most every 20 ms), through the shutdown sequence;
 * also while output for the caller is being collected. */
TEST(HostRemote, HangupEndsTheCallAtTheNextBuiltin)
{
    // None of these loops ends by itself, so an exit can only come from the hang-up. They cover a
    // variable read, a key read, a function that only computes and a write to the caller.
    const char* loops[] = {
        "while true do local x = sys_local end\n",
        "while true do getkey() end\n",
        "while true do toupper(65) end\n",
        "while true do printf('a line for the caller\\n') end\n",
    };
    for (const char* loop : loops) {
        TempDir dir;
        dir.write("s.lua", std::string("print('ready')\n") + loop);
        SessionOptions o;
        o.line = LineKind::Socket;
        o.cwd = dir.path();
        Session s(TANDEMOOR_BIN, {"-d", "-handle", "{fd}", "s.lua"}, o);
        // The script must be running before the line is dropped. A hang-up during the start could
        // be met by the carrier check instead, which ends with code 3 and not with 0.
        ASSERT_TRUE(s.waitForOut("ready\n")) << loop;
        s.hangup();
        EXPECT_EQ(s.wait(), 0) << loop;
        /* A hang-up is an ordinary end: no error line for the write that met it, one line
         * that says so. */
        EXPECT_EQ(s.err(), "Debug: Closing com port (0)\n" + DEBUG_END) << loop;
        EXPECT_NE(s.out().find("\nThe caller hung up.\n"), std::string::npos) << loop << s.out();
    }
}

TEST(HostLocal, HangupSignalEndsTheCall)
{
    TempDir dir;
    dir.write("s.lua", "print('ready')\nwhile true do local x = errno end\n");
    SessionOptions o;
    o.cwd = dir.path();
    Session s(TANDEMOOR_BIN, {"-d", "s.lua"}, o);
    ASSERT_TRUE(s.waitForOut("ready\n"));
    // By default SIGHUP kills a process, and wait() would then give 128 + 1 = 129. Code 0 together
    // with the complete shutdown lines shows that the signal is turned into an orderly end; the
    // loop reads errno because a built-in variable is one of the places where the end is noticed.
    kill(s.pid(), SIGHUP);
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.err(), DEBUG_END);
}

/* The launcher sends the console to /dev/null or closes it. The caller still gets every
 * byte, and what was meant for a closed console never lands in a file the host opened later
 * (here the message base, which would otherwise have taken its descriptor). */
TEST(HostConsole, ANullOrClosedConsoleCostsTheCallerNothingAndWritesIntoNoFile)
{
    const char* consoles[] = {">/dev/null", ">&-", ">&- 2>&-"};
    for (const char* console : consoles) {
        for (bool remote : {true, false}) {
            TempDir dir;
            dir.write("s.lua", "gotomarea('base/one', 'one')\n"
                               "printf('first line\\n')\n"
                               "lprintf('console only\\n')\n"
                               "printf('second %s\\n', 'line')\n");
            SessionOptions o;
            o.line = remote ? LineKind::Socket : LineKind::Pipes;
            o.cwd = dir.path();
            // exec replaces the shell with the program, so the process that the Session waits for
            // is the program itself. The redirection is applied before that, and the program
            // starts with its console already closed or pointing to /dev/null.
            std::string host = std::string("exec ") + TANDEMOOR_BIN + (remote ? " -handle {fd}" : "") +
                               " s.lua " + console;
            Session s("/bin/sh", {"-c", host}, o);
            EXPECT_EQ(s.wait(), 0) << host;
            if (remote) {
                EXPECT_EQ(s.screen(), "first line\r\nsecond line\r\n") << host;
            }
            EXPECT_EQ(s.out(), "") << host;
            // The script opens the message area before it prints, so that the base is open when
            // the console text is written. Stray text added to the file would change its size of
            // 256 bytes; text written over existing bytes is caught by the two searches, as "line"
            // or "console" occurs in every printed string.
            std::string base = dir.read("base/one.sqd");
            EXPECT_EQ(base.size(), 256u) << host;
            EXPECT_EQ(base.find("line"), std::string::npos) << host;
            EXPECT_EQ(base.find("console"), std::string::npos) << host;
        }
    }
}

/* ==== Script errors ==== */

/* The zelerr.log line: local date and time, the mark, file, line and text, CR LF. */
void ExpectLogLine(const std::string& log, char mark, const std::string& rest)
{
    // The dot does not match CR or LF here and regex_match wants the whole text, so the log must
    // hold exactly one entry. A test with several entries has to cut them apart before calling
    // this. The first group is the mark: a blank for an error that ends the call, "*" for one that
    // ends a safe run.
    std::regex form("\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d(.)(.*)\r\n");
    std::smatch m;
    // A failed ASSERT leaves only this helper, which also keeps the groups of a failed match from
    // being read; the calling test goes on with its next line.
    ASSERT_TRUE(std::regex_match(log, m, form)) << log;
    EXPECT_EQ(m[1].str(), std::string(1, mark));
    EXPECT_EQ(m[2].str(), rest);
}

TEST(HostScriptErrors, OutsideSafeModeTheCallEnds)
{
    TempDir dir;
    dir.write("err.lua", "print('before')\nnosuch()\nprint('after')\n");
    RunResult r = Host(dir, {"err.lua"});
    // A script error still exits with 0. The evidence of the failure is the text on the console
    // and the log entry, not the code.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + USING + "before\n" + FATAL +
                         ">>> err.lua, line 2 - attempt to call a nil value (global 'nosuch')\n\n");
    ExpectLogLine(dir.read("zelerr.log"), ' ',
                  "err.lua, line 2 - attempt to call a nil value (global 'nosuch')");

    /* The log grows by one line per error. */
    Host(dir, {"err.lua"});
    // The first run's entry is still there, so the file is appended to. Each entry ends in CR LF,
    // so counting LF counts entries.
    std::string log = dir.read("zelerr.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST(HostScriptErrors, TheCallerSeesTheMessageWithCrLf)
{
    TempDir dir;
    dir.write("err.lua", "error('broken')\n");
    SessionOptions o;
    o.line = LineKind::Socket;
    o.cwd = dir.path();
    Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "err.lua"}, o);
    EXPECT_EQ(s.wait(), 0);
    // The error goes through the LF to CR LF change like other output: the opening CR LF turns
    // into CR CR LF, and the two closing LFs into two CR LF pairs.
    EXPECT_EQ(s.screen(), "\r\r\n!!! Fatal ZEL error! Report the following line to SysOp:\r\n"
                          ">>> err.lua, line 1 - broken\r\n\r\n");
}

TEST(HostScriptErrors, BadInputIsAScriptErrorWithFileAndLine)
{
    TempDir dir;
    dir.write("syntax.lua", "x = 1\nif x then\n");
    dir.write("args.lua", "\n\nsettimeout('soon')\n");
    // The recursion goes from n = 500 down to 0 and fails in the innermost call. The expected line
    // is 1, where the error is raised, and not 2, where the first call stands.
    dir.write("deep.lua", "local function f(n) if n == 0 then return {} .. 1 end return f(n - 1) end\n"
                          "f(500)\n");
    struct Case {
        const char* script;
        std::string message;
    } cases[] = {
        {"missing.lua", ">>> missing.lua, line 0 - cannot open file (No such file or directory)"},
        {".", ">>> ., line 0 - cannot read file (Is a directory)"},
        {"syntax.lua", ">>> syntax.lua, line 3 - 'end' expected (to close 'if' at line 2) near <eof>"},
        {"args.lua", ">>> args.lua, line 3 - bad argument #1 to 'settimeout' (integer expected)"},
        {"deep.lua", ">>> deep.lua, line 1 - attempt to concatenate a table value"},
    };
    for (const Case& c : cases) {
        RunResult r = Host(dir, {c.script});
        EXPECT_EQ(r.code, 0) << c.script;
        EXPECT_EQ(r.out, BANNER + USING + FATAL + c.message + "\n\n") << c.script;
    }
}

TEST(HostScriptErrors, ALogThatCannotBeOpenedOnlyLosesTheLogLine)
{
    TempDir dir;
    // Writing a file below it makes zelerr.log a folder, so the program cannot open that name as a
    // log. The console message must come out exactly as it does with a working log.
    dir.write("zelerr.log/keep", "");
    dir.write("err.lua", "error('x')\n");
    RunResult r = Host(dir, {"err.lua"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + USING + FATAL + ">>> err.lua, line 1 - x\n\n");
}

TEST(HostScriptErrors, AnErrorInARunfileFileEndsTheCall)
{
    TempDir dir;
    dir.write("outer.lua", "print('outer')\nrunfile('inner.lua')\nprint('after')\n");
    dir.write("inner.lua", "print('inner')\nlocal t = nil\nprint(t.x)\n");
    RunResult r = Host(dir, {"outer.lua"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + USING + "outer\ninner\n" + FATAL +
                         ">>> inner.lua, line 3 - attempt to index a nil value (local 't')\n\n");
}

TEST(HostScriptErrors, RunfileSharesTheGlobalsAndHandsBackNothing)
{
    TempDir dir;
    // select('#', ...) counts the values that runfile hands back, which gives 0. The 2 printed
    // after it shows that the inner file changed the same global x that the outer file had set to
    // 1.
    dir.write("outer.lua", "x = 1\nprint(select('#', runfile('inner.lua')), x)\n");
    dir.write("inner.lua", "x = x + 1\n");
    RunResult r = Host(dir, {"outer.lua"});
    EXPECT_EQ(r.out, BANNER + USING + "0\t2\n");
}

/* ==== Safe mode ==== */

TEST(HostSafeMode, AnErrorEndsOnlyTheSafeRun)
{
    TempDir dir;
    // sys_safemode is printed before, during and after the safe run and must go 0, 1, 0, so the
    // mode is also restored when the inner script ends through an error.
    dir.write("outer.lua", "print(sys_safemode)\nrunsafe('inner.lua', 'box')\nprint('back', sys_safemode)\n");
    dir.write("inner.lua", "print('inner', sys_safemode)\nerror('oops')\nprint('not here')\n");
    RunResult r = Host(dir, {"outer.lua"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + USING + "0\ninner\t1\n" +
                         "\r\n>>> ZEL error in inner.lua, line 2 - oops\n\n" + "back\t0\n");
    ExpectLogLine(dir.read("zelerr.log"), '*', "inner.lua, line 2 - oops");
}

/* Showing the error runs the more prompt, whose own error is reported in between: each log
 * line keeps its own file. */
TEST(HostSafeMode, AnErrorInsideTheErrorMessageKeepsEachLogLineApart)
{
    TempDir dir;
    // A screen of 3 lines is short enough for the error message of the safe run to fill the page.
    // That fires the hook, whose text calls an undefined function, and so a second error arises
    // while the first is being shown.
    dir.write("outer.lua", "screenlen(3)\n"
                           "setfunc('moreprompt', 'nosuch()')\n"
                           "runsafe('inner.lua', 'box')\n"
                           "print('back')\n");
    dir.write("inner.lua", "\nerror('oops')\n");
    RunResult r = Host(dir, {"outer.lua"});
    EXPECT_EQ(r.code, 0);
    /* The hook is the outer script's own text: its failure is fatal and ends the call, after
     * the safe run's error has been logged. */
    EXPECT_EQ(r.out.find("back\n"), std::string::npos) << r.out;
    std::string log = dir.read("zelerr.log");
    // The cut falls after the first LF, so each part is one entry. Without any LF, npos + 1 wraps
    // to 0, the first part is empty and the check on it fails.
    size_t cut = log.find('\n') + 1;
    ExpectLogLine(log.substr(0, cut), '*', "inner.lua, line 2 - oops");
    ExpectLogLine(log.substr(cut), ' ',
                  "(text), line 1 - attempt to call a nil value (global 'nosuch')");
}

TEST(HostSafeMode, NoEffectFunctionsDoNothing)
{
    TempDir dir;
    // The outer script checks the time after the safe run: had setusertime(0) worked in there,
    // sys_timeleft would no longer be above 800 of the usual 900 seconds.
    dir.write("outer.lua", "runsafe('inner.lua', 'box')\n"
                           "print('back', sys_timeleft > 800)\n");
    // Outside a safe run each of these calls would show: bye ends the call, the unknown ids are
    // reported on standard error, and the absent file is a script error. The inner script also
    // names itself in runsafe; as "still here" comes out once, that call did not start it again.
    dir.write("inner.lua", "bye()\n"
                           "print('still here')\n"
                           "print(select('#', setusertime(0)), select('#', setfunc('year', 'x')))\n"
                           "print(select('#', setsysvar('bogus', 1)), select('#', runsafe('inner.lua', 'x')))\n"
                           "runfile('missing.lua')\n"
                           "print(io, os, loadfile, dofile, package, debug)\n");
    RunResult r = Host(dir, {"outer.lua"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + USING + "still here\n0\t0\n0\t0\nnil\tnil\tnil\tnil\tnil\tnil\n" +
                         "back\ttrue\n");
    EXPECT_EQ(r.err, "") << "no-effect calls report nothing";
}

/* A finalizer runs when the collector reaches it, after the safe run: no way around the
 * no-effect built-ins. */
TEST(HostSafeMode, NothingOfTheSafeScriptRunsAfterIt)
{
    TempDir dir;
    // The collections give a finalizer left by the inner script its chance to run before the level
    // is read. If one had run, the last line would be "[sysop]"; the expected "[]" and the error
    // from setmetatable show that it was never attached.
    dir.write("outer.lua", "inituser()\n"
                           "runsafe('inner.lua', 'box')\n"
                           "collectgarbage()\ncollectgarbage()\n"
                           "print('[' .. getuservar('level') .. ']')\n");
    dir.write("inner.lua", "setmetatable({}, {__gc = function() setuservar('level', 'sysop') end})\n");
    RunResult r = Host(dir, {"outer.lua"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + USING + "\r\n>>> ZEL error in inner.lua, line 1 - bad argument #2 to "
                                      "'setmetatable' (no finalizer (__gc) in a safe run)\n\n[]\n");
}

TEST(HostSafeMode, TheSafeScriptCannotTouchTheOuterGlobals)
{
    TempDir dir;
    // Both directions are checked: the inner script reads nil for the outer global, and its own
    // assignment to that name does not change what the outer script prints afterwards.
    dir.write("outer.lua", "secret = 'outer'\nrunsafe('inner.lua', 'box')\nprint(secret)\n");
    dir.write("inner.lua", "print(secret)\nsecret = 'inner'\n");
    RunResult r = Host(dir, {"outer.lua"});
    EXPECT_EQ(r.out, BANNER + USING + "nil\nouter\n");
}

/* ==== Hooks and variables ==== */

TEST(HostHooks, SetfuncIdsInAnyCaseAndTheUnknownId)
{
    TempDir dir;
    dir.write("s.lua", "setfunc('TimeLeft', 'x()')\n"
                       "setfunc('MOREPROMPT', 'more()')\n"
                       "setfunc('timeout', '')\n"
                       "print(select('#', setfunc('year', 'y()')))\n"
                       "setsysvar('Colour', 0)\n"
                       "setsysvar('volume', 1)\n"
                       "print('went on')\n");
    RunResult r = Host(dir, {"s.lua"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + USING + "0\nwent on\n");
    // The digits after "zelmain:" are matched loosely, so that the test does not depend on where
    // in the source the message is raised. regex_match covers all of standard error, so the valid
    // ids in other letter cases must produce no message.
    std::regex form(">> Error: Unknown setfunc\\(\\) function id: year \\(0\\) \\(zelmain:\\d+\\)\n"
                    ">> Error: Unknown setsysvar\\(\\) part id: volume \\(0\\) \\(zelmain:\\d+\\)\n");
    EXPECT_TRUE(std::regex_match(r.err, form)) << r.err;
}

TEST(HostHooks, Variables)
{
    TempDir dir;
    // The range from 898 to 900 leaves room for up to two seconds spent before the script reads
    // the clock. A negative limit is not held at zero: -61 reads back as -61. sys_safemode is an
    // integer, and in Lua 0 counts as true, so scripts have to compare it with 0.
    dir.write("s.lua", "print(sys_timeleft >= 898 and sys_timeleft <= 900)\n"
                       "setusertime(0)\n"
                       "print(sys_timeleft)\n"
                       "setusertime(-61)\n"
                       "print(sys_timeleft)\n"
                       "print(sys_version, zel_version, sys_comport, sys_local, sys_comhandle)\n"
                       "print(errno, sys_safemode, math.type(sys_safemode), type(sys_version))\n"
                       "settimeout(30)\n");
    RunResult r = Host(dir, {"s.lua"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + USING + "true\n0\n-61\n1.1\t5.4\t0\t1\t0\n0\t0\tinteger\tstring\n");
}

/* The runners through the real paged output and key wait. */
TEST(HostHooks, AMorePromptResultOfTwoFailsThePagedOutput)
{
    TempDir dir;
    // A hook may answer only 0 (go on) or 1 (stop). The 2 makes the paged output fail with a
    // message on standard error, but it is no script error, so the script still reaches its last
    // print.
    dir.write("s.lua", "screenlen(4)\n"
                       "setfunc('moreprompt', '2')\n"
                       "printf('1\\n2\\n3\\n4\\n5\\n')\n"
                       "print('went on')\n");
    RunResult r = Host(dir, {"s.lua"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("went on\n"), std::string::npos) << r.out;
    std::regex form(">> Error: Bad return value from MorePrompt! \\(2\\) \\(zelmain:\\d+\\)\n");
    EXPECT_TRUE(std::regex_search(r.err, form)) << r.err;
}

/* A hook's own output can fill the page again; the hook is not asked again inside its own
 * text (that nesting never ends, nor does the one of a text that cannot even compile, whose
 * error message fills the page). */
TEST(HostHooks, AHookIsNotRunAgainInsideItsOwnText)
{
    TempDir dir;
    // With 3 lines the page is full after two. The trace is a, b, prompt, c, d, prompt, so n ends
    // at 2: the count starts again after each answer, and the line the hook itself prints does not
    // bring the next prompt forward.
    dir.write("prints.lua", "screenlen(3)\n"
                            "n = 0\n"
                            "function more() n = n + 1; printf('[more]\\n'); return 0 end\n"
                            "setfunc('moreprompt', 'more()')\n"
                            "printf('a\\nb\\nc\\nd\\n')\n"
                            "print('done', n)\n");
    RunResult r = Host(dir, {"prints.lua"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + USING + "a\nb\n[more]\nc\nd\n[more]\ndone\t2\n");

    // setfunc accepts the broken text without complaint; it fails when the hook is first needed,
    // after "a" and "b" have been printed.
    dir.write("broken.lua", "screenlen(3)\n"
                            "setfunc('moreprompt', 'x = = 1')\n"
                            "printf('a\\nb\\nc\\n')\n"
                            "print('not here')\n");
    r = Host(dir, {"broken.lua"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, BANNER + USING + "a\nb\n" + FATAL +
                         ">>> (text), line 1 - unexpected symbol near '='\n\n");
}

TEST(HostHooks, TimeLeftRunsInTheLocalKeyWaitRightAfterSetusertimeZero)
{
    TempDir dir;
    // The limit has already run out when the hook is set, so getchar is the first place where it
    // can fire.
    dir.write("s.lua", "setusertime(0)\n"
                       "setfunc('TimeLeft', \"lprintf('[left %d]', sys_timeleft)\")\n"
                       "local k = getchar()\n"
                       "print('key', k)\n");
    SessionOptions o;
    o.cwd = dir.path();
    Session s(TANDEMOOR_BIN, {"s.lua"}, o);
    // The key is sent only after the hook's text has appeared, which proves that the hook fired
    // while the wait had no key to return. The "x" before "key" in the final output is the echo,
    // and 120 is its character code.
    ASSERT_TRUE(s.waitForOut("[left 0]")) << s.out();
    s.typeConsole("x");
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.out(), BANNER + USING + "[left 0]xkey\t120\n") << "the hook ran once";
}

TEST(HostHooks, AHookFiringDuringASafeRunIsTheOuterScriptsOwn)
{
    TempDir dir;
    // No key is ever typed here, so getchar stays waiting and the time limit fires the hook inside
    // the safe run.
    dir.write("box/door.lua", "lprintf('[door %d]', sys_safemode)\n"
                              "getchar()\n"
                              "lprintf('[door goes on]')\n");
    dir.write("s.lua", "setusertime(0)\n"
                       "setfunc('timeleft', \"lprintf('[hook %d]', sys_safemode) bye()\")\n"
                       "runsafe('box/door.lua', 'box')\n"
                       "lprintf('[outer goes on]')\n");
    SessionOptions o;
    o.cwd = dir.path();
    Session s(TANDEMOOR_BIN, {"s.lua"}, o);
    EXPECT_EQ(s.wait(), 0);
    // The hook prints 0 for sys_safemode although the door printed 1. It therefore runs outside
    // safe mode, and its bye() works where the same call in the door would do nothing; neither
    // "goes on" text may appear.
    EXPECT_EQ(s.out(), BANNER + USING + "[door 1][hook 0]") << "the time limit ends the call";
}

TEST(HostHooks, AssigningABuiltinVariableIsAScriptError)
{
    TempDir dir;
    // An ordinary Lua assignment would create a global of this name. It is refused as an error
    // instead, and setusertime remains the way for a script to change its time.
    dir.write("s.lua", "sys_timeleft = 5000\n");
    RunResult r = Host(dir, {"s.lua"});
    EXPECT_EQ(r.out, BANNER + USING + FATAL +
                         ">>> s.lua, line 1 - cannot assign to built-in variable 'sys_timeleft'\n\n");
}

/* ==== The call's log and the calls at once ==== */

/* A caller on a socket pair, the program in dir with the environment settings. */
SessionOptions OnALine(const TempDir& dir, std::vector<std::string> env)
{
    SessionOptions o;
    o.line = LineKind::Socket;
    o.cwd = dir.path();
    o.env = std::move(env);
    return o;
}

/* The console of a call is its log: it stops at its size, the write that reaches it cut
 * there and the note after it once, and the call goes on to its end. */
TEST(HostLog, TheCallLogStopsGrowingAtItsSizeAndSaysSoOnce)
{
    TempDir dir;
    dir.write("s.lua", "for i = 1, 20000 do printf('menu input line %d\\n', i) end\nprintf('end of call\\n')\n");
    // These 12 bytes are in the file before the call starts, and the redirection appends to them.
    // The final size includes them, so the limit applies to the size of the file: the call itself
    // adds 16384 - 12 = 16372 bytes before the note.
    dir.write("call.log", "call by raw\n");
    Session s("/bin/sh", {"-c", "exec " + std::string(TANDEMOOR_BIN) + " -handle {fd} s.lua >>call.log 2>&1"},
              OnALine(dir, {"TANDEMOOR_LOG_KB=16"}));
    // The last line of the script is reached long after the log is full, so its arrival shows that
    // the limit touches the log and not the caller's line.
    EXPECT_TRUE(s.waitFor("end of call", 60000)) << "the caller got everything";
    EXPECT_EQ(s.wait(60000), 0);
    std::string text = dir.read("call.log");
    // The setting is in KiB: 16 * 1024 = 16384. The text after that offset must equal the note
    // exactly, so a second note or any later output would fail the comparison.
    const std::string note = "\n[The call log is full (16384 bytes): the rest of the call is not logged.]\n";
    EXPECT_EQ(text.size(), 16384 + note.size());
    EXPECT_EQ(text.substr(16384), note);
}

/* Past the largest number of calls at once, a caller is told and the line ends; a place
 * that frees up is taken by the next call. */
TEST(HostCalls, ACallerPastTheLargestNumberOfCallsIsToldTheBoardIsFull)
{
    TempDir dir;
    // getstring keeps a call open until a CR arrives, so the test decides how long the one place
    // stays taken.
    dir.write("s.lua", "printf('welcome\\n')\ngetstring()\n");
    const SessionOptions o = OnALine(dir, {"TANDEMOOR_MAX_CALLS=1"});
    Session first(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, o);
    // The greeting proves that the first call has its place. Without this wait the second program
    // could start sooner and take it.
    ASSERT_TRUE(first.waitFor("welcome"));
    Session second(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, o);
    // Being turned away is an ordinary end with code 0. The screen holds the notice alone, without
    // "welcome", so the script was not run for this caller.
    EXPECT_EQ(second.wait(30000), 0);
    EXPECT_EQ(second.screen(), "The board is full, please call again later.\r\n");
    first.type("\r");
    // The first program must have ended before the third starts, or its place might still be
    // taken.
    EXPECT_EQ(first.wait(30000), 0);
    Session third(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, o);
    EXPECT_TRUE(third.waitFor("welcome"));
}

} // namespace
