/* User records through real scripts run by the built tandemoor in local mode: the built-ins
 * inituser, loaduser, saveuser, getuservar, setuservar, setuid and getuid, with the files they
 * leave in users/ and their behaviour inside runsafe. */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "script.h"

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// Drives the user built-ins from short Lua scripts, each test in its own temporary folder, and
// checks three things: the lines the script prints, the text on standard error, and the bytes left
// on disk. A refused call gives -1 or leaves the state alone, and the script still ends with code
// 0, so failures show in the printed results. Scripts work on one current variable table: inituser
// or a successful loaduser makes it ready, setuservar changes it, saveuser writes it out. The last
// test instead starts two host processes that save the same record while the test itself reads it.
TEST(UserScripts, SavedRecordIsByteExact)
{
    TempDir dir;
    ScriptRun r = RunScript(dir,
        "out(n(inituser()))\n"
        "out(setuservar('age', '42'))\n"
        "out(setuservar('City', 'Lund'))\n"
        "out(setuservar('CITY', 'Malmo '))\n"   /* same variable, first spelling kept */
        "out(setuservar('  nick', '   Zed'))\n" /* leading blanks dropped */
        "out(getuservar('city'), getuservar('NICK'), '[' .. getuservar('  nick') .. ']')\n"
        "out(saveuser('Joe Caller'))\n");
    EXPECT_EQ(r.code, 0) << r.err;
    // The doubled blank after Malmo is the value's own trailing blank plus the separator. The last
    // lookup is empty because getuservar does not trim its name, although setuservar stored the
    // variable as nick.
    EXPECT_EQ(r.lines, (Lines{"0", "0", "0", "0", "0", "Malmo  Zed []", "0"}));
    // The name is padded to 16 columns, then comes one blank, the value and CRLF: age is 3 + 13
    // blanks + 1, so values start at column 18.
    std::string want = "age" + std::string(13, ' ') + " 42\r\n" +
                       "City" + std::string(12, ' ') + " Malmo \r\n" +
                       "nick" + std::string(12, ' ') + " Zed\r\n";
    EXPECT_EQ(dir.read("users/Joe Caller"), want) << "the users folder is created on a fresh BBS";
    EXPECT_FALSE(dir.exists("users/Joe Caller.new"));
}

TEST(UserScripts, LimitsAndTheirMessages)
{
    TempDir dir;
    // Both sit exactly on the limits, 16 characters for a name and 64 for a value; the script adds
    // one character to go over.
    std::string n16 = "abcdefghijklmnop", v64(64, 'v');
    ScriptRun r = RunScript(dir,
        "inituser()\n"
        "out(setuservar('" + n16 + "', '" + v64 + "'))\n"
        "out(setuservar('" + n16 + "q', 'x'))\n"
        "out(setuservar('short', '" + v64 + "w'))\n"
        "out(setuservar('" + n16 + "', '" + v64 + "w'))\n"  /* existing: value still checked */
        "out(#getuservar('" + n16 + "'))\n"
        "out(saveuser('lim'))\n");
    EXPECT_EQ(r.code, 0) << r.err;
    // The 64 shows that the refused 65-character value did not cut or replace the one already
    // stored.
    EXPECT_EQ(r.lines, (Lines{"0", "-1", "-1", "-1", "64", "0"}));
    EXPECT_EQ(r.err, "Identifier '" + n16 + "q' is too long!\n"
                     "'" + v64 + "w' does not fit in a user variable!\n"
                     "'" + v64 + "w' does not fit in a user variable!\n");
    // A 16-character name needs no padding, so only the separating blank stands between name and
    // value.
    EXPECT_EQ(dir.read("users/lim"), n16 + " " + v64 + "\r\n");
}

