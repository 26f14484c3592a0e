/* The utility built-ins through real scripts run by the built tandemoor: text files and
 * arrays, tokens, commands, sorting, times, the environment, safe runs and their folder, and
 * system with the caller's line handed to the child (the editor among them). */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "script.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

/* ==== Text files and arrays ==== */

/* A script that runs out of memory is told where: the line it was running (line 0 is what an
 * unreadable file gets). */
TEST(UtilityFiles, AMemoryErrorNamesTheLineItCameFrom)
{
    TempDir dir;
    // Each row needs over 1000 bytes, so 20 MB are used up after at most about 21,000 of the 1e9
    // rounds. The memory is asked for in the script's third line, so that is the line the log has
    // to name.
    dir.write("m.lua", "local t = {}\n"
                       "for i = 1, 1e9 do\n"
                       "  t[i] = string.rep('x', 1000) .. i\n"
                       "end\n");
    // The setting stands before exec, so it reaches the host and leaves this test process's
    // environment alone. exec puts the host in the shell's place, so r.code is the host's own exit
    // code.
    RunResult r = RunProgram("/bin/sh", {"-c", "TANDEMOOR_MEMORY_MB=20 exec " + std::string(TANDEMOOR_BIN) + " m.lua"}, "",
                             dir.path(), 60000);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(dir.read("zelerr.log").find(" m.lua, line 3 - not enough memory"), std::string::npos) << dir.read("zelerr.log");
}

/* A disk that fills up (here a file-size limit of 512 bytes) takes an appended text whole or
 * not at all: the log keeps whole lines, and each line that did not fit is reported. */
TEST(UtilityFiles, AppendsAreWholeLinesOrNoneWhenTheDiskIsFull)
{
    TempDir dir;
    dir.write("s.lua", "for i = 1, 40 do fappend('calls.log', string.format('call %02d of the day, a line of 30\\n', i)) end\n"
                       "print('errno ' .. errno)\n");
    // The limit set by ulimit survives exec and so binds the host. A write past it raises SIGXFSZ,
    // which kills a process by default; the exit code 0 and the "File too large" message below
    // show that the host gets an ordinary write error instead.
    RunResult r = RunProgram("/bin/sh", {"-c", "ulimit -f 1 && exec " + std::string(TANDEMOOR_BIN) + " s.lua"}, "",
                             dir.path(), 60000);
    EXPECT_EQ(r.code, 0) << r.err;
    // The script sees -2, the same value a missing file gives in StringsInAndOut, and not the
    // system's own number for a file that is too large.
    EXPECT_NE(r.out.find("errno -2"), std::string::npos) << r.out;
    std::string log = dir.read("calls.log");
    const std::string line = "call 01 of the day, a line of 30\r\n";
    ASSERT_EQ(log.size() % line.size(), 0u) << log;
    EXPECT_EQ(log.size() / line.size(), 512 / line.size()) << log;
    EXPECT_EQ(log.substr(log.size() - line.size()), "call 15 of the day, a line of 30\r\n"); // 15 lines of 34 bytes fit
    EXPECT_NE(r.err.find("Can't write 'calls.log'. File too large\n"), std::string::npos) << r.err;
}

