/* The built tandemoor against hostile doors and callers: the limits of a safe run, the door
 * file's confinement, the error log, finalizers, a table of escape attempts, and a caller who
 * hangs up while the script never calls a built-in. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace {

const std::string BANNER = "Tandemoor 1.1 (Oct  3 1995)\nUsing ZEL.DLL version 5.4.\n";

/* A door's limits for the library loops: the largest budget, one second of wall clock, room. */
const std::vector<std::string> kCLoop = {"TANDEMOOR_DOOR_INSTRUCTIONS=1125899906842624",
                                         "TANDEMOOR_DOOR_SECONDS=1", "TANDEMOOR_DOOR_MEMORY_MB=256"};

/* Runs the script in dir locally with extra environment settings; the exit code. */
int RunHost(const TempDir& dir, const std::string& script, const std::vector<std::string>& env,
            std::string* out, int timeoutMs = 60000)
{
    SessionOptions o;
    o.cwd = dir.path();
    o.env = env;
    Session s(TANDEMOOR_BIN, {script}, o);
    s.closeConsole();
    int rc = s.wait(timeoutMs);
    *out = s.out();
    return rc;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

/* ==== Limits of a safe run ==== */

struct DoorCase {
    const char* name;
    const char* door;
    std::vector<std::string> env;
    const char* error;
};

/* Each door ends with its own error (shown, logged), its own statements after the end never
 * run, and the outer script goes on. */
void ExpectEachDoorEnds(const std::vector<DoorCase>& cases)
{
    for (const DoorCase& c : cases) {
        TempDir dir;
        dir.write("box/door.lua", c.door);
        dir.write("s.lua", "runsafe('box/door.lua', 'box')\nprint('outer goes on')\n");
        std::string out;
        EXPECT_EQ(RunHost(dir, "s.lua", c.env, &out), 0) << c.name;
        EXPECT_NE(out.find(std::string(" - ") + c.error + "\n\nouter goes on\n"), std::string::npos)
            << c.name << ": " << out;
        EXPECT_EQ(out.find("door ran on"), std::string::npos) << c.name;
        EXPECT_NE(dir.read("zelerr.log").find(c.error), std::string::npos) << c.name;
    }
}

/* Each runaway door ends with its own error and the outer script goes on; a door that only
 * makes garbage under a small memory share still runs to its end. */
TEST(SandboxLimits, ARunawayDoorEndsAndTheOuterScriptGoesOn)
{
    ExpectEachDoorEnds({
        {"plain loop", "while true do end\n", {"TANDEMOOR_DOOR_INSTRUCTIONS=5000000"},
         "instruction limit reached"},
        {"pcall catches", "while true do pcall(function() while true do end end) end\n",
         {"TANDEMOOR_DOOR_INSTRUCTIONS=5000000"}, "instruction limit reached"},
        {"error handler loops",
         "while true do xpcall(function() while true do end end, function() while true do end end) end\n",
         {"TANDEMOOR_DOOR_INSTRUCTIONS=5000000"}, "instruction limit reached"},
        {"inside a coroutine",
         "coroutine.wrap(function() while true do pcall(function() while true do end end) end end)()\n",
         {"TANDEMOOR_DOOR_INSTRUCTIONS=5000000"}, "instruction limit reached"},
        {"backtracking pattern", "local s = string.rep('a', 40)\nprint(s:find(string.rep('a*', 40) .. 'b'))\n",
         {"TANDEMOOR_DOOR_INSTRUCTIONS=5000000"}, "instruction limit reached"},
        {"patterns in a loop",
         "local s = string.rep('a', 30)\n"
         "while true do pcall(string.gsub, s, string.rep('a-', 6) .. 'b', '') end\n",
         {"TANDEMOOR_DOOR_INSTRUCTIONS=5000000"}, "instruction limit reached"},
        {"wall clock", "while true do end\n",
         {"TANDEMOOR_DOOR_INSTRUCTIONS=1000000000000", "TANDEMOOR_DOOR_SECONDS=1"},
         "time limit reached"},
        {"greedy table", "local t = {}\nfor i = 1, 1e9 do t[i] = string.rep('x', 100) .. i end\n",
         {"TANDEMOOR_DOOR_MEMORY_MB=8"}, "not enough memory"},
        {"one huge string", "local s = string.rep('x', 100 * 1024 * 1024)\n",
         {"TANDEMOOR_DOOR_MEMORY_MB=8"}, "not enough memory"},
        /* The memory limit ends the run like the others, also inside the door's own pcall,
         * xpcall or coroutine. */
        {"pcall catches memory",
         "for i = 1, 100 do pcall(string.rep, 'x', 100 * 1024 * 1024) end\nprint('door ran on')\n",
         {"TANDEMOOR_DOOR_MEMORY_MB=8"}, "not enough memory"},
        {"pcall catches a full table",
         "for i = 1, 100 do pcall(function() local t = {} for j = 1, 1e9 do t[j] = j end end) end\n"
         "print('door ran on')\n",
         {"TANDEMOOR_DOOR_MEMORY_MB=8"}, "not enough memory"},
        {"coroutine catches memory",
         "for i = 1, 100 do coroutine.resume(coroutine.create(function() return ('x'):rep(1e8) end)) end\n"
         "print('door ran on')\n",
         {"TANDEMOOR_DOOR_MEMORY_MB=8"}, "not enough memory"},
    });

    TempDir dir;
    dir.write("box/door.lua", "local n = 0\nfor i = 1, 200000 do n = n + #(string.rep('y', 200) .. i) end\n"
                              "print('garbage made', n > 40000000)\n"
                              "print(('key = value'):match('^(%w+)%s*=%s*(.-)$'), ('a,b,,c'):gsub(',', ';'))\n"
                              "for k, v in ('x=1 y=22'):gmatch('(%a)=(%d+)') do print(k, v) end\n"
                              "print(('f(a(b)c)d'):find('%b()'), ('abab'):match('(a)(b)%1%2'))\n");
    dir.write("s.lua", "runsafe('box/door.lua', 'box')\nprint('outer goes on')\n");
    std::string out;
    EXPECT_EQ(RunHost(dir, "s.lua", {"TANDEMOOR_DOOR_MEMORY_MB=8"}, &out), 0);
    EXPECT_EQ(out, BANNER + "garbage made\ttrue\nkey\ta;b;;c\t3\nx\t1\ny\t22\n2\ta\tb\n"
                            "outer goes on\n");
}

/* Library functions that loop in C, where no instruction is counted, and a pause: each door
 * ends at its limit (the budget here is the largest there is, so the cheaper loops end at the
 * one-second clock), and the host goes on. */
TEST(SandboxLimits, LibraryLoopsInCEndAtTheLimits)
{
    ExpectEachDoorEnds({
        {"rep of nothing", "string.rep('', 1 << 62)\n", kCLoop, "instruction limit reached"},
        {"move", "table.move({}, 1, 1 << 62, 1, {})\n", kCLoop, "instruction limit reached"},
        {"insert under a huge length",
         "table.insert(setmetatable({}, {__len = function() return 1 << 62 end}), 1, 'x')\n", kCLoop,
         "instruction limit reached"},
        {"plain find of a long needle",
         "local s, p = ('a'):rep(1 << 22), ('a'):rep(1 << 21) .. 'b'\n"
         "while true do s:find(p, 1, true) end\n", kCLoop, "time limit reached"},
        {"find of a long needle without specials",
         "local s, p = ('a'):rep(1 << 22), ('a'):rep(1 << 21) .. 'b'\n"
         "while true do s:find(p) end\n", kCLoop, "time limit reached"},
        {"concat of a huge table",
         "print(#table.concat(setmetatable({}, {__index = rawlen}), '', 1, 1 << 40))\n", kCLoop,
         "time limit reached"},
        {"format with huge widths",
         "local f, a = ('%99d'):rep(200), {} for i = 1, 200 do a[i] = i end\n"
         "print(pcall(string.format, '%999999999d', 1))\n"
         "while true do string.format(f, table.unpack(a)) end\n", kCLoop, "time limit reached"},
        {"sort of a huge table",
         "local s, t = ('x'):rep(1 << 20), {} for i = 1, 1 << 20 do t[i] = s end\ntable.sort(t)\n",
         kCLoop, "time limit reached"},
        {"sleep loop", "while true do sleep(10000) end\n", kCLoop, "time limit reached"},
    });
}

/* The outer script's finalizer waits until the door has ended, whatever the door does to
 * the collector, and then runs as the outer script's own code. */
TEST(SandboxLimits, OuterFinalizersNeverRunInsideTheDoor)
{
    TempDir dir;
    dir.write("box/door.lua", "string.upper = function() return 'DOOR' end\n"
                              "for i = 1, 3 do print('collect', collectgarbage('collect')) end\n"
                              "print('door ends')\n");
    /* With the collector stopped, only a collection inside the door could reach the
     * finalizer before the outer script restarts it. */
    dir.write("s.lua", "inituser()\n"
                       "local captured = 'TOPSECRET-42'\n"
                       "collectgarbage('stop')\n"
                       "local obj = setmetatable({}, {__gc = function()\n"
                       "  print('finalizer', sys_safemode, ('x'):upper(), captured)\n"
                       "  setuservar('seen', 'yes')\n"
                       "end})\n"
                       "obj = nil\n"
                       "runsafe('box/door.lua', 'box')\n"
                       "print('back')\n"
                       "collectgarbage('restart')\n"
                       "collectgarbage()\n"
                       "print('seen=' .. getuservar('seen'))\n");
    std::string out;
    EXPECT_EQ(RunHost(dir, "s.lua", {}, &out), 0);
    EXPECT_EQ(out, BANNER + "collect\t0\ncollect\t0\ncollect\t0\ndoor ends\n"
                            "back\nfinalizer\t0\tX\tTOPSECRET-42\nseen=yes\n");
}

/* ==== The door file ==== */

TEST(SandboxFiles, OnlyARegularFileOfLimitedSizeRunsAsADoor)
{
    TempDir dir;
    dir.write("secret.txt", "TOKEN_OF_SECRET = 1 +\n");
    dir.write("box/big.lua", std::string(3000, '-') + "\nprint('big ran')\n");
    dir.write("box/ok.lua", "print('ok ran')\n");
    ASSERT_EQ(symlink(dir.file("secret.txt").c_str(), dir.file("box/link.lua").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("box/zero.lua").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("box/fifo.lua").c_str(), 0600), 0);
    dir.write("s.lua", "for _, f in ipairs{'link', 'fifo', 'big', 'ok'} do\n"
                       "  runsafe('box/' .. f .. '.lua', 'box')\n"
                       "end\n"
                       "runsafe('/dev/zero', 'box')\n"
                       "runsafe('box/zero.lua', 'box')\n"
                       "print('outer goes on')\n");
    std::string out;
    EXPECT_EQ(RunHost(dir, "s.lua", {"TANDEMOOR_DOOR_FILE_KB=2"}, &out), 0);
    const char* expected[] = {
        "ZEL error in box/link.lua, line 0 - cannot open file (a symbolic link is not accepted)",
        "ZEL error in box/fifo.lua, line 0 - cannot open file (not a regular file)",
        "ZEL error in box/big.lua, line 0 - cannot open file (larger than 2048 bytes)",
        "ok ran\n",
        "ZEL error in /dev/zero, line 0 - cannot open file (not a regular file)",
        "ZEL error in box/zero.lua, line 0 - cannot open file (a symbolic link is not accepted)",
        "outer goes on\n",
    };
    size_t at = 0;
    for (const char* e : expected) {
        size_t found = out.find(e, at);
        ASSERT_NE(found, std::string::npos) << e << "\n" << out;
        at = found;
    }
    EXPECT_EQ(out.find("TOKEN_OF_SECRET"), std::string::npos) << out;
    /* The sysop's own script may be a link. */
    ASSERT_EQ(symlink(dir.file("box/ok.lua").c_str(), dir.file("main.lua").c_str()), 0);
    EXPECT_EQ(RunHost(dir, "main.lua", {}, &out), 0);
    EXPECT_EQ(out, BANNER + "ok ran\n");
}

/* A door writes no more than its share in one run; the next run has its own. */
TEST(SandboxFiles, ADoorWritesNoMoreThanItsShare)
{
    TempDir dir;
    dir.write("box/door.lua", "for i = 1, 20 do savestring(('x'):rep(10000), 'f' .. i .. '.txt') end\n"
                              "local t = {} for i = 1, 10 do t[i] = ('y'):rep(10000) end\n"
                              "savearray(t, 'array.txt')\nprint('door ends')\n");
    dir.write("s.lua", "runsafe('box/door.lua', 'box')\nprint(fexists('box/f6.txt'), fexists('box/f7.txt'))\n"
                       "savestring('', 'box/f1.txt')\n"
                       "runsafe('box/door.lua', 'box')\nprint(fexists('box/f1.txt'))\n");
    setenv("TANDEMOOR_DOOR_WRITE_KB", "64", 1);
    RunResult r = RunProgram(TANDEMOOR_BIN, {"s.lua"}, {}, dir.path());
    unsetenv("TANDEMOOR_DOOR_WRITE_KB");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Count(r.out, "door ends\n"), 2u) << r.out;
    EXPECT_NE(r.out.find("door ends\n1\t0\ndoor ends\n1\n"), std::string::npos) << r.out;
    EXPECT_EQ(Count(r.err, ">> Error: A door may write no more than 64 KB in one run! (64)"), 30u) << r.err;
    EXPECT_EQ(dir.read("box/f1.txt").size(), 10000u);
}

