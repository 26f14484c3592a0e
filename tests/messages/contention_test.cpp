/* Many hosts on one area at once, through real scripts run by the built tandemoor: replies
 * to one message at the same moment, writers in a tight loop, a lock held by another
 * program, deletes by uid racing each other, a message of a megabyte, a file-size limit.
 *
 * What the hosts left is read back with a small reader of the Squish files written here from
 * the format's description (offsets by hand, not the library's tables), so the library does
 * not judge its own work. Waits are for what the hosts print, with generous bounds; no test
 * sleeps or times anything. The figures go to the test's log. */
#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "msgapi/msgapi.h"

namespace {

/* ==== A reader of our own ==== */

uint32_t Le32(const std::string& s, size_t at)
{
    if (at + 4 > s.size())
        return 0;
    return (uint32_t)(uint8_t)s[at] | ((uint32_t)(uint8_t)s[at + 1] << 8) |
           ((uint32_t)(uint8_t)s[at + 2] << 16) | ((uint32_t)(uint8_t)s[at + 3] << 24);
}

struct RawMsg {
    uint32_t uid = 0, replyto = 0;
    std::vector<uint32_t> replies; /* the non-empty slots, in order */
    std::string subj, text;
};

/* The messages of an area as its files hold them: the count from the data file's header
 * (offset 4), each index record (12 bytes: frame offset, uid, hash), the frame it names
 * (id 0xAFAE4453, type 0 at +24, message length at +16, control length at +20) and the
 * message header after the frame's 28 bytes (subject at 76, replyto at 174, nine reply
 * slots at 178, the stored uid at 214). A fault empties the list and says why. */
std::vector<RawMsg> ReadRaw(const TempDir& dir, const std::string& area, std::string* fault)
{
    std::string sqd = dir.read(area + ".sqd"), sqi = dir.read(area + ".sqi");
    std::vector<RawMsg> out;
    uint32_t count = Le32(sqd, 4);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t ofs = Le32(sqi, 12 * i), uid = Le32(sqi, 12 * i + 4);
        if (ofs + 28 + 238 > sqd.size() || Le32(sqd, ofs) != 0xAFAE4453 || (Le32(sqd, ofs + 24) & 0xFFFF) != 0) {
            *fault = "message " + std::to_string(i + 1) + ": no message frame at " + std::to_string(ofs);
            return {};
        }
        size_t x = ofs + 28;
        RawMsg m;
        m.uid = uid;
        if (Le32(sqd, x + 214) != uid) {
            *fault = "message " + std::to_string(i + 1) + ": its frame holds another uid";
            return {};
        }
        m.subj = std::string(sqd.data() + x + 76, strnlen(sqd.data() + x + 76, 72));
        m.replyto = Le32(sqd, x + 174);
        for (int k = 0; k < 9; k++)
            if (uint32_t r = Le32(sqd, x + 178 + 4 * k))
                m.replies.push_back(r);
        uint32_t msglen = Le32(sqd, ofs + 16), clen = Le32(sqd, ofs + 20);
        m.text = sqd.substr(x + 238 + clen, msglen - 238 - clen);
        out.push_back(m);
    }
    return out;
}

/* ==== Hosts ==== */

using Hosts = std::vector<std::unique_ptr<Session>>;

/* Starts one host per script in dir (named h<i>.lua), its console closed. */
Hosts StartHosts(const TempDir& dir, int n)
{
    SessionOptions o;
    o.cwd = dir.path();
    Hosts hosts;
    for (int h = 0; h < n; h++) {
        hosts.push_back(std::make_unique<Session>(TANDEMOOR_BIN, std::vector<std::string>{"h" + std::to_string(h) + ".lua"}, o));
        hosts.back()->closeConsole();
    }
    return hosts;
}

/* A Lua line that waits until the test has written the file `go` (all hosts are started). */
const char* const kWaitForGo = "print('ready') while loadstring('go') == '' do end\n";