TEST(UtilityFiles, StringsInAndOut)
{
    // The script's n() gives the number of values a call returned, so n(savestring(...)) being 0
    // means no value at all, not nil or an empty text. Some texts are read back by the script,
    // others from the disk by dir.read, because loading turns \r\n into \n and would hide which
    // line ends were written.
    TempDir dir;
    dir.write("long.txt", std::string(3000, 'l') + "\r\nend");
    dir.write("kept.txt", "old text");
    // Writing a file below kept.txt.new makes that name a folder with something in it. The save
    // goes through a new file of this name, so it fails with 21 (EISDIR) before kept.txt is
    // touched.
    dir.write("kept.txt.new/blocker", ""); /* the new file cannot be made */
    ScriptRun r = RunScript(dir,
        "out(n(savestring('hello\\nworld', 'plain.txt')), loadstring('plain.txt'):gsub('\\n', '|'))\n"
        "savestring('line one\\rline two', 'msg.txt', 0)\n"
        "savestring('', 'plain.txt')\n"
        "out(fexists('plain.txt'), #loadstring('long.txt'))\n"
        "out('[' .. loadstring('missing.txt') .. ']', errno)\n"
        "fappend('log.txt', 'one\\n') fappend('log.txt', 'two')\n"
        "out(n(fappend('nowhere/log.txt', 'x')), errno)\n"
        "fprepend('log.txt', 'zero\\n')\n"
        "savestring('new text', 'kept.txt')\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // The 1 after "hello|world" is gsub's second result, its count of replacements. 3004 is 3000
    // letters, one \n for the \r\n in the file, and "end".
    EXPECT_EQ(r.lines, (Lines{"0 hello|world 1", "0 3004", "[] -2", "0 -2"}));
    EXPECT_EQ(dir.read("msg.txt"), "line one\r\nline two\r\n") << "message mode, whatever the mode's value";
    EXPECT_FALSE(dir.exists("plain.txt")) << "an empty text deletes the file";
    // Appending adds no line end of its own: "two" was given without one and stays so, while each
    // \n that was given is on the disk as \r\n.
    EXPECT_EQ(dir.read("log.txt"), "zero\r\none\r\ntwo");
    EXPECT_EQ(dir.read("kept.txt"), "old text") << "a failed save keeps the old file";
    EXPECT_NE(r.err.find(">> Error: Can't create kept.txt! (21) (mystring:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Can't open 'nowhere/log.txt'. No such file or directory\n"),
              std::string::npos) << r.err;
}

TEST(UtilityFiles, ArraysRoundTripAndCounts)
{
    // t starts with five elements and three.txt has three lines, so #t being 3 shows that loading
    // also removes old elements. A loaded line keeps its \n, and the last one has none if the file
    // ends without it; that is why copy.txt comes out equal to three.txt.
    TempDir dir;
    dir.write("three.txt", "a\r\nb\r\nc");
    dir.write("empty.txt", "");
    ScriptRun r = RunScript(dir,
        "local t = {'x', 'y', 'z', 'w', 'v'}\n"
        "out(loadarray('three.txt', t), #t, t[1] == 'a\\n', t[3])\n"
        "savearray(t, 'copy.txt')\n"
        "local five = {'1\\n', '2\\n', '3\\n', '4\\n', '5\\n'}\n"
        "savearray(five, 'two.txt', 2) savearray(five, 'all.txt', 9)\n"
        "local keep = {'k'}\n"
        "out(loadarray('missing.txt', keep), keep[1], errno)\n"
        "out(loadarray('empty.txt', keep), #keep)\n"
        "out(n(savearray({}, 'none.txt')), n(savearray({'x'}, 'nowhere/x.txt')))\n"
        "out(n(savearray({'a', {}, 'c'}, 'holes.txt')))\n"
        "local one = {'only'} out(loadarray('all.txt', one), #one, one[5])\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // A missing file and an empty one both return 0 but differ in the array: the missing one
    // leaves 'k' in place and sets errno, the empty one clears the array.
    EXPECT_EQ(r.lines, (Lines{"3 3 true c", "0 k -2", "0 0", "0 0", "0", "5 5 5"}))
        << "an array with fewer elements than the file has lines grows";
    EXPECT_EQ(dir.read("copy.txt"), "a\r\nb\r\nc");
    EXPECT_EQ(dir.read("two.txt"), "1\r\n2\r\n");
    // The count 9 is more than the five elements there are, so it writes just those five; the
    // count 2 above cuts the array short.
    EXPECT_EQ(dir.read("all.txt"), "1\r\n2\r\n3\r\n4\r\n5\r\n");
    EXPECT_FALSE(dir.exists("none.txt"));
    // Element 1 is a text and could have been written, but the bad element 2 means that no file is
    // left behind, not even a partial one.
    EXPECT_FALSE(dir.exists("holes.txt"));
    for (const char* e : {">> Error: No elements in array! (0) (zelmain:",
                          ">> Error: Can't open 'nowhere/x.txt'. No such file or directory (2) (zelmain:",
                          ">> Error: Element 2 of the array is no text! (2) (zelmain:"})
        EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
}

/* ==== Texts ==== */

TEST(UtilityTexts, TokensCommandsSortingCase)
{
    TempDir dir;
    ScriptRun r = RunScript(dir,
        "out(tokstr('a;b;c', 2), '[' .. tokstr('a;b;c', 4) .. ']', tokstr('a b,,c', 3, ' ,'),\n"
        "    '[' .. tokstr('', 1) .. ']')\n"
        "out(parsecmnd('r m', {'read mail', 'reply', 'goodbye'}), n(parsecmnd('r m', {'goodbye'})))\n"
        "local t = {'apple', 'Zebra', '\\130t\\130', 'b', 'Apple', 'app'}\n"
        "out(n(sort(t)), table.concat(t, ' '))\n"
        "local mixed = {'b', {}, 'a'}\n"
        "out(n(sort(mixed)), mixed[1], type(mixed[2]), mixed[3])\n"
        "local nums = {10, 9, 'a'} sort(nums) out(table.concat(nums, ' '))\n"
        "out(toupper(97), toupper(0x84), toupper(300), toupper(-1))\n"
        "out(#getenv('PATH') > 0, n(getenv('TANDEMOOR_NOT_SET_ANYWHERE')))\n"
        "local ok = true for i = 1, 200 do local v = random() ok = ok and v >= 0 and v <= 999 end\n"
        "out(ok)\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // 'a b,,c' has c as its third token, so separators in a row count as one. The sort goes by
    // unsigned bytes: capitals first, "app" before "apple", \x82 last; numbers are compared as
    // text, which puts 10 before 9. A refused sort leaves the mixed array in its old order.
    // toupper knows the DOS character set (0x84 becomes 0x8E, 142) and gives 0 for a value that is
    // no byte.
    EXPECT_EQ(r.lines, (Lines{"b [] c []", "0,1, 0", "0 Apple Zebra app apple b \x82t\x82",
                              "0 b table a", "10 9 a", "65 142 0 0", "true 0", "true"}));
    EXPECT_NE(r.err.find(">> Error: Element 2 of the array is no text! (2) (zelmain:"),
              std::string::npos) << r.err;
}

/* ==== Times ==== */

TEST(UtilityTimes, ConversionsBothWays)
{
    TempDir dir;
    // Noon is chosen for sunday so that adding 86400 seconds lands on Monday even where the clocks
    // change by an hour. The last check allows one second because the clock may tick between the
    // two calls of nowtime.
    ScriptRun r = RunScript(dir,
        "local t = str2time('1995-10-03,14:05:09')\n"
        "out(time2str(t), str2time('1995/10/03 14.05.09') == t, str2time('1995-10-03, 14:05:09') == t)\n"
        "out(str2time('1995-10-03'), str2time('nonsense'), str2time(''), str2time('2100-01-01,00:00:00'))\n"
        "out(time2str(0), time2str(-5))\n"
        "local sunday = str2time('1995-10-01,12:00:00')\n"
        "out(timepart(sunday, 'WDay'), timepart(sunday + 86400, 'wday'), timepart(t, 'year'),\n"
        "    timepart(t, 'month'), timepart(t, 'day'), timepart(t, 'hour'), timepart(t, 'minute'),\n"
        "    timepart(t, 'second'))\n"
        "out(timepart(0, 'year'), n(timepart(t, 'week')))\n"
        "out(math.abs(nowtime() - str2time(time2str(nowtime()))) <= 1)\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // 0 is the null time: a text without a time of day, one that cannot be read and a year out of
    // range all give it, and timepart answers 0 for it. The week starts on Monday as 0, so Sunday
    // is 6. Names of parts may be in either case.
    EXPECT_EQ(r.lines, (Lines{"1995-10-03,14:05:09 true true", "0 0 0 0", "<null time> <null time>",
                              "6 0 1995 10 3 14 5 9", "0 0", "true"}));
    // The whole error output is compared, so it also shows that the unreadable dates above are
    // turned down without a message.
    EXPECT_EQ(r.err, "\nUnknown time part: 'week'.\n");
}

/* ==== Safe runs ==== */

struct SafeDoor {
    TempDir dir;
    ScriptRun run(const std::string& door, const std::string& folder)
    {
        // A door does not see the outer script's globals, so it needs its own out and n.
        // table.pack keeps the count in t.n, so nil values at the end are not lost, and tostring
        // is needed because table.concat accepts only strings and numbers. The door text follows
        // on the line after n. The folder is put between single quotes as it is, so it must hold
        // neither a quote nor a backslash.
        dir.write("door.lua", "local function out(...)\n"
                              "  local t = table.pack(...)\n"
                              "  for i = 1, t.n do t[i] = tostring(t[i]) end\n"
                              "  print('=' .. table.concat(t, ' '))\n"
                              "end\n"
                              "local function n(...) return select('#', ...) end\n" + door);
        return RunScript(dir, "runsafe('door.lua', '" + folder + "')\n");
    }
};

TEST(UtilitySafeMode, FileNamesStayInTheSafeFolder)
{
    SafeDoor d;
    // Files of the same name have different contents inside and outside the folder, so the text
    // that comes back tells which one was opened.
    d.dir.write("safe/c.txt", "in safe");
    d.dir.write("safe/x.txt", "x in safe");
    d.dir.write("c.txt", "outside");
    d.dir.write("a/b/c.txt", "outside too");
    d.dir.write("safe/lines.txt", "1\r\n2\r\n");
    ScriptRun r = d.run(
        "out(loadstring('a\\\\b\\\\c.txt'), loadstring('a/b/c.txt'), loadstring('c:x.txt'))\n"
        "out('[' .. loadstring('../../etc/passwd') .. ']', '[' .. loadstring('x\\\\../../c.txt') .. ']')\n"
        "savestring('saved', '../../new.txt')\n"
        "local t = {} out(loadarray('../lines.txt', t), t[2])\n"
        "savearray(t, 'up\\\\copy.txt')\n"
        "out(fexists('c.txt'), fexists('safe/c.txt'), fexists('x.txt'))\n"
        "out(n(system('touch ran')), n(fappend('c.txt', 'x')), n(fprepend('c.txt', 'x')))\n",
        "safe");
    ASSERT_EQ(r.code, 0) << r.err;
    // Only the part after the last slash, backslash or colon is used, and it is looked up in the
    // safe folder: 'a\b\c.txt' and 'a/b/c.txt' both read safe/c.txt. '../../etc/passwd' becomes
    // safe/passwd, which is not there, hence the empty text. system, fappend and fprepend return
    // no value in a safe run.
    EXPECT_EQ(r.lines, (Lines{"in safe in safe x in safe", "[] [in safe]", "2 2", "1 1 0", "0 0 0"}));
    EXPECT_EQ(d.dir.read("safe/new.txt"), "saved");
    EXPECT_EQ(d.dir.read("safe/copy.txt"), "1\r\n2\r\n");
    EXPECT_FALSE(d.dir.exists("new.txt"));
    EXPECT_FALSE(d.dir.exists("ran"));
    EXPECT_EQ(d.dir.read("c.txt"), "outside");
}

TEST(UtilitySafeMode, EmptyFolderIsTheCurrentOneNeverTheRoot)
{
    SafeDoor d;
    // An empty folder simply joined with "/" and the name would point into the root. The process
    // number keeps the name apart from files already there, so the check of the root below means
    // something.
    std::string name = "tandemoor-safe-" + std::to_string(getpid()) + ".txt";
    d.dir.write("c.txt", "current folder");
    ScriptRun r = d.run("out(loadstring('sub/c.txt'))\n"
                        "savestring('here', 'x/" + name + "')\n", "");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"current folder"}));
    EXPECT_EQ(d.dir.read(name), "here");
    EXPECT_FALSE(fs::exists("/" + name));
}

TEST(UtilitySafeMode, LinksOutOfTheFolderAreNotFollowed)
{
    SafeDoor d;
    d.dir.write("secret.txt", "secret");
    d.dir.write("safe/c.txt", "inside");
    fs::create_symlink(d.dir.file("secret.txt"), d.dir.file("safe/link.txt"));
    fs::create_symlink(d.dir.path(), d.dir.file("safe/up"));
    // The target does not exist, so a save that followed this link would create created.txt
    // outside the folder.
    fs::create_symlink(d.dir.file("created.txt"), d.dir.file("safe/dangling.txt"));
    // This relative link ends inside the folder and is followed: what counts is where a link
    // leads, not that it is one.
    fs::create_symlink("c.txt", d.dir.file("safe/alias.txt"));
    ScriptRun r = d.run("out(n(loadstring('link.txt')), n(loadstring('x\\\\up/secret.txt')))\n"
                        "savestring('written', 'dangling.txt')\n"
                        "local t = {} out(n(loadarray('link.txt', t)), #t)\n"
                        "savearray({'x'}, 'link.txt')\n"
                        "out(loadstring('alias.txt'))\n",
                        "safe");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"0 0", "0 0", "inside"}));
    EXPECT_FALSE(d.dir.exists("created.txt"));
    EXPECT_EQ(d.dir.read("secret.txt"), "secret");
    EXPECT_NE(r.err.find(">> Error: 'link.txt' lies outside the safe folder! (0) (zelmain:"),
              std::string::npos) << r.err;
}