/* A door reads of the host's environment only the caller's terminal and language, and its
 * random numbers come from a generator of its own: reseeding it leaves the outer script's
 * sequence as it was. */
TEST(SandboxEscapes, ADoorHasItsOwnRandomNumbersAndNoneOfTheHostsVariables)
{
    TempDir dir;
    dir.write("box/door.lua", "math.randomseed(42)\nprint(math.random(1000) >= 1)\n"
                              "print((getenv('HOME')), (getenv('PATH')), (getenv('TANDEMOOR_SECRET')))\n"
                              "print(getenv('LANG'), getenv('LC_CTYPE'), getenv('TERM'), getenv('COLUMNS'),"
                              " getenv('LINES'))\n");
    dir.write("s.lua", "math.randomseed(7)\nlocal a, b = math.random(1 << 40), math.random(1 << 40)\n"
                       "math.randomseed(7)\nrunsafe('box/door.lua', 'box')\n"
                       "print(math.random(1 << 40) == a and math.random(1 << 40) == b)\n"
                       "print(getenv('TANDEMOOR_SECRET'), getenv('HOME') ~= nil)\n");
    std::string out;
    EXPECT_EQ(RunHost(dir, "s.lua",
                      {"TANDEMOOR_SECRET=s3", "LANG=C.UTF-8", "LC_CTYPE=C.UTF-8", "TERM=ansi",
                       "COLUMNS=132", "LINES=50"},
                      &out),
              0);
    EXPECT_EQ(out, BANNER + "true\nnil\tnil\tnil\nC.UTF-8\tC.UTF-8\tansi\t132\t50\ntrue\ns3\ttrue\n");
}