void Go(const TempDir& dir, Hosts& hosts)
{
    for (auto& h : hosts)
        ASSERT_TRUE(h->waitForOut("ready\n", 60000)) << h->err();
    dir.write("go", "go");
}

/* Ends every host; its exit code must be 0 and its console free of script errors. */
void EndHosts(Hosts& hosts)
{
    for (size_t h = 0; h < hosts.size(); h++) {
        EXPECT_EQ(hosts[h]->wait(180000), 0) << "host " << h << ": " << hosts[h]->err();
        EXPECT_EQ(hosts[h]->err().find("ZEL error"), std::string::npos) << hosts[h]->err();
    }
}

/* Starts the hosts, lets them go at once, waits for their end and reads the area back. */
std::vector<RawMsg> RunHosts(const TempDir& dir, int n, Hosts* hosts)
{
    *hosts = StartHosts(dir, n);
    Go(dir, *hosts);
    EndHosts(*hosts);
    std::string fault;
    std::vector<RawMsg> msgs = ReadRaw(dir, "area", &fault);
    EXPECT_EQ(fault, "");
    return msgs;
}

void MakeArea(const TempDir& dir, const std::string& name, int messages)
{
    MsgApiInit init{1, 0, 0};
    ASSERT_EQ(MsgOpenApi(&init), 0);
    HAREA a = MsgOpenArea(dir.file(name).c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorText();
    for (int i = 1; i <= messages; i++) {
        MsgHeader h{};
        snprintf(h.subj, sizeof h.subj, "m%d", i);
        std::string text = "text " + std::to_string(i) + "\r";
        MsgStored st;
        ASSERT_EQ(MsgStoreMsg(a, &h, text.data(), (uint32_t)text.size() + 1, 0, nullptr, &st), 0);
    }
    MsgCloseArea(a);
    MsgCloseApi();
}

/* The post of one host: subject, body, optionally a reply to message 1; then the result. */
std::string PostLines(const std::string& subject, bool reply)
{
    return "createmsg() putmsg('subject', '" + subject + "') putmsg('body', 'from " + subject + "\\n')\n" +
           (reply ? "putmsg('replyto', '1')\n" : "") +
           "sendmsg()\n"
           "print(string.format('sent %s %d %d %d', '" + subject + "', errno, getmarea('last'), getmarea('lastuid')))\n";
}

struct Sent {
    int err = 1, number = 0, uid = 0;
};

/* subject -> what its host said about its send ("sent <subject> <errno> <last> <lastuid>"). */
std::map<std::string, std::vector<Sent>> SentLines(const Hosts& hosts)
{
    std::map<std::string, std::vector<Sent>> out;
    for (const auto& h : hosts)
        for (const std::string& line : PrefixedLines(h->out(), "sent ")) {
            char subj[80];
            Sent s;
            if (sscanf(line.c_str(), "%79s %d %d %d", subj, &s.err, &s.number, &s.uid) == 4)
                out[subj].push_back(s);
        }
    return out;
}

}  // namespace

/* Nine hosts answer message 1 at the same moment, fifty times over: every answer is in
 * message 1's reply slots, every slot names one of its answers, and each host was told the
 * number and uid of its own message. */