/* ==== system ==== */

TEST(UtilitySystem, ExitStatusLocally)
{
    TempDir dir;
    ScriptRun r = RunScript(dir, "out(system('exit 3'), system('echo child >out.txt'),\n"
                                 "    system('kill -TERM $$'))\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // 143 is 128 plus 15, the number of SIGTERM: a child ended by a signal is reported the way a
    // shell does it.
    EXPECT_EQ(r.lines, (Lines{"3 0 143"}));
    EXPECT_EQ(dir.read("out.txt"), "child\n");
}

/* A child learns the call's clock and the largest message, which the editor needs to end in
 * time; a value the script's own environment had for them is replaced. */
TEST(UtilitySystem, TheChildGetsTheCallsClock)
{
    TempDir dir;
    // Set before the host starts, so the host inherits it; a 999 in env.txt would mean that the
    // old value had won.
    setenv("EDITOR_IDLE", "999", 1);
    ScriptRun r = RunScript(dir, "setusertime(300) settimeout(20)\n"
                                 "system('echo $EDITOR_TIMELEFT $EDITOR_IDLE $EDITOR_MESSAGE_MAX >env.txt')\n");
    unsetenv("EDITOR_IDLE");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string env = dir.read("env.txt");
    // A second may pass between setusertime and the start of the child, so 299 is as good as 300.
    EXPECT_TRUE(env == "300 20 65536\n" || env == "299 20 65536\n") << env;
}

SessionOptions Remote(const TempDir& dir)
{
    SessionOptions o;
    o.line = LineKind::Socket;
    o.cwd = dir.path();
    return o;
}

/* Waits (bounded) until the file exists. */
bool WaitForFile(const TempDir& dir, const std::string& name)
{
    // 1000 rounds of 20 ms are about 20 seconds; after that the test fails with a false result and
    // does not hang.
    for (int i = 0; i < 1000; i++) {
        if (dir.exists(name))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(UtilitySystem, ChildGetsTheCallersLine)
{
    TempDir dir;
    /* bash: the descriptor number may have two digits, which sh cannot redirect to. */
    dir.write("s.lua", "local r = system('bash -c \"printf \\'from the child\\' >&' .. sys_comhandle .. '; exit 7\"')\n"
                       "printf(' status %d\\n', r)\n"
                       "printf('%s\\n', getstring('line? '))\n");
    Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, Remote(dir));
    // The child writes straight to the descriptor, the host afterwards, so the joined text proves
    // both that the child had the line open and that the order was kept.
    ASSERT_TRUE(s.waitFor("from the child status 7\r\nline? ")) << s.screen() << s.err();
    s.type("back\r");
    ASSERT_TRUE(s.waitFor("back\r\n")) << s.screen();
    EXPECT_EQ(s.wait(), 0);
}

TEST(UtilitySystem, CallerGoneDuringTheChildEndsTheCallAtTheNextBuiltin)
{
    TempDir dir;
    // The child reports with "started" and then waits for "go", so the hang-up surely falls while
    // it runs. Its own bound, 1500 rounds of 0.02 seconds or about 30 seconds, lets it end even if
    // "go" never comes.
    dir.write("s.lua", "system('touch started; i=0; while [ ! -f go ] && [ $i -lt 1500 ]; do "
                       "sleep 0.02; i=$((i+1)); done')\n"
                       "lprintf('next\\n')\n"
                       "lprintf('never\\n')\n");
    Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, Remote(dir));
    ASSERT_TRUE(WaitForFile(dir, "started"));
    s.hangup();
    // This must come after the hang-up; otherwise the child could end first and the host would
    // meet a caller who is still there.
    dir.write("go", "");
    EXPECT_EQ(s.wait(20000), 0);
    /* A hang-up is an ordinary end: one line, no start-up message about the carrier. */
    EXPECT_EQ(s.out().find("No carrier"), std::string::npos) << s.out();
    // The first built-in after the child still puts out its text, and then the call ends, so the
    // second lprintf is not reached.
    EXPECT_NE(s.out().find("next\nThe caller hung up.\n"), std::string::npos) << s.out();
    EXPECT_EQ(s.out().find("never"), std::string::npos) << s.out();
}

TEST(UtilitySystem, EditorWritesTheMessageOnTheCallersLine)
{
    TempDir dir;
    dir.write("s.lua", std::string("local r = system(string.format('%s -handle %d msg.txt', '") +
                           QUILLET_BIN + "', sys_comhandle))\n"
                           "printf('\\nback %d\\n', r)\n"
                           "printf('[%s]\\n', getstring('more? '))\n"
                           "printf('key %d\\n', getchar())\n");
    Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, Remote(dir));
    ASSERT_TRUE(s.waitFor("<End>", 10000)) << s.screen();
    s.settle();
    s.type("Hello from the caller");
    s.type("\x1a"); /* save and quit */
    ASSERT_TRUE(s.waitFor("back 0\r\nmore? ", 10000)) << s.screen();
    EXPECT_EQ(dir.read("msg.txt"), "Hello from the caller\r\n");
    // A whole line and then a single key are read after the editor has ended, so both ways of
    // input must work again on the line it had used.
    s.type("typed after\r");
    ASSERT_TRUE(s.waitFor("[typed after]\r\n")) << s.since();
    s.type("k");
    ASSERT_TRUE(s.waitFor("key 107\r\n")) << s.since();
    EXPECT_EQ(s.wait(), 0);
}

