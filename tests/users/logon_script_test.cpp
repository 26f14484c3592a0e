/* Passwords and log-on through real scripts run by the built tandemoor: what a door can do
 * with them (nothing), the brake on guessing across calls from one address, and a caller who
 * hangs up while a try waits its turn. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script.h"

using Lines = std::vector<std::string>;

// Ann is made by the outer script, which may set and read passwords, and the door then tries the
// same calls through runsafe. The door counts results with select('#', ...), so a call that gives
// nothing back shows as 0 and can't be mistaken for one that returned false or an error code. The
// six zeros stand for setpassword, checkpassword, newuser, logonwait, clearlogons and run, in that
// order. The two empty fields before Ann are passhash in both spellings.
TEST(LogonScripts, ADoorCanNeitherReadNorSetNorTryAPassword)
{
    TempDir dir;
    dir.write("doors/door.lua",
              "local t = {getuservar('passhash'), getuservar('PASSHASH'), getuservar('name')}\n"
              "local n = function(...) return select('#', ...) end\n"
              "t[#t + 1] = n(setpassword('mine'))\n"
              "t[#t + 1] = n(checkpassword('pw-of-ann', 'Ann'))\n"
              "t[#t + 1] = n(newuser('Zed'))\n"
              "t[#t + 1] = n(logonwait('Ann'))\n"
              "t[#t + 1] = n(clearlogons(''))\n"
              "t[#t + 1] = n(run('touch', 'RAN'))\n"
              "t[#t + 1] = checkname('NEW')\n"
              "print('=' .. table.concat(t, '|'))\n");
    ScriptRun r = RunScript(dir,
        "inituser()\n"
        "setuservar('name', 'Ann')\n"
        "out(setpassword('pw-of-ann'), newuser('Ann'))\n"
        "out(getuservar('passhash'):sub(1, 10))\n"
        "runsafe('doors/door.lua', 'doors')\n"
        "out(checkpassword('pw-of-ann', 'Ann'), checkpassword('pw-of-ann', 'Bob'))\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"0 0", "$argon2id$",
                              "||Ann|0|0|0|0|0|0|NEW is the word for registering; choose another name.",
                              "1 0"}));
    // A refusal must leave no trace on disk either. The file RAN is looked for in both folders
    // because a command could have run in the door's folder or in the script's.
    EXPECT_FALSE(dir.exists("users/Zed"));
    EXPECT_FALSE(dir.exists("doors/RAN"));
    EXPECT_FALSE(dir.exists("RAN"));
}

TEST(LogonScripts, RegisteringATakenNameInAnyCaseIsRefused)
{
    TempDir dir;
    ScriptRun r = RunScript(dir,
        "inituser() setuservar('name', 'Bob') setpassword('one')\n"
        "out(newuser('Bob'))\n"
        "inituser() setuservar('name', 'BOB') setpassword('two')\n"
        "out(newuser('BOB'), newuser('bob'), checkname('Bob'), checkname('Carl.NEW'))\n"
        "out(loaduser('bob'), getuservar('name'), checkpassword('one', 'bOb'))\n");
    EXPECT_EQ(r.code, 0) << r.err;
    // checkname tests only the form of a name, so it has no complaint about the taken Bob and
    // leaves the empty field between the two blanks; newuser is what reports 1 for taken. The last
    // line shows that the first record survived, with its spelling and the password 'one'.
    EXPECT_EQ(r.lines, (Lines{"0", "1 1  A name cannot end in .new or .bak.", "0 Bob 1"}));
}

/* Three calls from one address each type a wrong password; the fourth is told to wait, and
 * the table names the address and the name. Another name from that address waits as well. */
TEST(LogonScripts, WrongPasswordsAreSlowedAcrossCallsFromOneAddress)
{
    TempDir dir;
    dir.write("users/Ann", "name             Ann\r\n");
    dir.write("s.lua",
              "loaduser('Ann')\n"
              "printf('wait %d\\n', logonwait('Ann'))\n"
              "printf('other %d\\n', logonwait('Somebody'))\n"
              "printf('answer %d\\n', checkpassword('guess', 'Ann'))\n");
    // Each call is a new process; only the files in dir carry the count from one to the next.
    for (int call = 1; call <= 4; call++) {
        SessionOptions o;
        o.line = LineKind::Socket;
        o.cwd = dir.path();
        o.env = {"TANDEMOOR_ADDRESS=198.51.100.7"};
        Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, o);
        if (call < 4) {
            ASSERT_TRUE(s.waitFor("answer 0\r\n", 20000)) << call << s.screen();
            EXPECT_EQ(s.wait(), 0);
            continue;
        }
        ASSERT_TRUE(s.waitFor("wait ")) << s.screen();
        s.settle();
        // The screen is copied once it is quiet, so that both numbers have arrived in full before
        // they are parsed.
        std::string shown = s.screen();
        int wait = atoi(shown.c_str() + shown.find("wait ") + 5);
        int other = atoi(shown.c_str() + shown.find("other ") + 6);
        // The fourth try is due 5 seconds after the third, and starting a new process uses up part
        // of that, hence a range rather than exactly 5.
        EXPECT_GE(wait, 1) << shown;
        EXPECT_LE(wait, 5) << shown;
        EXPECT_GE(other, 1) << "the address is slowed for every name: " << shown;
        ASSERT_TRUE(s.waitFor("answer 0\r\n", 30000)) << s.screen();
        EXPECT_EQ(s.wait(), 0);
    }
    std::string table = dir.read("failed-logons");
    // Four calls give 4, though each also asked logonwait twice: asking for the wait does not
    // count as a try.
    EXPECT_NE(table.find("address 4 "), std::string::npos) << table;
    EXPECT_NE(table.find(" 198.51.100.7\r\n"), std::string::npos) << table;
    EXPECT_NE(table.find("name 4 "), std::string::npos) << table;
}

TEST(LogonScripts, AHangUpWhileATryWaitsEndsTheCall)
{
    TempDir dir;
    /* The address has failed often: its next try is minutes away. */
    long long later = (long long)time(nullptr) + 280;
    // A row holds the kind, the number of tries, the time the next one is due and the key.
    dir.write("failed-logons", "address 9 " + std::to_string(later) + " 203.0.113.5\r\n");
    dir.write("s.lua", "printf('asking\\n')\nprintf('answer %d\\n', checkpassword('x', 'Ann'))\n");
    SessionOptions o;
    o.line = LineKind::Socket;
    o.cwd = dir.path();
    o.env = {"TANDEMOOR_ADDRESS=203.0.113.5"};
    Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, o);
    // The script prints this just before checkpassword, so the hang-up comes at or during the
    // wait.
    ASSERT_TRUE(s.waitFor("asking\r\n"));
    s.hangup();
    EXPECT_EQ(s.wait(20000), 0) << "the host ends soon after the hang-up, not after the wait";
    EXPECT_EQ(s.screen().find("answer"), std::string::npos);
    // The count went from 9 to 10 although no answer was given, so hanging up early can't be used
    // to get tries for nothing.
    EXPECT_NE(dir.read("failed-logons").find("address 10 "), std::string::npos)
        << "the try still counts";
}