TEST(MessageContention, NineRepliesAtOnceAllGetTheirLinks)
{
    const int kTrials = 50, kHosts = 9;
    int slots = 0, replies = 0, told = 0;
    for (int t = 0; t < kTrials; t++) {
        SCOPED_TRACE("trial " + std::to_string(t));
        TempDir dir;
        MakeArea(dir, "area", 1);
        for (int h = 0; h < kHosts; h++)
            dir.write("h" + std::to_string(h) + ".lua",
                      "gotomarea('area', 'a')\n" + std::string(kWaitForGo) + PostLines("r" + std::to_string(h), true));
        Hosts hosts;
        std::vector<RawMsg> msgs = RunHosts(dir, kHosts, &hosts);
        ASSERT_EQ(msgs.size(), 1u + kHosts);
        std::set<uint32_t> answers;
        std::map<uint32_t, const RawMsg*> byUid;
        for (const RawMsg& m : msgs) {
            byUid[m.uid] = &m;
            if (m.replyto == msgs[0].uid)
                answers.insert(m.uid);
        }
        EXPECT_EQ(answers.size(), (size_t)kHosts);
        std::set<uint32_t> linked(msgs[0].replies.begin(), msgs[0].replies.end());
        EXPECT_EQ(linked, answers) << "message 1's slots are not its answers";
        EXPECT_EQ(msgs[0].replies.size(), linked.size()) << "a slot twice";
        slots += (int)msgs[0].replies.size();
        replies += (int)answers.size();
        for (const auto& [subj, sends] : SentLines(hosts)) {
            ASSERT_EQ(sends.size(), 1u) << subj;
            const Sent& s = sends[0];
            EXPECT_EQ(s.err, 0) << subj;
            ASSERT_GE(s.number, 1);
            ASSERT_LE(s.number, (int)msgs.size());
            EXPECT_EQ(msgs[s.number - 1].subj, subj) << "told number " << s.number;
            EXPECT_EQ(msgs[s.number - 1].uid, (uint32_t)s.uid) << subj;
            told += msgs[s.number - 1].subj == subj;
        }
    }
    printf("reply race: %d trials of %d hosts: %d replies stored, %d in the slots, %d told their own number\n",
           kTrials, kHosts, replies, slots, told);
    EXPECT_EQ(slots, kTrials * kHosts);
    EXPECT_EQ(told, kTrials * kHosts);
}

/* Eight hosts post 600 messages each in a tight loop: not one send fails, every message is
 * there once, and each host was told its own numbers. */
TEST(MessageContention, EightHostsPostingInATightLoopAllSucceed)
{
    const int kHosts = 8, kPosts = 600;
    TempDir dir;
    MakeArea(dir, "area", 0);
    for (int h = 0; h < kHosts; h++)
        dir.write("h" + std::to_string(h) + ".lua",
                  "gotomarea('area', 'a')\n" + std::string(kWaitForGo) +
                      "local failed, wrong = 0, 0\n"
                      "for k = 1, " + std::to_string(kPosts) + " do\n"
                      "  local subject = 'h" + std::to_string(h) + "-' .. k\n"
                      "  createmsg() putmsg('subject', subject) putmsg('body', 'text\\n') sendmsg()\n"
                      "  if errno ~= 0 then failed = failed + 1 print('failed ' .. errno)\n"
                      "  elseif getmsg(getmarea('last'), 'subject') ~= subject then wrong = wrong + 1 end\n"
                      "end\n"
                      "print('done ' .. failed .. ' ' .. wrong)\n");
    Hosts hosts;
    std::vector<RawMsg> msgs = RunHosts(dir, kHosts, &hosts);
    int failed = 0;
    for (auto& h : hosts) {
        std::vector<std::string> done = PrefixedLines(h->out(), "done ");
        ASSERT_EQ(done.size(), 1u) << h->out() << h->err();
        EXPECT_EQ(done[0], "0 0") << "failed and misnumbered sends: " << h->err();
        failed += (int)PrefixedLines(h->out(), "failed ").size();
    }
    std::set<std::string> subjects;
    for (const RawMsg& m : msgs)
        subjects.insert(m.subj);
    printf("tight loop: %d hosts x %d posts: %d failed, %zu stored, %zu distinct\n", kHosts, kPosts, failed,
           msgs.size(), subjects.size());
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(msgs.size(), (size_t)kHosts * kPosts);
    EXPECT_EQ(subjects.size(), (size_t)kHosts * kPosts);
}

/* Another program holds the area's lock (byte 0 of the data file, as other tools lock) until
 * every host has given up: each send fails where the script sees it (errno -3, "last" 0), the
 * message kept for another try; once the lock is let go, the second try stores each message
 * once. */