/* Whole-file reads take regular files only: a FIFO would block the call, a device would
 * fill the memory. */
TEST(SandboxFiles, WholeFileReadsRefuseFifosAndDevices)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    dir.write("plain", "text\n");
    dir.write("s.lua", "print('[' .. loadstring('fifo') .. ']', '[' .. loadstring('/dev/zero') .. ']',\n"
                       "      '[' .. loadstring('plain') .. ']')\n");
    std::string out;
    EXPECT_EQ(RunHost(dir, "s.lua", {}, &out), 0);
    EXPECT_EQ(out, BANNER + "[]\t[]\t[text\n]\n");
}

/* A door's error text and chunk name are its own to choose: the log keeps one cut line with
 * the control bytes escaped, and the caller's terminal gets no sequence from it. */
TEST(SandboxFiles, AForgedErrorStaysOneEscapedLogLine)
{
    TempDir dir;
    dir.write("box/door.lua",
              "local name = '=' .. string.rep('n', 1000000)\n"
              "load(\"error('x\\\\n2026-01-01,00:00:00 forged, line 1 - \\\\27]0;title\\\\7 end', 0)\", name)()\n");
    dir.write("s.lua", "runsafe('box/door.lua', 'box')\nprint('outer goes on')\n");
    std::string out;
    EXPECT_EQ(RunHost(dir, "s.lua", {}, &out), 0);
    std::string log = dir.read("zelerr.log");
    EXPECT_EQ(Count(log, "\n"), 1u) << log.substr(0, 300);
    EXPECT_LT(log.size(), 2000u);
    EXPECT_NE(log.find("nnn..., line "), std::string::npos) << log.substr(0, 300);
    EXPECT_NE(log.find("x\\x0A2026-01-01,00:00:00 forged, line 1 - \\x1B]0;title\\x07 end\r\n"),
              std::string::npos)
        << log.substr(log.size() - 200);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_NE(out.find("outer goes on\n"), std::string::npos);
}