TEST(UserScripts, FiftyVariables)
{
    TempDir dir;
    // The loop passes i as a number, which setuservar takes as a value. Once v1 to v50 fill the
    // table, V50 can still be changed because it matches v50, while v51 needs a new slot.
    ScriptRun r = RunScript(dir,
        "inituser()\n"
        "local bad = 0\n"
        "for i = 1, 50 do if setuservar('v' .. i, i) ~= 0 then bad = bad + 1 end end\n"
        "out(bad)\n"
        "out(setuservar('V50', 'again'), getuservar('v50'))\n"
        "out(setuservar('v51', 'x'))\n"
        "out(setuservar('a_name_far_too_long', 'x'))\n"
        "out(saveuser('fifty'))\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"0", "0 again", "-1", "-1", "0"}));
    // This message has no line end, so the two run together. The second is for the 19-character
    // name: a full table is reported before the name's length is looked at.
    EXPECT_EQ(r.err, "Out of variable space!Out of variable space!");
    std::string rec = dir.read("users/fifty");
    size_t lines = 0;
    // Each variable ends in one line feed, so counting them counts the saved variables.
    for (char c : rec)
        lines += c == '\n';
    EXPECT_EQ(lines, 50u);
    // The last line is 24 bytes: 3 for the name, 13 blanks, 6 for the separator and again, 2 for
    // CRLF. The changed value stays in the variable's old place.
    EXPECT_EQ(rec.substr(rec.size() - 24), "v50" + std::string(13, ' ') + " again\r\n");
}

TEST(UserScripts, BeforeInitialization)
{
    TempDir dir;
    ScriptRun r = RunScript(dir,
        "out('[' .. getuservar('x') .. ']')\n"  /* works before inituser */
        "out(setuservar('x', '1'))\n"
        "out('[' .. getuid() .. ']')\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"[]", "-1", "[]"}));
    // Only the start of the message is compared, since more text follows the opening of the
    // bracket.
    EXPECT_NE(r.err.find(">> Error: User not initialized! (0) (user:"), std::string::npos) << r.err;
}

TEST(UserScripts, LoadingSkipsCommentsAndKeepsTableOnMissingFile)
{
    TempDir dir;
    // Lines starting with #, a digit or a blank are skipped, as is the empty one. The last two
    // test a name without a value and a line ended by LF alone.
    dir.write("users/joe",
              "# written by hand\r\n"
              "2nd line starts with a digit\r\n"
              "  indented comment\r\n"
              "\r\n"
              "name             Joe\r\n"
              "member\r\n"
              "lf_only   yes  \n");
    ScriptRun r = RunScript(dir,
        "inituser() setuservar('old', 'kept')\n"
        "out(loaduser('ghost'))\n"
        "out(getuservar('old'))\n"
        "out(loaduser('joe'))\n"
        "out('[' .. getuservar('old') .. ']', getuservar('name'),\n"
        "    '[' .. getuservar('member') .. ']', '[' .. getuservar('lf_only') .. ']',\n"
        "    '[' .. getuservar('#') .. getuservar('2nd') .. getuservar('indented') .. ']')\n"
        "out(setuservar('after', 'load'))\n"  /* a loaded table is initialized */
        "out(saveuser('joe'))\n");
    EXPECT_EQ(r.code, 0) << r.err;
    // The failed load leaves old in place, but the successful one replaces the whole table, so old
    // is then gone. The blanks after yes belong to the value.
    EXPECT_EQ(r.lines, (Lines{"-1", "kept", "0", "[] Joe [] [yes  ] []", "0", "0"}));
    EXPECT_EQ(r.err, "");
    // Saving rewrites the file in the standard form: skipped lines are dropped, columns are
    // aligned, LF becomes CRLF, and the variable set after loading goes last.
    EXPECT_EQ(dir.read("users/joe"), "name             Joe\r\n"
                                     "member           \r\n"
                                     "lf_only          yes  \r\n"
                                     "after            load\r\n");
}

TEST(UserScripts, NamesFindTheirRecordWhateverTheCase)
{
    TempDir dir;
    dir.write("users/Sysop", "level            255\r\n");
    // SYSOP and sysop must both reach the file Sysop, and newcaller must find the record just
    // saved as NewCaller.
    ScriptRun r = RunScript(dir,
        "out(loaduser('SYSOP'), getuservar('level'))\n"
        "setuservar('level', '10')\n"
        "out(saveuser('sysop'))\n"
        "inituser() setuservar('city', 'Lund')\n"
        "out(saveuser('NewCaller'))\n"
        "out(loaduser('newcaller'), getuservar('city'))\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"0 255", "0", "0", "0 Lund"}));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir.file("users")))
        files.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before the comparison; by
    // byte value the dot comes before the capitals.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (Lines{"..names", "NewCaller", "Sysop"}))
        << "one record per user, in its first spelling, and the index of their names";
    EXPECT_EQ(dir.read("users/Sysop"), "level            10\r\n");
}

TEST(UserScripts, DamagedUserFilesLoad)
{
    TempDir dir;
    std::string huge(6000, 'h');
    // Both the 6000-character value and the 3000-character name are over the limits. The short
    // line between them must still load, so an overlong line may not spill into the next or end
    // the load.
    dir.write("users/long", "big " + huge + "\r\nnext ok\r\n" + std::string(3000, 'n') + "\r\n");
    // The length 25 is given because building the string from the literal alone would stop at the
    // first NUL. In loading, a NUL ends its line's text: a has an empty value, and c has 2 without
    // the x.
    dir.write("users/nul", std::string("a\0b 1\r\nc 2\0\0x\r\n\0\0\0\r\nd 3\r\n", 25));
    dir.write("users/noend", "only one");
    ScriptRun r = RunScript(dir,
        "out(loaduser('long'), getuservar('next'), #getuservar('big'))\n"
        "out(loaduser('nul'), '[' .. getuservar('a') .. ']', getuservar('c'), getuservar('d'))\n"
        "out(loaduser('noend'), getuservar('only'))\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"0 ok 0", "0 [] 2 3", "0 one"}));
    EXPECT_NE(r.err.find("' does not fit in a user variable!\n"), std::string::npos);
    EXPECT_NE(r.err.find("Identifier 'nnnn"), std::string::npos);
}

TEST(UserScripts, PathLikeNamesAreRefused)
{
    TempDir dir;
    dir.write("secret", "pw 1\r\n");
    // The backslashes pass through C++ and then Lua, so the names tried are a\b and secret
    // followed by a NUL and x. The latter must be refused rather than cut to secret at the NUL.
    ScriptRun r = RunScript(dir,
        "inituser() setuservar('x', '1')\n"
        "for _, n in ipairs({'../secret', 'a/b', 'a\\\\b', 'c:secret', '..', '', '.',\n"
        "                      'secret\\0x'}) do\n"
        "  out(loaduser(n), saveuser(n))\n"
        "end\n"
        "out(getuservar('x'), '[' .. getuservar('pw') .. ']')\n");
    EXPECT_EQ(r.code, 0) << r.err;
    // Eight names give eight refused pairs. The last line shows that the table kept x and took
    // nothing from the file secret.
    EXPECT_EQ(r.lines, (Lines{"-1 -1", "-1 -1", "-1 -1", "-1 -1", "-1 -1", "-1 -1", "-1 -1",
                              "-1 -1", "1 []"}));
    EXPECT_NE(r.err.find(">> Error: Bad user name '../secret'! (0) (user:"), std::string::npos);
    EXPECT_EQ(dir.read("secret"), "pw 1\r\n");
    EXPECT_FALSE(dir.exists("users")) << "nothing was written";
    EXPECT_FALSE(dir.exists("secret.new"));
}

TEST(UserScripts, FailedSaveKeepsTheOldRecord)
{
    TempDir dir;
    dir.write("users/joe", "old 1\r\n");
    // A folder in the place of joe.new, which a save writes first, makes creating it fail before
    // the record is touched.
    fs::create_directories(dir.file("users/joe.new"));
    ScriptRun r = RunScript(dir, "inituser() setuservar('new', '2') out(saveuser('joe'))\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"-1"}));
    EXPECT_EQ(r.err, "Can't create 'joe'. Is a directory\n");
    EXPECT_EQ(dir.read("users/joe"), "old 1\r\n");
}

TEST(UserScripts, UserId)
{
    TempDir dir;
    ScriptRun r = RunScript(dir,
        "out('[' .. getuid() .. ']')\n"
        "out(n(setuid('1234')), getuid())\n"
        "out(n(setuid('')), getuid())\n"
        "out(n(setuid('../../x')), getuid())\n"
        "out(n(setuid(77)), getuid())\n");
    EXPECT_EQ(r.code, 0) << r.err;
    // An empty id and a path-like one both leave 1234 in force; the number 77 is accepted and
    // reads back as text.
    EXPECT_EQ(r.lines, (Lines{"[]", "0 1234", "0 1234", "0 1234", "0 77"}));
    EXPECT_NE(r.err.find(">> Error: Bad user id '../../x'! (0) (message:"), std::string::npos);
}

TEST(UserScripts, SafeModeLeavesUserStateAlone)
{
    TempDir dir;
    fs::create_directories(dir.file("box"));
    dir.write("users/joe", "name Joe\r\n");
    // The prelude is put in front here because this file is written directly and its code uses the
    // same helpers as the main script.
    dir.write("safe.lua", std::string(kScriptPrelude) +
        "out(n(inituser()), n(loaduser('joe')), n(saveuser('evil')),\n"
        "    n(setuservar('name', 'Evil')), n(setuid('evil')))\n"
        "out(getuid(), getuservar('name'))\n");
    ScriptRun r = RunScript(dir,
        "inituser() setuservar('name', 'Ann') setuid('7')\n"
        "runsafe('safe.lua', 'box')\n"
        "out(getuservar('name'), getuid())\n");
    EXPECT_EQ(r.code, 0) << r.err;
    // Inside runsafe the reading calls still see the caller's id and variable, while the changing
    // ones have no effect, either there or after the return.
    EXPECT_EQ(r.lines, (Lines{"0 0 0 0 0", "7 Ann", "Ann 7"}));
    EXPECT_FALSE(dir.exists("users/evil"));
    // The save must not be redirected into the sandbox folder either.
    EXPECT_FALSE(dir.exists("box/users"));
    EXPECT_EQ(dir.read("users/joe"), "name Joe\r\n");
}

/* Two hosts saving one record 500 times each: every read in between finds one whole record
 * of one of them, and no save fails. */
TEST(UserScripts, ConcurrentSavesNeverMixOrEmptyTheRecord)
{
    TempDir dir;
    fs::create_directories(dir.file("users"));
    const int saves = 500;
    for (char who : {'A', 'B'}) {
        // The script fills pad with 60 copies of the host's own letter, so a record pieced
        // together from both hosts would show. Only n changes from one save to the next.
        std::string s = "inituser()\n"
                        "setuservar('who', '" + std::string(1, who) + "')\n"
                        "setuservar('pad', string.rep('" + std::string(1, who) + "', 60))\n"
                        "local failed = 0\n"
                        "for i = 1, " + std::to_string(saves) + " do\n"
                        "  setuservar('n', tostring(i))\n"
                        "  if saveuser('ann') ~= 0 then failed = failed + 1 end\n"
                        "end\n"
                        "print('failed ' .. failed)\n";
        dir.write(std::string(1, who) + ".lua", s);
    }
    SessionOptions o;
    // Both hosts get the same working folder, so their saves meet on the same users/ann.
    o.cwd = dir.path();
    Session a(TANDEMOOR_BIN, {"A.lua"}, o), b(TANDEMOOR_BIN, {"B.lua"}, o);
    a.closeConsole();
    b.closeConsole();
    // The back-reference ties pad to the letter found in who: A with a pad of Bs does not match.
    // As regex_match needs the entire text to fit, an empty, cut or overlong record counts as bad
    // too.
    std::regex whole("who {14}([AB])\r\npad {14}\\1{60}\r\nn {16}\\d+\r\n");
    int reads = 0, bad = 0;
    std::string last;
    while (a.running() || b.running()) {
        /* Once there, the record is only ever replaced, never missing. */
        if (dir.exists("users/ann")) {
            std::string record = dir.read("users/ann");
            reads++;
            if (!std::regex_match(record, whole)) {
                bad++;
                // Only the latest bad record is kept, to be shown in the failure message below.
                last = record;
            }
        }
    }
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads; last bad one: [" << last << "]";
    EXPECT_NE(a.out().find("failed 0\n"), std::string::npos) << a.out() << a.err();
    EXPECT_NE(b.out().find("failed 0\n"), std::string::npos) << b.out() << b.err();
    EXPECT_TRUE(std::regex_match(dir.read("users/ann"), whole));
    // Whichever host saves last, that save is its own 500th and sets n to 500, so the final value
    // does not depend on how the two interleave.
    EXPECT_NE(dir.read("users/ann").find("n                500\r\n"), std::string::npos);
    EXPECT_FALSE(dir.exists("users/ann.new"));
}
