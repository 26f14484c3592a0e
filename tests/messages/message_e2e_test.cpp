/* The message built-ins through real scripts run by the built tandemoor on real Squish
 * areas in a temporary folder: area selection, the caller's message map, reading, writing,
 * the real echo area of the shared fixtures, two callers at once, and a caller who hangs up.
 * Areas are set up and checked with the message base library itself. */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "messages/message.h"
#include "msgtest.h"
#include "platform/textfile.h"
#include "shared.h"
#include "text/mystring.h"

namespace fs = std::filesystem;

namespace {

// Printed cuts the output after this text, so it must match the banner to the byte; if it does
// not, the whole output comes back and the comparisons in the tests fail.
const std::string USING = "Using ZEL.DLL version 5.4.\n";
const std::string& FIXTURE = kSharedEchoArea;

/* What the script printed: standard output after the banner lines. */
std::string Printed(const std::string& out)
{
    // The first match counts, and without one the output is returned uncut, so a program that
    // stopped before its banner shows up as a readable mismatch.
    size_t at = out.find(USING);
    return at == std::string::npos ? out : out.substr(at + USING.size());
}

// Each call writes over s.lua in the test's folder and runs there, so relative area names in the
// script land beside the areas that MakeArea set up. Options go before the script's name.
RunResult Script(const TempDir& dir, const std::string& lua, const std::vector<std::string>& opts = {})
{
    dir.write("s.lua", lua);
    std::vector<std::string> args = opts;
    args.push_back("s.lua");
    return RunProgram(TANDEMOOR_BIN, args, {}, dir.path());
}

/* Error lines of the message module and of the built-ins' name lookups. */
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after each match, not after its end. That makes no
    // difference for the error texts counted here, which cannot overlap themselves.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// msg and src must be string literals because they are joined with their neighbours, and num is
// turned into text as written: -7 looks for "(-7) (message:". The search stops at the colon, so
// the source line that follows is not part of the check and may move.
#define EXPECT_ERROR(err, msg, num, src) \
    EXPECT_NE((err).find(">> Error: " msg " (" #num ") (" src ":"), std::string::npos) << (err)

// gtest builds a new fixture object for each test, and with it a new folder, so tests can reuse
// names such as "net" without meeting each other's areas. Areas are prepared here through the
// library and closed before a script's own process opens them.
class MessageHost : public MsgApiTest {
protected:
    /* An area at dir/name with n plain messages (subject "m<k>"), closed again. */
    void MakeArea(const std::string& name, int n)
    {
        HAREA a = Open(name);
        ASSERT_NE(a, nullptr) << MsgErrorText();
        // In a new area these messages get the uids 1 to n, which the expected map lines depend
        // on. The text ends in a carriage return, the line end used inside stored messages.
        for (int k = 1; k <= n; k++)
            ASSERT_EQ(WriteSimple(a, "m" + std::to_string(k), "Text " + std::to_string(k) + "\r"), 0);
        MsgCloseArea(a);
    }
    HAREA Open(const std::string& name)
    {
        // The same flag serves setup and reading back: it opens the area if it is there and
        // creates it if not. A misspelt name while reading back therefore gives an empty new area,
        // not a null handle.
        return MsgOpenArea(dir.file(name).c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    }
    TempDir dir;
};

/* The DOS date and time words of a local time. */
MsgStamp Stamp(int year, int month, int day, int hour, int minute)
{
    // The date word holds the day in bits 0-4, the month from bit 5 and the years since 1980 from
    // bit 9; the time word holds minutes from bit 5 and hours from bit 11, with seconds left zero.
    // 3 October 1995 14:05 gives 3 + 320 + 7680 = 8003 and 160 + 28672 = 28832. Seven bits of year
    // cover 1980 to 2107.
    return MsgStamp{(uint16_t)(day | month << 5 | (year - 1980) << 9), (uint16_t)(minute << 5 | hour << 11)};
}

/* ==== Area selection ==== */

TEST_F(MessageHost, SelectionCreatesAreasAndSharesEntriesByName)
{
    MakeArea("a", 3);
    MakeArea("b", 3);
    // Areas a and b are selected under one map name, so they share marks: message 1 marked in a
    // reads as marked in b, and message 2 marked in b reads as marked back in a. The map name, not
    // the path, is the key.
    RunResult r = Script(dir,
        "setuid('joe')\n"
        "print(gotomarea('new/sub/area', 'fresh'))\n"
        "print(getmarea('total'), getmarea('unread'), getmarea('highest'))\n"
        "print(gotomarea('a', 'shared'), markmsg(1, 1))\n"
        "print(getmarea('total'), getmarea('unread'), getmarea('HIGHEST'))\n"
        "print(gotomarea('b', 'shared'), markmsg(1), markmsg(2, 1))\n"
        "print(gotomarea('a', 'shared'), markmsg(2), markmsg(3))\n"
        "savemsgmap()\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), "0\n0\t0\t0\n0\t1\n3\t2\t3\n0\t1\t1\n0\t1\t0\n");
    EXPECT_EQ(r.err, "");
    // Neither "new" nor "new/sub" existed, so selecting an area has to create its parent folders
    // as well as both files.
    EXPECT_TRUE(dir.exists("new/sub/area.sqd") && dir.exists("new/sub/area.sqi"));
    EXPECT_EQ(dir.read("msgmap/joe"), "shared: 1-2,\r\n") << "one entry for both paths";
}

TEST_F(MessageHost, WithoutAnAreaEveryOperationFailsCleanly)
{
    // A plain file named like the needed folder makes the creation of blocker/sub/area fail
    // whatever rights the test runs with, which a read-only folder would not do for root.
    dir.write("blocker", "a plain file where a folder would have to be\n");
    RunResult r = Script(dir,
        "print(setmareasize(10), getmarea('total'), getmarea('unread'))\n"
        "print(getmsg(1, 'from') == '', nextmsg(-1), markmsg(1, 1), (getmsgflag(1, 'local')))\n"
        "print(gotomarea('blocker/sub/area', 'x'))\n"
        "createmsg() putmsg('body', 'text') print((sendmsg())) delmsg(1)\n"
        "print(putmsg('replyto', '1'), 'still running')\n");
    EXPECT_EQ(r.code, 0);
    // markmsg answers 1 here although nothing could be marked, the same value as for a mark that
    // was set. The return value alone cannot tell the two apart, which is why the error lines are
    // checked one by one below.
    EXPECT_EQ(Printed(r.out), "nil\t0\t0\ntrue\t0\t1\tnil\n-1\nnil\nnil\tstill running\n");
    for (const char* f : {"getmarea", "getmsg", "nextmsg", "markmsg", "getmsgflag", "sendmsg",
                          "delmsg", "putmsg"})
        EXPECT_NE(r.err.find(std::string(">> Error: ") + f + ": no message area selected! (0) (message:"),
                  std::string::npos) << f << "\n" << r.err;
    EXPECT_ERROR(r.err, "MSGAPI ERROR: MsgOpenArea() failed.", 0, "message");
    EXPECT_EQ(Count(r.err, "setmareasize"), 0u) << "setmareasize without an area does nothing";
}

TEST_F(MessageHost, DamagedBaseAndUnsavableMapNamesAreRefused)
{
    MakeArea("a", 2);
    std::string junk(600, '\x5a');
    dir.write("junk.sqd", junk);
    // 36 bytes are three whole index records of 12 bytes, so the index has a plausible length and
    // the refusal has to come from the contents.
    dir.write("junk.sqi", junk.substr(0, 36));
    // Each refused name would break the map file, where an entry is one line of the form "name:
    // runs": a colon ends the name, a line feed ends the line, and a leading star marks
    // membership. The name with a zero byte comes last, to show that a refusal leaves the entry
    // "good" intact.
    RunResult r = Script(dir,
        "setuid('joe')\n"
        "print(gotomarea('junk', 'j'), getmsg(1, 'from') == '')\n"
        "print(gotomarea('a', 'bad:name'), gotomarea('a', 'two\\nlines'), gotomarea('a', '*star'))\n"
        "print(gotomarea('a', 'good'), markmsg(1, 1))\n"
        "print(gotomarea('a', 'nul\\0name'))\n"
        "savemsgmap()\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), "-1\ttrue\n-1\t-1\t-1\n0\t1\n-1\n");
    EXPECT_ERROR(r.err, "MSGAPI ERROR: MsgOpenArea() failed.", 0, "message");
    EXPECT_ERROR(r.err, "Bad message map name 'bad:name'!", 0, "message");
    // Three refusals share one print and the fourth follows later; a count of four shows that each
    // bad name was reported, not just the first.
    EXPECT_EQ(Count(r.err, "Bad message map name"), 4u);
    EXPECT_EQ(dir.read("junk.sqd"), junk) << "a damaged base is left as it was";
    EXPECT_EQ(dir.read("msgmap/joe"), "good: 1,\r\n");
}

/* An area whose whole index was zeroed cannot be counted: it is not selected (-1, no area),
 * rather than selected with a count made up of nothing. */
TEST_F(MessageHost, AnAreaWithAZeroedIndexIsNotSelected)
{
    MakeArea("z", 240);
    // The index keeps its proper length of 240 records, so a check of file sizes alone would still
    // count 240 messages.
    dir.write("z.sqi", std::string(240 * 12, '\0'));
    RunResult r = Script(dir, "print(gotomarea('z', 'z'), getmarea('total'))\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), "-1\t0\n");
    EXPECT_NE(r.err.find("the index is lost"), std::string::npos) << r.err;
}

/* A map that cannot be saved (here past the file-size limit) sets errno, so a board can say
 * so; the marks stay for the save at the end of the call, the old file as it was. */
TEST_F(MessageHost, AFailedMapSaveIsSeenByTheScript)
{
    MakeArea("a", 2);
    dir.write("msgmap/joe", "a: 1,\r\n");
    dir.write("s.lua", "setuid('joe') gotomarea('a', 'a') markmsg(2, 1)\n"
                       "savemsgmap() print('map ' .. errno)\n");
    // The limit is set in a shell so that it binds the child and not the test process, and exec
    // lets the program's own exit code come back. s.lua and the old map must be written before
    // this, while files may still grow.
    RunResult r = RunProgram("/bin/sh", {"-c", "ulimit -f 0 && exec " + std::string(TANDEMOOR_BIN) + " s.lua"}, "",
                             dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(Printed(r.out).find("map -4\n"), std::string::npos) << r.out << r.err;
    // The save at the end of the run meets the same limit, so the old file has to survive two
    // failed attempts, not one.
    EXPECT_EQ(dir.read("msgmap/joe"), "a: 1,\r\n");
}

TEST_F(MessageHost, AreaSizeKeepsTheNewestMessages)
{
    RunResult r = Script(dir,
        "gotomarea('s', 's') setmareasize(3)\n"
        "for i = 1, 5 do createmsg() putmsg('subject', 'm' .. i) putmsg('body', 'x') sendmsg() end\n"
        "print(getmarea('total'), getmsg(1, 'subject'), getmsg(3, 'subject'), getmsg(1, 'uid'))\n");
    EXPECT_EQ(r.code, 0);
    // Five posts under a limit of three push out m1 and m2. The uid part reads "uid;number": the
    // first message left still has uid 3 but is now number 1.
    EXPECT_EQ(Printed(r.out), "3\tm3\tm5\t3;1\n");
    EXPECT_EQ(r.err, "");
}

/* ==== The message map ==== */

TEST_F(MessageHost, SavedLinesRunsMembershipAndNoBackupLeft)
{
    /* uids 100 to 105: the first 99 messages of 105 deleted. */
    HAREA a = Open("net");
    ASSERT_NE(a, nullptr);
    for (int k = 0; k < 105; k++)
        ASSERT_EQ(WriteSimple(a, "s", "t\r"), 0);
    // Number 1 is deleted each time because the numbers move down after a delete. Uids stay put,
    // so the six messages left are numbers 1 to 6 with uids 100 to 105.
    for (int k = 0; k < 99; k++)
        ASSERT_EQ(MsgKillMsg(a, 1), 0);
    ASSERT_EQ(MsgMsgnToUid(a, 1), 100u);
    MsgCloseArea(a);
    MakeArea("other", 2);

    // Numbers 1, 2, 3, 4 and 6 stand for uids 100 to 103 and 105; clearing number 4 takes out 103,
    // which leaves the saved runs 100-102 and 105. Number 7 is past the end, and the error carries
    // the highest valid number, 6.
    RunResult r = Script(dir,
        "setuid('joe')\n"
        "gotomarea('net', 'net.local')\n"
        "for _, n in ipairs({1, 2, 3, 4, 6}) do markmsg(n, 1) end\n"
        "print(markmsg(4, 0), markmsg(4), markmsg(7, 1), markmsg(0, 1))\n"
        "print(msgmember('net.local', 1), msgmember('net.local'), msgmember('nowhere'), msgmember('nowhere', 1))\n"
        "print((msgmember('net.local', 5)))\n"
        "gotomarea('other', 'visited')\n"
        "savemsgmap() savemsgmap()\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), "0\t0\t1\t1\n1\t1\t0\t0\nnil\n");
    EXPECT_ERROR(r.err, "Too high message!", 6, "message");
    EXPECT_ERROR(r.err, "Unsupported command code", 5, "message");
    // The star in front of the name is the membership set with msgmember, and the runs are uids,
    // not message numbers.
    EXPECT_EQ(dir.read("msgmap/joe"), "*net.local: 100-102,105,\r\n")
        << "only the touched entry; the visited one and the unknown name are not written";
    // The script saves twice, so the second save finds a file to replace; neither a backup nor a
    // half-written new file may stay behind.
    EXPECT_FALSE(dir.exists("msgmap/joe.bak"));
    EXPECT_FALSE(dir.exists("msgmap/joe.new"));
}

TEST_F(MessageHost, MapFileDamagedLinesAreSkippedAndTheRestKept)
{
    MakeArea("net", 5);
    dir.write("msgmap/joe",
              "*echo: \r\n"
              "net: 1-3,\r\n"
              "no colon on this line\r\n"
              "huge: 1,1000000001,\r\n"
              "wide: 4294967297,\r\n"
              "neg: 5,-3,\r\n"
              "low: 10,5,12,\r\n"
              "\r\n"
              "b1: 1-2,16000000,\r\nb2: 1,16000000,\r\nb3: 1,16000000,\r\nb4: 1,16000000,\r\n"
              "b5: 1,16000000,\r\n");
    /* A read mark a billion positions out must not be met with a gigabyte of flags. */
#ifdef __SANITIZE_ADDRESS__
    /* AddressSanitizer reserves terabytes of address space: no limit under it. */
    dir.write("run.sh", "exec \"$@\"\n");
#else
    // The figure is in kilobytes, about 400 MB of address space; one flag byte for each of a
    // billion positions would not fit. "$@" passes on the program and its script, and exec keeps
    // the program's exit code.
    dir.write("run.sh", "ulimit -v 400000 && exec \"$@\"\n");
#endif
    dir.write("s.lua",
              "setuid('joe') print(gotomarea('net', 'net'), markmsg(1), markmsg(3), markmsg(4))\n"
              "print(msgmember('echo'), msgmember('net'), msgmember('huge'))\n"
              "savemsgmap()\n");
    RunResult r = RunProgram("/bin/sh", {"run.sh", TANDEMOOR_BIN, "s.lua"}, {}, dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Printed(r.out), "0\t1\t1\t0\n1\t0\t0\n");
    for (int line : {3, 4, 5, 6, 12, 13})
        EXPECT_NE(r.err.find(">> Error: Damaged line in message map 'msgmap/joe' skipped! (" +
                             std::to_string(line) + ") (message:"), std::string::npos) << r.err;
    EXPECT_EQ(Count(r.err, ">> Error:"), 6u) << r.err << "a fourth large entry would pass the map's budget";
    // Entries come back in the reverse of their order in the file, each skipped line is gone, and
    // "low" has lost its 5. A change in how the entries are kept in memory would show here first.
    EXPECT_EQ(dir.read("msgmap/joe"), "b3: 1,16000000,\r\nb2: 1,16000000,\r\nb1: 1-2,16000000,\r\n"
                                      "low: 10,12,\r\nnet: 1-3,\r\n*echo: \r\n");
}

TEST_F(MessageHost, WithoutAUserIdTheMapStaysInMemory)
{
    MakeArea("net", 3);
    RunResult r = Script(dir,
        "gotomarea('net', 'net') markmsg(1, 1)\n"
        "savemsgmap() savemsgmap() print(markmsg(1))\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), "1\n");
    // The script asks for two saves but the warning is printed once. The mark can still be read
    // afterwards, so a refused save does not clear the map.
    EXPECT_EQ(Count(r.err, "No user id set: the message map is not saved!"), 1u) << r.err;
    EXPECT_FALSE(dir.exists("msgmap")) << "no file under an empty name";
}

TEST_F(MessageHost, UserIdSetAfterTheAreaLoadsThatCallersMap)
{
    MakeArea("net", 3);
    dir.write("msgmap/ann", "net: 1-2,\r\n*other: 5,\r\n");
    dir.write("msgmap/bob", "net: 3,\r\n");
    // No savemsgmap is called, so the files checked below come from the saves made on a change of
    // user id or at the end of the run. The mark on message 3 is set before any id; ann's map must
    // not show it until she marks the message herself.
    RunResult r = Script(dir,
        "gotomarea('net', 'net') markmsg(3, 1)\n"
        "setuid('ann') print(markmsg(1), markmsg(2), markmsg(3), msgmember('other'))\n"
        "setuid('bob') print(markmsg(1), markmsg(3))\n"
        "setuid('ann') markmsg(3, 1)\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Printed(r.out), "1\t1\t0\t1\n0\t1\n");
    EXPECT_EQ(dir.read("msgmap/ann"), "net: 1-3,\r\n*other: 5,\r\n") << "marked before log-on: not ann's";
    EXPECT_EQ(dir.read("msgmap/bob"), "net: 3,\r\n");
}

TEST_F(MessageHost, MarksFollowUidsWhenAnotherProcessDeletes)
{
    MakeArea("net", 6);
    dir.write("del.lua", "gotomarea('net', 'other') delmsg(1) delmsg(1)\n");
    // getchar holds the script between marking and reading. The test types a key only after the
    // deleting process has ended, which fixes the order without a sleep.
    dir.write("s.lua",
              "setuid('joe') gotomarea('net', 'net')\n"
              "markmsg(3, 1) markmsg(4, 1) markmsg(6, 1)\n"
              "getchar('ready\\n')\n"
              "print(markmsg(1), markmsg(2), markmsg(3), markmsg(4), getmarea('total'))\n"
              "savemsgmap()\n");
    SessionOptions o;
    o.line = LineKind::Socket;
    o.cwd = dir.path();
    Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, o);
    ASSERT_TRUE(s.waitFor("ready"));
    RunResult del = RunProgram(TANDEMOOR_BIN, {"del.lua"}, {}, dir.path());
    ASSERT_EQ(del.code, 0);
    s.type("x");
    EXPECT_EQ(s.wait(), 0);
    std::string out = Printed(s.out());
    // The deletes remove uids 1 and 2, so uids 3, 4, 5 and 6 become numbers 1 to 4 and the marks
    // read 1, 1, 0, 1 with a total of 4. That line is ten characters long, and only the tail is
    // compared because the prompt and the typed key come before it.
    EXPECT_EQ(out.substr(out.size() - 10), "1\t1\t0\t1\t4\n") << out;
    // The marks were set on numbers 3, 4 and 6 and are saved under those same uids, although the
    // numbers have moved since.
    EXPECT_EQ(dir.read("msgmap/joe"), "net: 3-4,6,\r\n");
}

/* ==== Reading ==== */

class Reading : public MessageHost {
protected:
    // The seven messages are addressed by number in the tests, so new ones must go at the end: 1
    // is the full case with control text and answers, 2 and 3 try where a body ends, 4 to 6 answer
    // message 1, and 7 holds bytes above 127.
    void SetUp() override
    {
        MessageHost::SetUp();
        HAREA a = Open("r");
        ASSERT_NE(a, nullptr);
        MsgHeader h = MakeHeader("Ann Sender", "All", "Hello");
        h.attr = MSGLOCAL | MSGPRIVATE;
        h.orig = {2, 201, 100, 0};
        h.dest = {1, 2, 3, 4};
        h.date_written = Stamp(1995, 10, 3, 14, 5);
        // The slots hold uids and are filled before those messages exist. It works because the
        // area is new and the three answers written below become uids 4, 5 and 6.
        h.replies[0] = 4, h.replies[1] = 5, h.replies[2] = 6;
        ASSERT_EQ(WriteMsg(a, h, "Hello\r * Origin: here (2:201/100)\rSEEN-BY: 201/100\r\x01PATH: 201/100\r",
                           "\x01MSGID: 2:201/100 1234abcd\x01REPLY: 1:1/1 5678"), 0);
        // A fresh header is made for each message so that the attributes, addresses and reply
        // slots of message 1 do not carry over into the next ones.
        h = MakeHeader("B", "C", "Second");
        h.date_written = Stamp(2000, 1, 1, 0, 0);
        // The first "* Origin:" stands in the middle of a line and must not end the body; the
        // second starts its line and does.
        ASSERT_EQ(WriteMsg(a, h, "See * Origin: in the middle\r * Origin: real (1:1/1)\rSEEN-BY: 1/1\r"), 0);
        h = MakeHeader("B", "C", "Third");
        // The line starting with a control-A ends the body before the origin line is reached, so
        // only "Line one" is expected back.
        ASSERT_EQ(WriteMsg(a, h, "Line one\r\x01KLUDGE: x\r * Origin: late (1:1/1)\r"), 0);
        for (int k = 0; k < 3; k++) {
            h = MakeHeader("Replier", "Ann Sender", "Re: Hello");
            h.replyto = 1;
            ASSERT_EQ(WriteMsg(a, h, "Answer\r"), 0);
        }
        // Byte 0x87 is a c with cedilla in code page 850, while 0xE9 is an e with acute accent in
        // ISO 8859-1. The two fields use different sets on purpose, for the charset test.
        h = MakeHeader("Fran\x87ois", "All", "Caf\xe9");
        ASSERT_EQ(WriteMsg(a, h, "Latin\r"), 0);
        MsgCloseArea(a);
    }
};

TEST_F(Reading, EveryPartAsText)
{
    // call is the argument list pasted into getmsg(), and expect is its result. Reply slots count
    // from 0, so 'reply', 1 gives the second answer, 5. Years print as years since 1900 without
    // wrapping: 95 for 1995, 100 for 2000. A number outside the area gives the text
    // "<n/number/a>".
    struct Case {
        std::string call, expect;
    } cases[] = {
        {"1, 'body'", "Hello\r * Origin: here (2:201/100)\r"},
        {"1, 'BODY'", "Hello\r * Origin: here (2:201/100)\r"},
        {"2, 'body'", "See * Origin: in the middle\r * Origin: real (1:1/1)\r"},
        {"3, 'body'", "Line one\r"},
        {"1, 'from'", "Ann Sender"},
        {"1, 'to'", "All"},
        {"1, 'subject'", "Hello"},
        {"1, 'origaddr'", "2:201/100.0"},
        {"1, 'destaddr'", "1:2/3.4"},
        {"1, 'date'", "95-10-03 14:05"},
        {"2, 'date'", "100-01-01 00:00"},
        {"1, 'replyto'", ""},
        {"4, 'replyto'", "1"},
        {"1, 'replies'", "3"},
        {"2, 'replies'", "0"},
        {"1, 'reply', 1", "5"},
        {"1, 'reply', 3", "0"},
        {"1, 'reply', 9", "0"},
        {"1, 'reply', -1", "0"},
        {"1, 'control'", "\nMSGID: 2:201/100 1234abcd\nREPLY: 1:1/1 5678"},
        {"2, 'control'", ""},
        {"6, 'uid'", "6;6"},
        {"0, 'from'", "<n/0/a>"},
        {"8, 'from'", "<n/8/a>"},
        {"-3, 'body'", "<n/-3/a>"},
    };
    std::string lua = "gotomarea('r', 'r')\n", expect;
    // One script runs all the cases, so the program starts once. The bar after each result makes
    // an empty string and a trailing carriage return visible in the comparison.
    for (const Case& c : cases) {
        lua += "print(getmsg(" + c.call + ") .. '|')\n";
        expect += c.expect + "|\n";
    }
    RunResult r = Script(dir, lua);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), expect);
    EXPECT_EQ(r.err, "");
}

TEST_F(Reading, FlagsNamesUidsAndCharacterSets)
{
    /* Message 5 of an area whose first twelve messages are gone has uid 17. */
    HAREA a = Open("u");
    for (int k = 0; k < 17; k++)
        ASSERT_EQ(WriteSimple(a, "s", "t\r"), 0);
    for (int k = 0; k < 12; k++)
        ASSERT_EQ(MsgKillMsg(a, 1), 0);
    MsgCloseArea(a);
    // Flags come back as their bit value, not as 1: 256 for local, 131072 for uid. Names are
    // matched without regard to case, as 'Private' shows. After charset(1, 3) the stored 0xE9
    // reads as 0x82, the same accented e in the DOS code pages.
    RunResult r = Script(dir,
        "gotomarea('r', 'r')\n"
        "print(getmsgflag(1, 'local'), getmsgflag(1, 'Private'), getmsgflag(1, 'crash'), getmsgflag(1, 'uid'))\n"
        "print(getmsg(1, 'private'), getmsgflag(1, 'black'), getmsgflag(9, 'local'), (getmsgflag(0, 'local')))\n"
        "print(getmsg(7, 'subject') == 'Caf\\xe9', getmsg(7, 'from'))\n"
        "charset(1, 3) print(getmsg(7, 'subject') == 'Caf\\x82')\n"
        "gotomarea('u', 'u') print(getmsg(5, 'uid'), getmsg(6, 'uid'))\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), "256\t1\t0\t131072\nnil\tnil\tnil\tnil\ntrue\tFran\x87ois\ntrue\n17;5\t<n/6/a>\n");
    // The source name separates the two kinds of failure: an unknown part name is reported from
    // zelmain, before any message is opened, and a number that cannot be opened is reported from
    // message.
    EXPECT_ERROR(r.err, "Unknown getmsg() part id: private", 0, "zelmain");
    EXPECT_ERROR(r.err, "Unknown getmsgflag() part id: black", 0, "zelmain");
    EXPECT_ERROR(r.err, "MSGAPI ERROR: MsgOpenMsg() failed.", 9, "message");
    EXPECT_ERROR(r.err, "MSGAPI ERROR: MsgOpenMsg() failed.", 0, "message");
}

TEST_F(Reading, PrintmsgQuoteLinesStopAtTheOrigin)
{
    // A line counts as quoted if its ">" is among the first ten characters: nine digits before it
    // still pass, ten do not. The on and off texts are printed where the state changes, not on
    // each line. A line feed inside a line becomes a blank, and text without a carriage return
    // prints nothing.
    RunResult r = Script(dir,
        "local body = '> quoted\\rplain\\r123456789>nine\\r1234567890>ten\\rline\\nwith lf\\r'\n"
        "  .. ' * Origin: o (1:1/1)\\rafter the origin\\r'\n"
        "print(printmsg(body, '[ON]', '[OFF]'))\n"
        "print(printmsg('no carriage return', '[ON]', '[OFF]'))\n"
        "gotomarea('r', 'r') print(printmsg(getmsg(1, 'body'), '', ''))\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out),
              "[ON]> quoted\n[OFF]plain\n[ON]123456789>nine\n[OFF]1234567890>ten\n"
              "line with lf\n * Origin: o (1:1/1)\n0\n"
              "0\n"
              "Hello\n * Origin: here (2:201/100)\n0\n");
}

TEST_F(MessageHost, NextMessageWalksThreadsDepthFirst)
{
    // The posts make 10 answered by 11 and 14, and 11 answered by 12, with 13 on its own. With 14
    // unread nextmsg(10) gives 14; once 12 is unread too it gives 12, since the branch under 11 is
    // walked first; once 10 itself is unread it gives 10. A thread with nothing unread gives -1,
    // and -1 as the argument asks for the first unread message of the area.
    RunResult r = Script(dir,
        "gotomarea('t', 't')\n"
        "local function post(to) createmsg() putmsg('body', 'x') if to then putmsg('replyto', to) end sendmsg() end\n"
        "for i = 1, 10 do post() end post('10') post('11') post() post('10')\n"
        "print(getmsg(10, 'reply', 0), getmsg(10, 'reply', 1), getmsg(11, 'reply', 0), getmsg(12, 'replyto'))\n"
        "for n = 1, 14 do markmsg(n, 1) end\n"
        "markmsg(14, 0) print(nextmsg(10))\n"
        "markmsg(12, 0) print(nextmsg(10))\n"
        "markmsg(10, 0) print(nextmsg(10))\n"
        "for n = 1, 14 do markmsg(n, 1) end print(nextmsg(10), nextmsg(-1), nextmsg(0), nextmsg(99))\n"
        "markmsg(4, 0) markmsg(6, 0) print(nextmsg(-1), nextmsg(4), nextmsg(-7))\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), "11\t14\t12\t11\n14\n12\n10\n-1\t0\t0\t0\n4\t4\t0\n");
    EXPECT_ERROR(r.err, "Bad message number!", -7, "message");
}

TEST_F(MessageHost, ThreadThatLoopsIsGivenUp)
{
    HAREA a = Open("loop");
    ASSERT_EQ(WriteSimple(a, "a", "a\r"), 0);
    ASSERT_EQ(WriteSimple(a, "b", "b\r"), 0);
    ASSERT_EQ(WriteSimple(a, "c", "c\r"), 0);
    /* 1 and 2 answer each other; 3 names itself as its first answer. */
    for (uint32_t n : {1u, 2u, 3u}) {
        // The header is read first and written back with no text and zero lengths, so the reply
        // links change and the other header fields stay as they were.
        HMSG m = MsgOpenMsg(a, MOPEN_RW, n);
        ASSERT_NE(m, nullptr);
        MsgHeader h;
        ASSERT_EQ(MsgReadMsg(m, &h, 0, 0, nullptr, 0, nullptr), 0);
        // For 1 and 2 the expression 3 - n names the other one, which closes a circle of two;
        // message 3 points at itself, the shortest loop there is.
        h.replies[0] = n == 3 ? 3 : 3 - n;
        h.replyto = n == 3 ? 0 : 3 - n;
        ASSERT_EQ(MsgWriteMsg(m, 0, &h, nullptr, 0, 0, 0, nullptr), 0);
        MsgCloseMsg(m);
    }
    MsgCloseArea(a);
    // The three messages are marked first because an unread one would end the walk at once. With
    // none to find, the walk could go round without end if nothing stopped it.
    RunResult r = Script(dir,
        "gotomarea('loop', 'l') for n = 1, 3 do markmsg(n, 1) end\n"
        "print(nextmsg(1), nextmsg(3))\n", {"-debug"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), "-1\t-1\n");
    // -1 is also the answer for a thread read to its end, so the result alone does not show that
    // the loop was noticed; the -debug lines do.
    EXPECT_NE(r.err.find("Debug: FindNextMessage loop escape! (500)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Debug: FindNextMessage (3)\n"), std::string::npos);
}

/* ==== Writing ==== */

TEST_F(MessageHost, ComposedMessagesAreStoredAsGiven)
{
    // The clock is read before and after the run because the program stamps the date itself. If
    // midnight falls in between, either day is accepted below.
    time_t before = time(nullptr);
    // The first sendmsg has no body and stores nothing. The kill flag set after it belongs to a
    // draft that the next createmsg throws away, so it must not appear on the stored message. In
    // putmsgflag 1 sets a flag, -1 takes it back and 0 is refused.
    RunResult r = Script(dir,
        "gotomarea('w', 'w')\n"
        "createmsg() print(sendmsg(), getmarea('total'))\n"
        "putmsgflag('kill', 1) createmsg()\n"
        "putmsg('body', 'line one\\nline two\\n')\n"
        "putmsg('from', string.rep('F', 40)) putmsg('to', 'Somebody') putmsg('subject', string.rep('S', 80))\n"
        "putmsg('origaddr', '2:201/100') putmsg('destaddr', '2 201 100 5')\n"
        "putmsg('replyto', '7') putmsg('control', '\\1MSGID: 2:201/100 abcd')\n"
        "putmsgflag('private', 1) putmsgflag('local', 1) putmsgflag('local', -1) putmsgflag('hold', 1)\n"
        "print(putmsgflag('crash', 0), putmsg('date', 'x'), (putmsgflag('nosuch', 1)))\n"
        "sendmsg()\n"
        "createmsg() putmsg('body', 'second') putmsg('replyto', 'abc') sendmsg()\n"
        "print(getmarea('total'), getmsg(1, 'from'), getmsgflag(1, 'kill'), getmsgflag(1, 'hold'))\n");
    time_t after = time(nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), "nil\t0\nnil\tnil\tnil\n2\tFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\t0\t512\n");
    EXPECT_ERROR(r.err, "msgsend(): Message lacks body text!", 0, "message");
    EXPECT_ERROR(r.err, "Unknown message flag action", 0, "message");
    EXPECT_ERROR(r.err, "MSG_PutMessage: MsgPart not supported", 6, "message");
    EXPECT_ERROR(r.err, "Unknown putmsgflag() part id: nosuch", 0, "zelmain");

    HAREA a = Open("w");
    ASSERT_NE(a, nullptr);
    ReadBack m = ReadMsg(a, 1);
    ASSERT_TRUE(m.ok);
    // The two lines make 18 characters; line feeds are stored as carriage returns, and the stored
    // text includes its closing zero byte.
    EXPECT_EQ(m.text, std::string("line one\rline two\r", 18) + '\0');
    // The PID line is put in front of the caller's control text. The second message gives no
    // control text and so gets no PID either, as checked further down.
    EXPECT_EQ(m.ctrl, std::string("\x01PID: Tandemoor 1.1\x01MSGID: 2:201/100 abcd") + '\0');
    // The header fields hold 36 and 72 bytes with the closing zero, so 40 F's are cut to 35 and 80
    // S's to 71.
    EXPECT_EQ(std::string(m.h.from), std::string(35, 'F'));
    EXPECT_EQ(std::string(m.h.subj), std::string(71, 'S'));
    EXPECT_EQ(std::string(m.h.to), "Somebody");
    auto addr = [](const NetAddr& x) {
        return std::to_string(x.zone) + ":" + std::to_string(x.net) + "/" + std::to_string(x.node) +
               "." + std::to_string(x.point);
    };
    // An address without a point gets point 0, and blanks between the parts are read like the
    // usual separators.
    EXPECT_EQ(addr(m.h.orig), "2:201/100.0");
    EXPECT_EQ(addr(m.h.dest), "2:201/100.5");
    EXPECT_EQ(m.h.replyto, 0u) << "a reply-to with a missing number changes nothing";
    EXPECT_EQ(m.h.attr & (MSGPRIVATE | MSGLOCAL | MSGKILL | MSGHOLD), MSGPRIVATE | MSGHOLD);
    std::vector<uint16_t> today;
    for (time_t t : {before, after}) {
        struct tm tm;
        localtime_r(&t, &tm);
        today.push_back(Stamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 0, 0).date);
    }
    EXPECT_TRUE(m.h.date_written.date == today[0] || m.h.date_written.date == today[1]);
    EXPECT_EQ(m.h.date_written.time & 31, 0) << "no seconds";
    ReadBack second = ReadMsg(a, 2);
    EXPECT_EQ(second.ctrl, "") << "no control text, no PID kludge";
    EXPECT_EQ(second.h.attr & MSGKILL, 0u);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
}

/* A body over the largest message is refused before anything is stored: the send that
 * follows finds no body, and the area stays as it was. */
TEST_F(MessageHost, ABodyOverTheLargestMessageIsNotStored)
{
    // The child process inherits the variable. It is removed straight after the run so that later
    // tests in this process start without it.
    setenv("TANDEMOOR_MESSAGE_KB", "4", 1);
    // 4 KB is 4096 bytes: 4097 is one too many and 4096 just fits. The refused putmsg leaves the
    // draft without a body, so one mistake produces both error lines checked below.
    RunResult r = Script(dir,
        "gotomarea('w', 'w')\n"
        "createmsg() putmsg('body', ('x'):rep(4097)) sendmsg()\n"
        "createmsg() putmsg('body', ('x'):rep(4096)) sendmsg()\n"
        "print(getmarea('total'), #getmsg(1, 'body'))\n");
    unsetenv("TANDEMOOR_MESSAGE_KB");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), "1\t4096\n");
    EXPECT_ERROR(r.err, "The message is too long: 4097 bytes, at most 4096!", 4, "zelmain");
    EXPECT_ERROR(r.err, "msgsend(): Message lacks body text!", 0, "message");
}

TEST_F(MessageHost, ReplyLinksOnSendAndDelete)
{
    // In "full" message 1 gets ten answers but has nine slots: slot 8, the last, holds message 10,
    // and message 11 points back without being listed. In "three" the answers are 2, 3 and 4; once
    // 3 is deleted the slots close up, and the answer with uid 4 reads as number 3.
    RunResult r = Script(dir,
        "local function post(to) createmsg() putmsg('body', 'x') if to then putmsg('replyto', to) end sendmsg() end\n"
        "setuid('joe') gotomarea('full', 'f') post() for i = 1, 10 do post('1') end\n"
        "print(getmsg(1, 'replies'), getmsg(1, 'reply', 8), getmsg(11, 'replyto'))\n"
        "gotomarea('three', 't') post() post('1') post('1') post('1')\n"
        "delmsg(3) print(getmsg(1, 'replies'), getmsg(1, 'reply', 0), getmsg(1, 'reply', 1), getmarea('total'))\n"
        "delmsg(0) delmsg(9) delmsg(-1) print(getmarea('total'))\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), "9\t10\t1\n2\t2\t3\t3\n3\n");
    EXPECT_EQ(Count(r.err, "Error killing message!"), 3u) << r.err;
    // The total equals the number of failed deletes, which shows that nothing else in the script
    // complained, the tenth answer without a slot included.
    EXPECT_EQ(Count(r.err, ">> Error:"), 3u) << r.err;

    HAREA a = Open("three");
    ReadBack m = ReadMsg(a, 1);
    EXPECT_EQ(m.h.replies[0], 2u);
    // The file keeps uids, so the slot says 4 here, while getmsg above gave 3, the number that
    // message has after the delete.
    EXPECT_EQ(m.h.replies[1], 4u);
    EXPECT_EQ(m.h.replies[2], 0u);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
    a = Open("full");
    EXPECT_EQ(ReadMsg(a, 1).h.replies[8], 10u) << "the tenth answer is stored without a link";
    EXPECT_EQ(ReadMsg(a, 11).h.replyto, 1u);
    MsgCloseArea(a);
}

TEST_F(MessageHost, MsgidCountsTenthsOfSecondsAndWorksInSafeMode)
{
    // The inner script runs through runsafe: msgid still gives a value there, while getmsg and
    // gotomarea give nil.
    dir.write("safe/inner.lua", "print(msgid() > 0, getmsg(1, 'from'), (gotomarea('x', 'x')))\n");
    time_t before = time(nullptr);
    RunResult r = Script(dir, "print(msgid()) runsafe('safe/inner.lua', 'safe')\n");
    time_t after = time(nullptr);
    EXPECT_EQ(r.code, 0);
    std::string out = Printed(r.out);
    long id = std::stol(out);
    time_t base = MSG_MsgIdBase(before);
    // The id counts tenths of a second from the base, so dividing by ten gives whole seconds: an
    // id of 36005 is 3600 seconds after it. The two clock readings bracket the moment of the call.
    EXPECT_GE(id / 10, before - base);
    EXPECT_LE(id / 10, after - base);
    EXPECT_EQ(out.substr(out.find('\n') + 1), "true\tnil\tnil\n");
    EXPECT_FALSE(dir.exists("x.sqd")) << "no area selected in safe mode";
}

TEST_F(MessageHost, BadMessageNumbersLeaveAreaAndMapAlone)
{
    MakeArea("net", 3);
    // 2147483647 and -2147483648 are the ends of a 32-bit int, where adding one or changing the
    // sign would overflow. They must be treated like other bad numbers. The refused calls must not
    // disturb the mark on message 2, which is saved at the end.
    RunResult r = Script(dir,
        "setuid('joe') gotomarea('net', 'net') markmsg(2, 1)\n"
        "print(markmsg(-1, 1), markmsg(4, 1), getmsgflag(-1, 'read'), (getmsgflag(4, 'read')))\n"
        "print(getmsg(4, 'body'), getmsg(2147483647, 'uid'), nextmsg(-2147483648))\n"
        "delmsg(-5) delmsg(4) savemsgmap()\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), "1\t1\tnil\tnil\n<n/4/a>\t<n/2147483647/a>\t0\n");
    EXPECT_ERROR(r.err, "Bad message number!", -1, "message");
    EXPECT_ERROR(r.err, "Too high message!", 3, "message");
    EXPECT_EQ(dir.read("msgmap/joe"), "net: 2,\r\n");
    HAREA a = Open("net");
    EXPECT_EQ(MsgGetNumMsg(a), 3u);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
}

/* ==== The real echo area ==== */

class EchoArea : public MessageHost {
protected:
    // The skip has to come before the copying, since copy_file throws when its source is missing.
    void SetUp() override
    {
        MessageHost::SetUp();
        SKIP_WITHOUT_SHARED_ECHO_AREA();
        for (const char* ext : {".sqd", ".sqi"}) {
            fs::copy_file(FIXTURE + ext, dir.file(std::string("echo") + ext));
            // copy_file takes over the permissions of its source, which may be read-only, and the
            // program under test needs to open the area for writing.
            fs::permissions(dir.file(std::string("echo") + ext),
                            fs::perms::owner_read | fs::perms::owner_write);
        }
        // The expected values are cut from these raw bytes at fixed offsets, so the program's
        // answers are not compared with what the library itself reads.
        ASSERT_TRUE(PLT_ReadBytes(dir.file("echo.sqd").c_str(), &sqd));
        ASSERT_TRUE(PLT_ReadBytes(dir.file("echo.sqi").c_str(), &sqi));
    }
    /* Offset of message n's header record (XMSG) in the data file, from the index. */
    size_t Xmsg(uint32_t n) const { return Le32(sqi, (n - 1) * 12) + 28; }
    // Stepping back 28 bytes from the header record gives the start of the frame, whose message
    // length covers the 238-byte header, the control text and the body.
    uint32_t FrameLen(uint32_t n) const { return Le32(sqd, Xmsg(n) - 28 + 16); }
    uint32_t CtrlLen(uint32_t n) const { return Le32(sqd, Xmsg(n) - 28 + 20); }
    // Going through c_str() cuts the fixed-width field at its first zero byte, so the padding does
    // not get into the comparison.
    std::string Field(uint32_t n, size_t at, size_t len) const { return sqd.substr(Xmsg(n) + at, len).c_str(); }
    std::string Addr(uint32_t n, size_t at) const
    {
        size_t x = Xmsg(n) + at;
        return std::to_string(Le16(sqd, x)) + ":" + std::to_string(Le16(sqd, x + 2)) + "/" +
               std::to_string(Le16(sqd, x + 4)) + "." + std::to_string(Le16(sqd, x + 6));
    }
    // The body is what remains after the header and the control text: a message length of 1000
    // with 62 bytes of control text leaves 1000 - 238 - 62 = 700 bytes.
    std::string Body(uint32_t n) const
    {
        return sqd.substr(Xmsg(n) + 238 + CtrlLen(n), FrameLen(n) - 238 - CtrlLen(n));
    }
    std::string sqd, sqi;
};

TEST_F(EchoArea, FiguresFieldsAndKludges)
{
    std::string lua = "gotomarea('echo', 'echo')\n"
                      "print(getmarea('total'), getmarea('unread'), getmarea('highest'))\n";
    std::string expect = "1834\t1834\t1834\n";
    // The first, middle and last messages are checked. Script and expected text grow together in
    // this loop, so a field added to one needs its counterpart in the other, in the same order.
    for (uint32_t n : {1u, 917u, 1834u}) {
        lua += "for _, p in ipairs({'from', 'to', 'subject', 'origaddr', 'destaddr'}) do "
               "print(getmsg(" + std::to_string(n) + ", p)) end\n";
        expect += Field(n, 4, 36) + "\n" + Field(n, 40, 36) + "\n" + Field(n, 76, 72) + "\n" +
                  Addr(n, 148) + "\n" + Addr(n, 156) + "\n";
    }
    /* The tosser that wrote the area links no replies: they are in the REPLY kludges. */
    lua += "print(getmsg(1, 'date'), getmsg(1, 'replyto') .. '|', getmsg(1, 'replies'))\n";
    expect += "112-04-19 19:51\t|\t0\n";
    RunResult r = Script(dir, lua + "print(getmsg(1, 'control') .. '|')\n");
    std::string ctrl = sqd.substr(Xmsg(1) + 238, CtrlLen(1));
    // getmsg gives the control-A that starts each kludge as a line feed, so the raw bytes get the
    // same change before they are compared.
    for (char& ch : ctrl)
        if (ch == '\x01')
            ch = '\n';
    expect += ctrl + "|\n";
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Printed(r.out), expect);
    EXPECT_NE(ctrl.find("\nMSGID: "), std::string::npos);
    EXPECT_EQ(ctrl.substr(0, 26), "\nREPLY: 2:4625/46 4f8dc814");
    EXPECT_EQ(r.err, "");
}

TEST_F(EchoArea, LongMessagePrintsPageByPageUntilStopped)
{
    uint32_t longest = 1;
    // Only bodies with an origin line at the start of a line can take over, but message 1 is the
    // starting choice without that test; the assertion below covers the case where none took over.
    for (uint32_t n = 2; n <= 1834; n++)
        if (Body(n).size() > Body(longest).size() && Body(n).find("\r * Origin: ") != std::string::npos)
            longest = n;
    std::string body = Body(longest);
    size_t at = body.find("\r * Origin: ");
    ASSERT_NE(at, std::string::npos);
    std::string origin = body.substr(at + 1, body.find('\r', at + 1) - at - 1);
    // screenlen(20) makes pages of 19 lines. The first moreprompt counts and lets the listing go
    // on; the second gives 1, which stops it at the first full page.
    RunResult r = Script(dir,
        "gotomarea('echo', 'echo') screenlen(20) pages = 0\n"
        "setfunc('moreprompt', 'pages = pages + 1')\n"
        "local body = getmsg(" + std::to_string(longest) + ", 'body')\n"
        "print('[' .. printmsg(body, '', '') .. ']', pages)\n"
        "setfunc('moreprompt', '1')\n"
        "print('[' .. printmsg(body, '', '') .. ']')\n");
    EXPECT_EQ(r.code, 0);
    std::string out = Printed(r.out);
    size_t first = out.find("[0]\t");
    ASSERT_NE(first, std::string::npos) << out;
    int pages = std::stoi(out.substr(first + 4));
    // Wrapped lines can only add pages, so this is a lower bound, with one page of slack because
    // the lines after the origin are counted but not printed: 190 carriage returns require at
    // least 190 / 19 - 1 = 9 pages.
    EXPECT_GE(pages, (int)(std::count(body.begin(), body.end(), '\r') / 19) - 1) << body.size();
    EXPECT_EQ(out.substr(0, first).substr(first - origin.size() - 1), origin + "\n")
        << "the whole body up to its origin line";
    EXPECT_EQ(Count(out, "SEEN-BY"), 0u);
    std::string stopped = out.substr(out.find('\n', first) + 1);
    EXPECT_EQ(stopped.find(origin), std::string::npos) << "stopped at the first full page";
    EXPECT_EQ(stopped.substr(stopped.size() - 4), "[0]\n");
}

/* ==== Callers ==== */

TEST_F(MessageHost, TwoCallersOnOneAreaAtOnce)
{
    MakeArea("net", 1);
    // The writer answers the highest message each time and nobody else posts, so the thread
    // becomes a plain chain from 1 to 31. It marks message 1 alone, and its own posts must not
    // show up as read in its map.
    dir.write("writer.lua",
              "setuid('a') gotomarea('net', 'net') markmsg(1, 1)\n"
              "for i = 1, 30 do\n"
              "  createmsg() putmsg('from', 'Writer') putmsg('subject', 'Re: ' .. i)\n"
              "  putmsg('body', 'Reply ' .. i .. '\\n') putmsg('replyto', getmarea('highest'))\n"
              "  sendmsg()\n"
              "end\n");
    // The reader goes round until it has seen all 31 messages, at most 100000 rounds, so a writer
    // that fails cannot keep it running for good. Marks are repeated on each round and must not
    // pile up.
    dir.write("reader.lua",
              "setuid('b') gotomarea('net', 'net')\n"
              "local reads = 0\n"
              "for round = 1, 100000 do\n"
              "  local total = getmarea('total')\n"
              "  for n = 1, total do\n"
              "    if getmsg(n, 'body') == '' then print('empty body', n) end\n"
              "    markmsg(n, 1) reads = reads + 1\n"
              "  end\n"
              "  if total == 31 then break end\n"
              "end\n"
              "print('reads', reads > 0, getmarea('unread'))\n");
    SessionOptions o;
    o.cwd = dir.path();
    Session writer(TANDEMOOR_BIN, {"writer.lua"}, o);
    Session reader(TANDEMOOR_BIN, {"reader.lua"}, o);
    EXPECT_EQ(writer.wait(60000), 0);
    EXPECT_EQ(reader.wait(60000), 0);
    EXPECT_EQ(writer.err(), "");
    EXPECT_EQ(reader.err(), "");
    EXPECT_EQ(Printed(reader.out()), "reads\ttrue\t0\n");

    HAREA a = Open("net");
    ASSERT_EQ(MsgGetNumMsg(a), 31u);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    // The loop stops before 31, because the last message has no answer.
    for (uint32_t k = 1; k < 31; k++)
        EXPECT_EQ(ReadMsg(a, k).h.replies[0], k + 1) << "message " << k << " is answered by the next";
    MsgCloseArea(a);
    EXPECT_EQ(dir.read("msgmap/a"), "net: 1,\r\n");
    EXPECT_EQ(dir.read("msgmap/b"), "net: 1-31,\r\n");
}

TEST_F(MessageHost, HangingUpWhileAListPrintsSavesTheMap)
{
    HAREA a = Open("big");
    std::string body;
    // The closing number lets the test find the end of a body on the caller's screen; "number 99"
    // means that a whole message has been sent.
    for (int line = 0; line < 100; line++)
        body += "A long line of text that fills the caller's line, number " + std::to_string(line) + "\r";
    for (int k = 0; k < 100; k++)
        ASSERT_EQ(WriteSimple(a, "long", body), 0);
    MsgCloseArea(a);
    // Each message is marked before it is printed, so by the time the hang-up comes at least
    // message 1 is marked. The script does not call savemsgmap: the map has to be saved by the way
    // the program ends.
    dir.write("s.lua",
              "setuid('c') gotomarea('big', 'big')\n"
              "for n = 1, getmarea('total') do markmsg(n, 1) printmsg(getmsg(n, 'body'), '', '') end\n"
              "print('finished')\n");
    SessionOptions o;
    o.line = LineKind::Socket;
    o.cwd = dir.path();
    Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "s.lua"}, o);
    ASSERT_TRUE(s.waitFor("number 99", 20000));
    s.hangup();
    EXPECT_EQ(s.wait(60000), 0);
    EXPECT_EQ(s.out().find("finished"), std::string::npos) << "the list did not run to its end";
    std::smatch m;
    std::string map = dir.read("msgmap/c");
    // The map must be one run starting at 1. The second group is missing when just message 1 was
    // marked, "big: 1,", and holds the end of the run otherwise, as in "big: 1-7,".
    ASSERT_TRUE(std::regex_match(map, m, std::regex("big: 1(-([0-9]+))?,\r\n"))) << map;
    EXPECT_LT(m[2].matched ? std::stoi(m[2]) : 1, 100);
}

}  // namespace

/* ==== Texts from one caller on another's screen ==== */

/* Every byte of a caller's screen that is a control byte other than CR, LF and TAB, outside
 * the colour sequences given as allowed. */
static std::string StrayControls(const std::string& screen, const std::vector<std::string>& allowed)
{
    std::string stray;
    for (size_t i = 0; i < screen.size(); i++) {
        bool skipped = false;
        for (const std::string& a : allowed)
            if (screen.compare(i, a.size(), a) == 0) {
                // The index moves to the last byte of the allowed sequence and the loop's own step
                // goes past it; skipped keeps that last byte from being tested.
                i += a.size() - 1;
                skipped = true;
                break;
            }
        // Without the cast, bytes from 0x80 up could be negative and count as below 0x20. Code
        // page letters such as 0x82 and 0x9B have to pass here.
        unsigned char c = (unsigned char)screen[i];
        if (!skipped && (c < 0x20 || c == 0x7F) && c != '\r' && c != '\n' && c != '\t')
            stray += STR_Format("\\x%02X@%zu ", c, i);
    }
    return stray;
}

TEST_F(MessageHost, ControlBytesOfStoredTextsNeverReachAnotherCaller)
{
    /* A message from another program with controls in its header, and one that a script
     * posts with a hostile subject and body. */
    HAREA a = Open("m");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(WriteMsg(a, MakeHeader("Tos\x07ser", "A\x0c" "ll", "Far\x0e\x1b[2J away"), "Hi\r"), 0);
    MsgCloseArea(a);
    // The backslashes are doubled so that Lua reads the escapes. Lua takes exactly two hex digits
    // after \x, so "\x9b2J" is byte 0x9B followed by "2J".
    RunResult w = Script(dir,
        "gotomarea('m', 'm') createmsg()\n"
        "putmsg('from', 'Ev\\x1bil\\x00x') putmsg('to', 'All\\x7f')\n"
        "putmsg('subject', '" + std::string("Subj\\x0e\\x07\\x05\\x0c\\x9b2J\\x9d0;PWNED\\x07\\x1b]0;t\\x07") + "')\n"
        "putmsg('body', 'Caf\\x82 \\x1b[1;31mred\\x1b[0m\\x1b[2J\\x0c\\x07\\tTab\\x1b[?25l\\x1b\\x9b\\n* Origin: x\\n')\n"
        "sendmsg()\n");
    ASSERT_EQ(w.code, 0) << w.err;
    // The stored header is read before anyone displays it, which shows that the controls are
    // already dropped when a script posts. Message 1 was written through the library, so its
    // controls have to be removed on the way to the screen.
    a = Open("m");
    ReadBack stored = ReadMsg(a, 2);
    MsgCloseArea(a);
    ASSERT_TRUE(stored.ok);
    EXPECT_STREQ(stored.h.from, "Evilx");
    EXPECT_STREQ(stored.h.to, "All");
    // The literal is split after each hex escape because C++ would take the next digit into it:
    // "\x9b2" would be read as one number. The escape bytes are gone, and what followed them stays
    // as harmless text.
    EXPECT_STREQ(stored.h.subj, "Subj\x9b" "2J\x9d" "0;PWNED]0;t") << "letters of code page 850 stay";

    dir.write("r.lua",
              "gotomarea('m', 'm')\n"
              "for n = 1, 2 do\n"
              "  printf('%s|%s|%s\\n', getmsg(n, 'from'), getmsg(n, 'to'), getmsg(n, 'subject'))\n"
              "  printmsg(getmsg(n, 'body'), '', '')\n"
              "end\n"
              "printf('ansi on\\n') setsysvar('msgansi', 1) printmsg(getmsg(2, 'body'), '', '')\n");
    SessionOptions o;
    o.line = LineKind::Socket;
    o.cwd = dir.path();
    Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "r.lua"}, o);
    EXPECT_EQ(s.wait(), 0) << s.err();
    const std::string& screen = s.screen();
    // The screen is cut at "ansi on", since colour sequences may appear after it; before it not
    // one control byte is allowed.
    EXPECT_EQ(StrayControls(screen.substr(0, screen.find("ansi on")), {}), "") << screen;
    EXPECT_NE(screen.find("Tosser|All|Far[2J away\r\nHi\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Evilx|All|Subj\x9b" "2J\x9d" "0;PWNED]0;t\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Caf\x82 red\tTab\x9b\r\n"), std::string::npos) << "no colour while msgansi is off";
    /* With ANSI in messages allowed, colour sequences (and only they) come through. */
    EXPECT_NE(screen.find("Caf\x82 \x1b[1;31mred\x1b[0m\tTab\x9b\r\n"), std::string::npos) << screen;
    // The whole screen is searched this time. The body also asks to clear the screen and hide the
    // cursor, so a filter that let through more than colours would leave an escape byte listed
    // here.
    EXPECT_EQ(StrayControls(screen, {"\x1b[1;31m", "\x1b[0m"}), "") << screen;
}