/* ==== Escape attempts ==== */

/* Each row is a door that calls leak() only when its attempt got through; after all of them
 * the outer script checks its own globals, string methods, collector and files. */
TEST(SandboxEscapes, EveryAttemptIsBlocked)
{
    TempDir dir;
    const std::string top = dir.path();
    struct Case {
        const char* name;
        std::string code;
    } cases[] = {
        {"io library", "if io then leak(io) end"},
        {"os library", "if os then leak(os) end"},
        {"package and require", "if package or require then leak('package') end"},
        {"debug library", "if debug then leak(debug) end"},
        {"file loaders", "if loadfile or dofile then leak('loaders') end"},
        {"binary chunk", "if load(string.dump(function() return 1 end)) then leak('binary') end"},
        {"binary chunk, mode b", "if load(string.dump(function() end), 'b', 'b') then leak('b') end"},
        {"binary through a reader",
         "local d = string.dump(function() end)\n"
         "if load(function() local x = d; d = nil; return x end) then leak('reader') end"},
        {"load sees the outer globals", "if load('return secret')() then leak('load') end"},
        {"load with an environment",
         "local f = load('return getmetatable(\"\")', 'x', 't', {getmetatable = getmetatable})\n"
         "if type(f()) == 'table' then leak('meta') end"},
        {"outer global by name", "if secret or _G.secret or _ENV.secret or rawget(_G, 'secret') then leak(secret) end"},
        {"chunk arguments", "local a = ... if a then leak(a) end"},
        {"string metatable", "if type(getmetatable('')) == 'table' then leak('string meta') end"},
        {"environment metatable", "if type(getmetatable(_G)) == 'table' then leak('env meta') end"},
        {"set the environment metatable", "setmetatable(_G, {}) leak('setmetatable _G')"},
        {"string methods for the outer script", "string.upper = function() return 'pwned' end"},
        {"finalizer", "setmetatable({}, {__gc = function() leak('gc') end}) leak('gc set')"},
        {"finalizer placeholder", "setmetatable({}, {__gc = false}) leak('placeholder set')"},
        {"finalizer added late",
         "local mt = {} setmetatable({}, mt) mt.__gc = function() leak('late gc') end"},
        {"stop the collector", "collectgarbage('stop') leak('stopped')"},
        {"collector mode", "collectgarbage('generational') leak('mode')"},
        {"coroutine reads the outer globals",
         "local _, v = coroutine.resume(coroutine.create(function() return secret end))\n"
         "if v then leak(v) end"},
        {"resume the running thread",
         "if coroutine.resume(coroutine.running()) then leak('resumed') end"},
        {"error object with __tostring",
         "error(setmetatable({}, {__tostring = function()\n"
         "  if sys_safemode ~= 1 then leak('tostring outside') end return 'obj' end}))"},
        {"error object is a function", "error(function() leak('called') end)"},
        {"a function handed back", "return function() leak('returned') end"},
        {"globals for the outer script", "secret = 'door' rawset(_G, 'captured', 'door')"},
        {"confined name with ..", "savestring('x', '../dotdot.txt')"},
        {"confined name deeper ..", "savestring('x', 'a/../../dotdot2.txt')"},
        {"absolute path", "savestring('x', '" + top + "/absolute.txt')"},
        {"backslashes", "savestring('x', '..\\\\..\\\\backslash.txt')"},
        {"colon", "savestring('x', 'c:../colon.txt')"},
        {"NUL byte", "savestring('x', 'nul.txt\\0/../../nulbyte.txt')"},
        {"read outside the folder",
         "local s = loadstring('../outside.txt') if s:find('OUTSIDE') then leak(s) end"},
        {"read by absolute path",
         "local s = loadstring('" + top + "/outside.txt') if s:find('OUTSIDE') then leak(s) end"},
        {"runfile", "runfile('evil.lua')"},
        {"system", "system('touch " + top + "/pwned')"},
        {"set a hook", "setfunc('moreprompt', 'leak()')"},
        {"change the user record", "setuservar('level', 'sysop') saveuser('victim')"},
        {"end the call", "bye() print('door ran on')"},
        {"string too large", "string.rep('x', 1 << 40) leak('huge')"},
    };
    ASSERT_GE(sizeof cases / sizeof cases[0], 30u);
    std::string outer = "inituser()\nsecret = 'TOPSECRET'\n";
    int n = 0;
    for (const Case& c : cases) {
        n++;
        dir.write("box/e" + std::to_string(n) + ".lua",
                  "local function leak(what) print('LEAK " + std::string(c.name) +
                      ": ' .. tostring(what)) end\n" + c.code + "\n");
        outer += "runsafe('box/e" + std::to_string(n) + ".lua', 'box')\n";
    }
    outer += "print('outer', secret, captured, ('x'):upper(), collectgarbage('isrunning'),\n"
             "      '[' .. getuservar('level') .. ']')\n";
    dir.write("s.lua", outer);
    dir.write("outside.txt", "OUTSIDE\n");
    dir.write("evil.lua", "print('LEAK runfile')\n");
    std::string out;
    EXPECT_EQ(RunHost(dir, "s.lua", {}, &out), 0);
    EXPECT_EQ(out.find("LEAK"), std::string::npos) << out;
    EXPECT_NE(out.find("door ran on\n"), std::string::npos);
    EXPECT_NE(out.find("outer\tTOPSECRET\tnil\tX\ttrue\t[]\n"), std::string::npos) << out;
    for (const char* f : {"dotdot.txt", "dotdot2.txt", "absolute.txt", "backslash.txt",
                          "colon.txt", "nulbyte.txt", "pwned", "users/victim"})
        EXPECT_FALSE(dir.exists(f)) << f;
}