/* run hands each argument to the program as one word: a file name made to be a command in
 * the shell is only a name. */
TEST(UtilityRun, ArgumentsAreWordsNoShellReadsThem)
{
    TempDir dir;
    // The name is valid for a file as it has no slash, yet a shell would run its $( ) part and the
    // command after the semicolon; ${IFS} stands for the blank there. Going through list.txt
    // spares quoting it in the script.
    const std::string name = "x$(touch${IFS}DL_PWNED).txt; touch PWNED2 'q\"";
    dir.write("list.txt", name + "\n");
    ScriptRun r = RunScript(dir,
        "local name = loadstring('list.txt'):gsub('\\n$', '')\n"
        "out(run('touch', name), run('sh', '-c', 'exit $1', 'sh', 7), run('sh', '-c', 'kill -TERM $$'))\n"
        "out(run('no-such-program-here', 'x'), run('./missing'))\n"
        "out(run('sh', '-c', 'printf \"%s|\" \"$@\" >args.txt', 'sh', 'a b', '', 42, -1))\n");
    EXPECT_EQ(r.code, 0) << r.err;
    // 127 is what a shell gives for a command it cannot find; here run itself returns it, with a
    // message, when the program cannot be started.
    EXPECT_EQ(r.lines, (Lines{"0 7 143", "127 127", "0"}));
    EXPECT_TRUE(dir.exists(name)) << "the file of that very name";
    EXPECT_FALSE(dir.exists("DL_PWNED"));
    EXPECT_FALSE(dir.exists("PWNED2"));
    // The shell's printf repeats its format for each argument, so every bar closes one word: the
    // blank in 'a b' splits nothing, the empty text is still a word, and numbers arrive as decimal
    // text.
    EXPECT_EQ(dir.read("args.txt"), "a b||42|-1|");
    EXPECT_EQ(r.err, "Can't run 'no-such-program-here'. No such file or directory\n"
                     "Can't run './missing'. No such file or directory\n");
}

