/* Twenty hosts on two shared areas at once: each posts, reads and marks, some are killed in
 * the middle of it. Afterwards every message a host saw posted is there once, each area
 * passes the library's own check, and each caller's map holds that caller's marks and no
 * one else's. Bounded: a fixed number of posts per host. The figures go to the test's log. */
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "msgapi/msgapi.h"

namespace {

constexpr int HOSTS = 20;
constexpr int POSTS = 25;
constexpr int KILLED = 4; /* hosts 0..3 are killed once they have posted a few */

TEST(MessageCrowd, TwentyHostsPostReadAndMarkOnSharedAreas)
{
    TempDir dir;
    /* The areas exist before the crowd arrives. */
    dir.write("make.lua", "print(gotomarea('base/one', 'one'), gotomarea('base/two', 'two'))\n");
    RunResult made = RunProgram(TANDEMOOR_BIN, {"make.lua"}, "", dir.path());
    ASSERT_EQ(made.code, 0);

    /* Each host posts into both areas in turn, reads what is there and marks its own posts
     * read; "posted" is printed only after sendmsg has come back without an error. */
    for (int h = 0; h < HOSTS; h++) {
        std::string s =
            "setuid('u" + std::to_string(h) + "')\n"
            "local areas = {'one', 'two'}\n"
            "for k = 1, " + std::to_string(POSTS) + " do\n"
            "  local area = areas[k % 2 + 1]\n"
            "  gotomarea('base/' .. area, area)\n"
            "  local subject = 'h" + std::to_string(h) + "-' .. k\n"
            "  createmsg() putmsg('subject', subject) putmsg('body', 'from host " +
            std::to_string(h) + "\\n') sendmsg()\n"
            "  print('posted ' .. area .. ' ' .. subject)\n"
            "  local total = getmarea('total')\n"
            "  for n = 1, total do\n"
            "    if getmsg(n, 'subject') == subject then markmsg(n, 1) end\n"
            "  end\n"
            "  print('read ' .. total)\n"
            "end\n";
        dir.write("h" + std::to_string(h) + ".lua", s);
    }
    SessionOptions o;
    o.cwd = dir.path();
    std::vector<std::unique_ptr<Session>> hosts;
    for (int h = 0; h < HOSTS; h++) {
        hosts.push_back(std::make_unique<Session>(TANDEMOOR_BIN,
                                                  std::vector<std::string>{"h" + std::to_string(h) + ".lua"}, o));
        hosts.back()->closeConsole();
    }
    for (int h = 0; h < KILLED; h++) {
        hosts[h]->waitForOut("posted " + std::string(h % 2 ? "one" : "two") + " h" +
                                 std::to_string(h) + "-" + std::to_string(3 + h),
                             60000);
        kill(hosts[h]->pid(), SIGKILL);
    }
    std::map<std::string, std::set<std::string>> acknowledged; /* area -> subjects */
    int reads = 0, ended = 0;
    for (int h = 0; h < HOSTS; h++) {
        int rc = hosts[h]->wait(120000);
        if (h >= KILLED) {
            EXPECT_EQ(rc, 0) << "host " << h << ": " << hosts[h]->err();
            EXPECT_EQ(hosts[h]->err(), "") << "host " << h;
            ended++;
        }
        for (const std::string& p : PrefixedLines(hosts[h]->out(), "posted ")) {
            size_t blank = p.find(' ');
            acknowledged[p.substr(0, blank)].insert(p.substr(blank + 1));
        }
        reads += (int)PrefixedLines(hosts[h]->out(), "read ").size();
    }

    /* Every acknowledged message is there exactly once; the areas are sound. */
    MsgApiInit init{1, 0, 0};
    ASSERT_EQ(MsgOpenApi(&init), 0);
    size_t stored = 0;
    for (const char* area : {"one", "two"}) {
        HAREA a = MsgOpenArea(dir.file(std::string("base/") + area).c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << area;
        EXPECT_EQ(MsgCheckArea(a), 0) << area << ": " << MsgErrorText();
        MsgCloseArea(a);
        dir.write("list.lua", std::string("gotomarea('base/") + area + "', '" + area + "')\n"
                              "for n = 1, getmarea('total') do print('subject ' .. getmsg(n, 'subject')) end\n");
        RunResult r = RunProgram(TANDEMOOR_BIN, {"list.lua"}, "", dir.path());
        std::multiset<std::string> present;
        for (const std::string& s : PrefixedLines(r.out, "subject "))
            present.insert(s);
        stored += present.size();
        for (const std::string& s : acknowledged[area])
            EXPECT_EQ(present.count(s), 1u) << area << " " << s;
    }

    /* Each map marks exactly that caller's own posts: none was written over by another. */
    for (int h = KILLED; h < HOSTS; h++) {
        std::string prefix = "h" + std::to_string(h) + "-";
        dir.write("check.lua", "setuid('u" + std::to_string(h) + "')\n"
                               "local wrong = 0\n"
                               "for _, area in ipairs{'one', 'two'} do\n"
                               "  gotomarea('base/' .. area, area)\n"
                               "  for n = 1, getmarea('total') do\n"
                               "    local mine = getmsg(n, 'subject'):sub(1, " +
                                   std::to_string(prefix.size()) + ") == '" + prefix + "'\n"
                               "    if (markmsg(n) == 1) ~= mine then wrong = wrong + 1 end\n"
                               "  end\n"
                               "end\n"
                               "print('wrong ' .. wrong)\n");
        RunResult r = RunProgram(TANDEMOOR_BIN, {"check.lua"}, "", dir.path());
        EXPECT_NE(r.out.find("wrong 0\n"), std::string::npos) << "u" << h << ": " << r.out << r.err;
    }
    size_t acked = acknowledged["one"].size() + acknowledged["two"].size();
    RecordProperty("acknowledged", (int)acked);
    RecordProperty("stored", (int)stored);
    printf("crowd: %d hosts (%d killed), %zu messages acknowledged, %zu stored, %d reads of an area\n",
           HOSTS, KILLED, acked, stored, reads);
    EXPECT_EQ(ended, HOSTS - KILLED);
    EXPECT_GE(stored, acked);
}

} // namespace