TEST(MessageContention, ALockHeldElsewhereFailsSendsVisiblyAndNothingIsStoredTwice)
{
    const int kHosts = 4;
    TempDir dir;
    MakeArea(dir, "area", 1);
    LockHolder holder(dir.file("area.sqd"));
    ASSERT_TRUE(holder.held());
    for (int h = 0; h < kHosts; h++) {
        std::string subj = "s" + std::to_string(h);
        dir.write("h" + std::to_string(h) + ".lua",
                  "gotomarea('area', 'a')\n"
                  "createmsg() putmsg('subject', '" + subj + "') putmsg('body', 'text\\n') sendmsg()\n"
                  "print(string.format('first %d %d', errno, getmarea('last')))\n"
                  "while loadstring('again') == '' do end\n"
                  "sendmsg()\n"
                  "print(string.format('sent " + subj + " %d %d %d', errno, getmarea('last'), getmarea('lastuid')))\n");
    }
    Hosts hosts = StartHosts(dir, kHosts);
    for (auto& h : hosts) {
        ASSERT_TRUE(h->waitForOut("first ", 120000)) << h->err();
        EXPECT_TRUE(h->waitForOut("first -3 0\n", 5000)) << h->out();
        EXPECT_NE(h->err().find("stayed locked"), std::string::npos) << h->err();
    }
    holder.release();
    dir.write("again", "go");
    EndHosts(hosts);
    std::string fault;
    std::vector<RawMsg> msgs = ReadRaw(dir, "area", &fault);
    ASSERT_EQ(fault, "");
    std::map<std::string, int> copies;
    for (const RawMsg& m : msgs)
        copies[m.subj]++;
    for (const auto& [subj, sends] : SentLines(hosts)) {
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].err, 0) << subj;
        EXPECT_EQ(copies[subj], 1) << subj << " stored " << copies[subj] << " times";
        ASSERT_GE(sends[0].number, 1);
        EXPECT_EQ(msgs[sends[0].number - 1].subj, subj);
    }
    EXPECT_EQ(msgs.size(), 1u + kHosts);
}

/* Sixteen hosts each delete their own messages by uid while the others delete theirs: every
 * delete removes the message it names, and no other message goes. A host takes the uid with
 * what it reads (the same uid at the number before and after the subject: numbers only move
 * down, so nothing moved in between), as a board does when it shows a message. */
TEST(MessageContention, DeletesByUidRemoveExactlyTheMessageRead)
{
    const int kHosts = 16, kEach = 15;
    TempDir dir;
    MakeArea(dir, "area", kHosts * kEach);
    for (int h = 0; h < kHosts; h++)
        dir.write("h" + std::to_string(h) + ".lua",
                  "gotomarea('area', 'a')\n" + std::string(kWaitForGo) +
                      "for pass = 1, 50 do\n"
                      "  local left = 0\n"
                      "  local n = 1\n"
                      "  while n <= getmarea('total') do\n"
                      "    local uid = getmsg(n, 'uid')\n"
                      "    local s = getmsg(n, 'subject')\n"
                      "    local k = tonumber(s:match('^m(%d+)$') or '0')\n"
                      "    if k > 0 and k % " + std::to_string(kHosts) + " == " + std::to_string(h) + " then\n"
                      "      left = left + 1\n"
                      "      if uid == getmsg(n, 'uid') then\n"
                      "        uid = tonumber(uid:match('^(%d+);') or '0')\n"
                      "        if uid > 0 and delmsguid(uid) == 0 then print('deleted ' .. uid .. ' ' .. s) end\n"
                      "      end\n"
                      "    end\n"
                      "    n = n + 1\n"
                      "  end\n"
                      "  if left == 0 then break end\n"
                      "end\n");
    Hosts hosts;
    std::vector<RawMsg> msgs = RunHosts(dir, kHosts, &hosts);
    int deleted = 0;
    for (auto& h : hosts)
        for (const std::string& line : PrefixedLines(h->out(), "deleted ")) {
            unsigned uid = 0;
            char subj[40];
            ASSERT_EQ(sscanf(line.c_str(), "%u %39s", &uid, subj), 2);
            EXPECT_EQ("m" + std::to_string(uid), std::string(subj)) << "uid " << uid << " was another message";
            deleted++;
        }
    printf("deletes by uid: %d hosts, %d deletes, %zu messages left\n", kHosts, deleted, msgs.size());
    EXPECT_EQ(deleted, kHosts * kEach);
    EXPECT_EQ(msgs.size(), 0u);
}