TEST(UtilityRun, ChildGetsTheCallersLine)
{
    TempDir dir;
    // The descriptor goes in as $1, since the word after the command text becomes $0. bash is used
    // here too because the number may have two digits.
    dir.write("s.lua", "local r = run('bash', '-c', 'printf \"from the child\" >&$1; exit 7', 'bash', sys_comhandle)\n"
                       "printf(' status %d\\n', r)\n"
                       "printf('%s\\n', getstring('line? '))\n");
    Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, Remote(dir));
    ASSERT_TRUE(s.waitFor("from the child status 7\r\nline? ")) << s.screen() << s.err();
    s.type("back\r");
    ASSERT_TRUE(s.waitFor("back\r\n")) << s.screen();
    EXPECT_EQ(s.wait(), 0);
}

TEST(UtilitySystem, ConsoleIsOrdinaryForTheChildAndRawAgainAfter)
{
    TempDir dir;
    dir.write("s.lua", "system('stty -a > modes.txt')\n"
                       "printf('key? ')\n"
                       "printf('got %d\\n', getchar())\n");
    SessionOptions o;
    o.line = LineKind::Pty;
    o.cwd = dir.path();
    Session s(TANDEMOOR_BIN, {"s.lua"}, o);
    // The prompt comes after system has returned, so modes.txt is complete when it is read.
    ASSERT_TRUE(s.waitFor("key? ")) << s.screen();
    std::string modes = dir.read("modes.txt");
    // stty writes a mode that is off with a minus, as in -icanon, so the leading blank is part of
    // the check. The blank after echo also keeps out echoe and echok.
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    s.type("z"); /* one key, no line end: only a raw console passes it on */
    ASSERT_TRUE(s.waitFor("got 122")) << s.screen();
    EXPECT_EQ(s.wait(), 0);
}

} // namespace