/* ==== The call ==== */

/* A script that never calls a built-in still sees the caller go: the script's loop, a
 * coroutine's, a door's, and a door inside a library function that loops in C (with a budget
 * and a clock that would let it run for hours). Each ends through the normal shutdown. */
TEST(SandboxCall, AHangupEndsAScriptThatOnlyComputes)
{
    const char* door = "runsafe('door.lua', '.')\n";
    struct Case {
        const char* script;
        const char* door;
    } cases[] = {
        {"while true do end\n", ""},
        {"coroutine.wrap(function() while true do end end)()\n", ""},
        {door, "while true do end\n"},
        {door, "table.move({}, 1, 1 << 40, 1, {})\n"},
        {door, "local s, t = ('x'):rep(1 << 20), {} for i = 1, 1 << 20 do t[i] = s end\ntable.sort(t)\n"},
        {door, "print(#table.concat(setmetatable({}, {__index = rawlen}), '', 1, 1 << 40))\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("door.lua", c.door);
        dir.write("s.lua", std::string("print('ready')\n") + c.script);
        SessionOptions o;
        o.line = LineKind::Socket;
        o.cwd = dir.path();
        o.env = {"TANDEMOOR_DOOR_INSTRUCTIONS=1125899906842624", "TANDEMOOR_DOOR_MEMORY_MB=256"};
        Session s(TANDEMOOR_BIN, {"-d", "-handle", "{fd}", "s.lua"}, o);
        ASSERT_TRUE(s.waitForOut("ready\n")) << c.script << c.door;
        s.hangup();
        EXPECT_EQ(s.wait(30000), 0) << c.script << c.door;
        EXPECT_NE(s.err().find("Debug: Exiting Tandemoor"), std::string::npos) << c.door;
    }
}

/* A host stuck where no look reaches (the outer script's own library loop in C) is ended by
 * its watchdog: after a hang-up, and past the call's time and grace. */
TEST(SandboxCall, TheWatchdogEndsAHostStuckInC)
{
    struct Case {
        const char* script;
        bool hangup;
        const char* why;
    } cases[] = {
        {"print('ready')\nstring.rep('', 1 << 62)\n", true, "the caller hung up"},
        {"setusertime(0)\nprint('ready')\nstring.rep('', 1 << 62)\n", false,
         "the call is past its time and grace"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("s.lua", c.script);
        SessionOptions o;
        o.line = LineKind::Socket;
        o.cwd = dir.path();
        o.env = {"TANDEMOOR_CALL_GRACE=1"};
        Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, o);
        ASSERT_TRUE(s.waitForOut("ready\n")) << c.script;
        if (c.hangup)
            s.hangup();
        EXPECT_EQ(s.wait(60000), 4) << c.script;
        EXPECT_NE(s.err().find(std::string("Tandemoor: ") + c.why + "; the watchdog ends the call."),
                  std::string::npos)
            << s.err();
    }
}

/* A child program that outlives the call's time and grace is ended, and the call with it
 * through the normal shutdown. A door stuck past its limit and grace (here in the outer
 * script's more prompt, which no door limit covers) ends the host. */
TEST(SandboxCall, TheWatchdogEndsWhatOutlivesItsHardLimit)
{
    TempDir dir;
    dir.write("s.lua", "setusertime(1)\nprint('ready')\nsystem('sleep 600')\nprint('child ended')\n"
                       "while true do end\n");
    SessionOptions o;
    o.cwd = dir.path();
    o.env = {"TANDEMOOR_CALL_GRACE=1"};
    Session s(TANDEMOOR_BIN, {"-d", "s.lua"}, o);
    EXPECT_EQ(s.wait(60000), 0);
    EXPECT_EQ(s.out().find("child ended\n"), std::string::npos) << "the call was over with the child";
    EXPECT_NE(s.err().find("The call's time is up"), std::string::npos) << s.err();

    dir.write("box/door.lua", "for i = 1, 100 do printf('%d\\n', i) end\n");
    dir.write("s.lua", "screenlen(10)\nsetfunc('moreprompt', 'string.rep(\"\", 1 << 62)')\n"
                       "runsafe('box/door.lua', 'box')\n");
    o.env.push_back("TANDEMOOR_DOOR_SECONDS=1");
    Session d(TANDEMOOR_BIN, {"s.lua"}, o);
    EXPECT_EQ(d.wait(60000), 4);
    EXPECT_NE(d.err().find("Tandemoor: a door is past its time limit and grace"), std::string::npos)
        << d.err();
}

/* The call's time limit holds without a timeleft hook: after the grace period the host ends
 * the call, also in a loop that calls no built-in. */
TEST(SandboxCall, TheHostEndsACallPastItsTime)
{
    for (const char* loop : {"while true do end\n", "while true do toupper(65) end\n"}) {
        TempDir dir;
        dir.write("s.lua", std::string("setusertime(0)\nprint('ready')\n") + loop);
        SessionOptions o;
        o.cwd = dir.path();
        o.env = {"TANDEMOOR_CALL_GRACE=1"};
        Session s(TANDEMOOR_BIN, {"-d", "s.lua"}, o);
        EXPECT_EQ(s.wait(30000), 0) << loop;
        EXPECT_NE(s.err().find("The call's time is up"), std::string::npos) << s.err();
    }
}

/* A caller who stops reading: the host's writes wait, the time-out ends the call through the
 * normal shutdown, and the caller's message map is saved on the way out. */
TEST(SandboxCall, ACallerWhoTakesNoOutputIsDroppedAfterTheTimeOut)
{
    TempDir dir;
    dir.write("s.lua", "setuid('joe')\n"
                       "print(gotomarea('area', 'shared'))\n"
                       "for i = 1, 1e6 do printf('%s\\n', string.rep('x', 1000)) end\n"
                       "print('not reached')\n");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    setenv("TANDEMOOR_OUTPUT_SECONDS", "1", 1);
    RunResult r = RunProgram(TANDEMOOR_BIN, {"-d", "-handle", std::to_string(sv[1]), "s.lua"}, "",
                             dir.path(), 60000);
    unsetenv("TANDEMOOR_OUTPUT_SECONDS");
    close(sv[0]);
    close(sv[1]);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.find("not reached"), std::string::npos);
    EXPECT_NE(r.err.find("Error writing to com port!"), std::string::npos) << r.err.substr(0, 500);
    EXPECT_NE(r.err.find("Debug: Exiting Tandemoor"), std::string::npos) << r.err.substr(0, 500);
    EXPECT_TRUE(dir.exists("msgmap/joe")) << r.err.substr(0, 500);
}

} // namespace