/* A body of a megabyte (where the largest message allows it) is stored and read back byte
 * for byte, and printmsg pages through it to its last line. */
TEST(MessageContention, AMegabyteBodyComesBackWholeAndPrintsToTheEnd)
{
    TempDir dir;
    dir.write("h.lua",
              "gotomarea('area', 'a') screenlen(20) pages = 0\n"
              "local lines = {}\n"
              "for i = 1, 25000 do lines[#lines + 1] = string.format('line %05d of a long message, to the end', i) end\n"
              "local body = table.concat(lines, '\\n') .. '\\nTHE LAST LINE\\n'\n"
              "createmsg() putmsg('subject', 'big') putmsg('body', body) sendmsg()\n"
              "local back = getmsg(getmarea('last'), 'body')\n"
              "print('size ' .. #body .. ' same ' .. tostring(back == body:gsub('\\n', '\\r')))\n"
              "setfunc('moreprompt', 'pages = pages + 1')\n"
              "print('[' .. printmsg(back, '', '') .. ']', pages)\n");
    setenv("TANDEMOOR_MESSAGE_KB", "2048", 1);
    RunResult r = RunProgram(TANDEMOOR_BIN, {"h.lua"}, "", dir.path(), 60000);
    unsetenv("TANDEMOOR_MESSAGE_KB");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("same true"), std::string::npos) << r.err;
    size_t size = r.out.find("size ");
    ASSERT_NE(size, std::string::npos);
    EXPECT_GT(std::stoul(r.out.substr(size + 5)), 1000000u);
    size_t end = r.out.find("THE LAST LINE\n[0]\t");
    ASSERT_NE(end, std::string::npos) << "printmsg did not reach the end";
    EXPECT_GE(std::stoi(r.out.substr(end + 18)), 25000 / 19);
    std::string fault;
    std::vector<RawMsg> msgs = ReadRaw(dir, "area", &fault);
    ASSERT_EQ(msgs.size(), 1u) << fault;
    EXPECT_EQ(msgs[0].text.substr(msgs[0].text.size() - 15), std::string("THE LAST LINE\r") + '\0');
}

/* Under a file-size limit (as on a full disk) a send fails where the script sees it (errno
 * -4, "last" 0) and the host goes on, instead of being killed by SIGXFSZ; the area is as it
 * was and takes the next message that fits. */
TEST(MessageContention, AFileSizeLimitFailsTheSendNotTheHost)
{
    TempDir dir;
    MakeArea(dir, "area", 1);
    dir.write("h.lua",
              "gotomarea('area', 'a')\n"
              "createmsg() putmsg('subject', 'big') putmsg('body', string.rep('x', 300000)) sendmsg()\n"
              "print(string.format('big %d %d', errno, getmarea('last')))\n"
              "createmsg() putmsg('subject', 'small') putmsg('body', 'small\\n') sendmsg()\n"
              "print(string.format('small %d %d', errno, getmarea('last')))\n");
    std::string before = dir.read("area.sqd");
    RunResult r = RunProgram("/bin/sh", {"-c", "ulimit -f 200 && TANDEMOOR_MESSAGE_KB=1024 exec " +
                                                std::string(TANDEMOOR_BIN) + " h.lua"},
                             "", dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("big -4 0\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("small 0 2\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    std::string fault;
    std::vector<RawMsg> msgs = ReadRaw(dir, "area", &fault);
    ASSERT_EQ(msgs.size(), 2u) << fault;
    EXPECT_EQ(msgs[1].subj, "small");
}
