/* Many calls on one board, with real hosts in one data folder, each with a caller on a
 * socket: node numbers, who sees whom, node messages in the key wait (and not in a listing's
 * more prompt), a killed host's node, one user on two nodes, -node, the sysop's tool (list,
 * send, hangup, watch) and the bad input of the node built-ins. */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

constexpr int WAIT_MS = 60000; /* generous: the machine may be busy */

const std::string TOOL = (fs::path(TANDEMOOR_BIN).parent_path() / "tandemoor-nodes").string();

/* A caller's console for the built-ins: each line typed is a Lua expression, its value shown
 * as "= <value>". The caller logs on as $WHO; list(n) is a listing that pauses at the more
 * prompt every few lines. */
const char* const REPL = R"lua(
local who = getenv("WHO") or ""
if who ~= "" then printf("other %d\n", setnode("name", who)) end
setnode("activity", "testing " .. who)
screenlen(6)
function more()
  -- n: non-stop, no more pauses in this call
  if getchar("-- More --", 0) == 110 then screenlen(200) end
  printf("\r          \r")
  return 0
end
setfunc("moreprompt", "more()")
function list(n) for i = 1, n do printf("line %d\n", i) end printf("list end\n") return n end
printf("node %d\n", nodenum())
while true do
  local cmd = getstring("cmd> ")
  printf("\n")
  if cmd == "q" then bye() end
  local ok, r = pcall(load("return " .. cmd) or function() return "?" end)
  printf("= %s\n", tostring(r))
end
)lua";

struct Board {
    TempDir dir;
    Board() { dir.write("s.lua", REPL); }

    std::unique_ptr<Session> call(const std::string& who, std::vector<std::string> extra = {},
                                  std::vector<std::string> env = {})
    {
        SessionOptions o;
        o.line = LineKind::Socket;
        o.cwd = dir.path();
        o.env = env;
        o.env.push_back("WHO=" + who);
        std::vector<std::string> args = {"-handle", "{fd}"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("s.lua");
        return std::make_unique<Session>(TANDEMOOR_BIN, args, o);
    }

    RunResult tool(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"-d", dir.path()};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(TOOL, all, {}, {}, WAIT_MS);
    }
};

/* Types an expression at the caller's prompt and waits for its value. */
bool Eval(Session& s, const std::string& expr, const std::string& want)
{
    if (!s.waitFor("cmd> ", WAIT_MS))
        return false;
    s.type(expr + "\r");
    return s.waitFor("= " + want + "\r\n", WAIT_MS);
}

} // namespace

TEST(Nodes, TwoCallsSeeEachOtherAndMessagesReachTheKeyWait)
{
    Board b;
    auto ann = b.call("Ann");
    ASSERT_TRUE(ann->waitFor("node 1\r\n", WAIT_MS)) << ann->screen() << ann->err();
    auto bob = b.call("Bob");
    ASSERT_TRUE(bob->waitFor("node 2\r\n", WAIT_MS)) << bob->screen() << bob->err();

    EXPECT_TRUE(Eval(*ann, "getnode(2, 'name') .. '/' .. getnode(2, 'activity')", "Bob/testing Bob"));
    EXPECT_TRUE(Eval(*bob, "getnode(1, 'name') .. '/' .. getnode(1, 'status') .. '/' .. getnode(1, 'front')",
                     "Ann/online/raw"));
    EXPECT_TRUE(Eval(*bob, "maxnode()", "2"));
    EXPECT_TRUE(Eval(*ann, "getnode(2, 'since'):match('^%d%d%d%d%-%d%d%-%d%d,%d%d:%d%d:%d%d$') ~= nil", "true"));

    /* Bob has typed half a line when Ann's message comes: it shows above his prompt, which is
     * drawn again with what he typed, and his entry goes on. */
    ASSERT_TRUE(bob->waitFor("cmd> ", WAIT_MS));
    bob->type("getnode(1, ");
    ASSERT_TRUE(bob->waitFor("getnode(1, ", WAIT_MS));
    EXPECT_TRUE(Eval(*ann, "sendnode(2, 'lunch?')", "0"));
    EXPECT_TRUE(bob->waitFor("\r\x1b[K*** Message from Ann on node 1: lunch?\r\ncmd> getnode(1, ", WAIT_MS))
        << bob->screen();
    bob->type("'name')\r");
    EXPECT_TRUE(bob->waitFor("= Ann\r\n", WAIT_MS)) << bob->screen();

    /* An escape sequence from one caller reaches the other as '?'. */
    EXPECT_TRUE(Eval(*ann, "sendnode(2, 'x\\27[2J\\27[31my')", "0"));
    EXPECT_TRUE(bob->waitFor("*** Message from Ann on node 1: x??y\r\n", WAIT_MS)) << bob->screen();

    /* A message that comes while Bob's listing pauses at its more prompt waits for the next
     * key wait of the script's own. */
    ASSERT_TRUE(bob->waitFor("cmd> ", WAIT_MS));
    bob->type("list(12)\r");
    ASSERT_TRUE(bob->waitFor("-- More --", WAIT_MS));
    EXPECT_TRUE(Eval(*ann, "sendnode(2, 'during the list')", "0"));
    bob->type(" ");
    ASSERT_TRUE(bob->waitFor("-- More --", WAIT_MS));
    bob->type("n");
    ASSERT_TRUE(bob->waitFor("list end", WAIT_MS));
    std::string listing = bob->screen();
    EXPECT_EQ(listing.find("during the list"), std::string::npos) << "shown inside the listing: " << listing;
    EXPECT_TRUE(bob->waitFor("*** Message from Ann on node 1: during the list\r\n", WAIT_MS)) << bob->screen();

    /* The hook, when set, takes the messages in its own way. */
    EXPECT_TRUE(Eval(*bob, "setfunc('nodemsg', 'printf(\"[got %s]\\\\n\", getnodemsg())')", "nil"));
    ASSERT_TRUE(bob->waitFor("cmd> ", WAIT_MS));
    EXPECT_TRUE(Eval(*ann, "sendnode(0, 'to all')", "0"));
    EXPECT_TRUE(bob->waitFor("[got 1:Ann:to all]\r\n", WAIT_MS)) << bob->screen();

    /* getnodemsg by the script itself; a sysop's message from the tool. */
    EXPECT_TRUE(Eval(*bob, "setfunc('nodemsg', 'return 0')", "nil"));
    RunResult t = b.tool({"send", "1", "Closing", "at", "ten"});
    EXPECT_EQ(t.code, 0) << t.err;
    EXPECT_TRUE(ann->waitFor("*** Message from Sysop: Closing at ten\r\n", WAIT_MS)) << ann->screen();
    EXPECT_TRUE(Eval(*ann, "sendnode(2, 'kept') .. getnodemsg()", "0"));
    EXPECT_TRUE(Eval(*bob, "getnodemsg()", "1:Ann:kept"));
    EXPECT_TRUE(Eval(*bob, "getnodemsg()", ""));

    RunResult list = b.tool({"list"});
    EXPECT_EQ(list.code, 0);
    EXPECT_TRUE(std::regex_search(list.out, std::regex("\n   1 Ann +testing Ann +\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d raw +-\n")))
        << list.out;
    EXPECT_NE(list.out.find("   2 Bob "), std::string::npos) << list.out;

    for (Session* s : {ann.get(), bob.get()}) {
        ASSERT_TRUE(s->waitFor("cmd> ", WAIT_MS));
        s->type("q\r");
        EXPECT_EQ(s->wait(WAIT_MS), 0);
    }
    std::string log = b.dir.read("logs/callers");
    EXPECT_TRUE(std::regex_search(log, std::regex("\t1\tAnn\traw\t-\t\\d+\tbye\r\n"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("\t2\tBob\traw\t-\t\\d+\tbye\r\n"))) << log;
    EXPECT_EQ(b.tool({"list"}).out, "No caller is on.\n");
}

TEST(Nodes, AKilledHostFreesItsNodeAtOnce)
{
    Board b;
    auto one = b.call("One");
    ASSERT_TRUE(one->waitFor("node 1\r\n", WAIT_MS));
    auto two = b.call("Two");
    ASSERT_TRUE(two->waitFor("node 2\r\n", WAIT_MS));
    auto three = b.call("Three");
    ASSERT_TRUE(three->waitFor("node 3\r\n", WAIT_MS));

    kill(two->pid(), SIGKILL);
    EXPECT_EQ(two->wait(WAIT_MS), 128 + SIGKILL);
    EXPECT_TRUE(Eval(*one, "getnode(2, 'status') .. '[' .. getnode(2, 'name') .. ']'", "free[]"));
    EXPECT_TRUE(Eval(*one, "sendnode(2, 'anyone?')", "-1"));
    RunResult list = b.tool({"list"});
    EXPECT_EQ(list.out.find("Two"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("   3 Three"), std::string::npos) << list.out;

    auto next = b.call("Next");
    EXPECT_TRUE(next->waitFor("node 2\r\n", WAIT_MS)) << next->screen();
    EXPECT_TRUE(Eval(*three, "getnode(1, 'name') .. getnode(2, 'name') .. maxnode()", "OneNext3"));
}

TEST(Nodes, ThirtyHostsAtOnceGetThirtyNumbers)
{
    Board b;
    std::vector<std::unique_ptr<Session>> calls;
    for (int i = 0; i < 30; i++)
        calls.push_back(b.call("c" + std::to_string(i)));
    std::set<int> numbers;
    for (auto& c : calls) {
        ASSERT_TRUE(c->waitFor("other 0\r\nnode ", WAIT_MS)) << c->screen() << c->err();
        ASSERT_TRUE(c->waitFor("\r\n", WAIT_MS));
        numbers.insert(std::stoi(c->screen().substr(c->screen().rfind("node ") + 5)));
    }
    EXPECT_EQ(numbers.size(), 30u);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 30);
    for (auto& c : calls)
        c->hangup();
    for (auto& c : calls)
        EXPECT_EQ(c->wait(WAIT_MS), 0);
    EXPECT_EQ(b.tool({"list"}).out, "No caller is on.\n");
}

TEST(Nodes, OneUserOnTwoNodes)
{
    Board b;
    b.dir.write("users/ann", "name             Ann\r\npw               old\r\ncalls            4\r\n");
    auto first = b.call("Ann");
    ASSERT_TRUE(first->waitFor("other 0\r\n", WAIT_MS));
    auto second = b.call("ann");
    EXPECT_TRUE(second->waitFor("other 1\r\n", WAIT_MS)) << "refused: Ann is on node 1";
    EXPECT_TRUE(Eval(*second, "'[' .. getnode(2, 'name') .. ']'", "[]"));

    /* Both load the record; each changes a variable of its own, and one the password while
     * the other logs off later: every change stays. */
    EXPECT_TRUE(Eval(*first, "loaduser('ann')", "0"));
    EXPECT_TRUE(Eval(*second, "loaduser('ann')", "0"));
    EXPECT_TRUE(Eval(*first, "setuservar('colour', '0') + saveuser('ann')", "0"));
    EXPECT_TRUE(Eval(*second, "setuservar('charset', '5') + saveuser('ann')", "0"));
    EXPECT_TRUE(Eval(*first, "setuservar('pw', 'new') + saveuser('ann')", "0"));
    EXPECT_TRUE(Eval(*second, "setuservar('lastcall', '99') + setuservar('calls', '5') + saveuser('ann')", "0"));
    EXPECT_EQ(b.dir.read("users/ann"), "name             Ann\r\n"
                                       "pw               new\r\n"
                                       "calls            5\r\n"
                                       "colour           0\r\n"
                                       "charset          5\r\n"
                                       "lastcall         99\r\n");
    first->type("q\r");
    EXPECT_EQ(first->wait(WAIT_MS), 0);
    EXPECT_TRUE(Eval(*second, "setnode('name', 'Ann')", "0")) << "free once the first call is over";
}

TEST(Nodes, NodeAskedForOnTheCommandLine)
{
    Board b;
    auto seven = b.call("Seven", {"-node", "7"});
    ASSERT_TRUE(seven->waitFor("node 7\r\n", WAIT_MS)) << seven->screen();
    auto clash = b.call("Clash", {"-node", "7"});
    EXPECT_EQ(clash->wait(WAIT_MS), 3);
    EXPECT_NE(clash->out().find("?Node 7 is in use.\n"), std::string::npos) << clash->out();
    auto low = b.call("Low");
    EXPECT_TRUE(low->waitFor("node 1\r\n", WAIT_MS));
    EXPECT_TRUE(Eval(*low, "maxnode()", "7"));
}

TEST(Nodes, BadInputOfTheNodeBuiltIns)
{
    Board b;
    auto ann = b.call("Ann");
    ASSERT_TRUE(ann->waitFor("node 1\r\n", WAIT_MS));
    struct Case {
        const char* expr;
        const char* want;
    } alone[] = {
        {"sendnode(5, 'hi')", "-1"},
        {"sendnode(0, 'hi')", "-1"}, /* nobody else is on */
        {"sendnode(-3, 'hi')", "-1"},
        {"sendnode(1, '')", "-1"},
        {"getnode(-1, 'status') .. getnode(-1, 'name')", "free"},
        {"getnode(100000, 'status') .. getnode(100000, 'front')", "free"},
        {"getnode(1, 'colour')", "nil"},
        {"setnode('colour', 'x')", "nil"},
        {"maxnode()", "1"},
    };
    for (const Case& c : alone)
        EXPECT_TRUE(Eval(*ann, c.expr, c.want)) << c.expr << "\n" << ann->screen();
    EXPECT_NE(ann->err().find("Unknown getnode() part: colour"), std::string::npos) << ann->err();

    auto bob = b.call("Bob");
    ASSERT_TRUE(bob->waitFor("node 2\r\n", WAIT_MS));
    EXPECT_TRUE(Eval(*ann, "sendnode(2, string.rep('x', 10240))", "0"));
    EXPECT_TRUE(bob->waitFor("*** Message from Ann on node 1: " + std::string(160, 'x') + "\r\n", WAIT_MS))
        << bob->screen();
    EXPECT_TRUE(Eval(*ann, "sendnode(2, 'a\\0b\\27[1;31mc\\7d\\27')", "0"));
    EXPECT_TRUE(bob->waitFor("*** Message from Ann on node 1: a?b?c?d?\r\n", WAIT_MS)) << bob->screen();
    /* A name with screen codes is cleaned too. */
    EXPECT_TRUE(Eval(*bob, "setnode('name', 'Bo\\27[2Jb') .. getnode(2, 'name')", "0Bo?b"));

    /* In a safe run only nodenum works. */
    b.dir.write("door.lua", "printf('door %d %s %s\\n', nodenum(), tostring((maxnode())), tostring((getnode(1, 'name'))))");
    EXPECT_TRUE(Eval(*bob, "runsafe('door.lua', '')", "nil"));
    EXPECT_NE(bob->screen().find("door 2 nil nil\r\n"), std::string::npos) << bob->screen();
}

TEST(Nodes, AnUnusableNodeFolderLeavesTheCallGoingOn)
{
    Board b;
    b.dir.write("nodes", "a file where the node folder should be");
    auto ann = b.call("Ann");
    ASSERT_TRUE(ann->waitFor("node 0\r\n", WAIT_MS)) << ann->screen() << ann->err();
    EXPECT_NE(ann->err().find(">> Error: Can't use the node folder 'nodes'. Not a directory"), std::string::npos)
        << ann->err();
    EXPECT_NE(ann->err().find("This call has no node: the node folder could not be used!"), std::string::npos)
        << ann->err();
    EXPECT_TRUE(Eval(*ann, "sendnode(1, 'x')", "nil"));
    EXPECT_TRUE(Eval(*ann, "getnodemsg()", "nil"));
    EXPECT_TRUE(Eval(*ann, "getnode(1, 'status') .. maxnode()", "free0"));
    EXPECT_TRUE(Eval(*ann, "1 + 1", "2")) << "the call goes on";
    ann->type("q\r");
    EXPECT_EQ(ann->wait(WAIT_MS), 0);
}

/* hangup ends a call the way a lost carrier does: the caller's map is saved, the host exits
 * with 0 and the callers log says so. The tool's bad input and a free node exit with 1 or 2. */
TEST(Nodes, TheToolHangsUpAndRefusesFreeNodes)
{
    Board b;
    auto ann = b.call("Ann");
    ASSERT_TRUE(ann->waitFor("node 1\r\n", WAIT_MS));
    EXPECT_TRUE(Eval(*ann,
                     "(function() setuid('ann') gotomarea('msgbase/local', 'local') createmsg() "
                     "putmsg('from', 'Ann') putmsg('to', 'All') putmsg('subject', 's') "
                     "putmsg('body', 'hi') sendmsg() return markmsg(1, 1) end)()",
                     "1"));
    ASSERT_TRUE(ann->waitFor("cmd> ", WAIT_MS));
    RunResult h = b.tool({"hangup", "1"});
    EXPECT_EQ(h.code, 0) << h.err;
    EXPECT_EQ(h.out, "Node 1 hung up.\n");
    EXPECT_EQ(ann->wait(WAIT_MS), 0);
    EXPECT_NE(b.dir.read("msgmap/ann").find("local: 1"), std::string::npos) << b.dir.read("msgmap/ann");
    EXPECT_TRUE(std::regex_search(b.dir.read("logs/callers"), std::regex("\t1\tAnn\traw\t-\t\\d+\thangup\r\n")))
        << b.dir.read("logs/callers");

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* err;
    } cases[] = {
        {{"hangup", "1"}, 1, "Node 1 is free.\n"},
        {{"send", "1", "hello"}, 1, "Node 1 is free.\n"},
        {{"send", "0", "hello"}, 1, "No caller is on.\n"},
        {{"chat", "4"}, 1, "Node 4 is free.\n"},
        {{"hangup", "0"}, 2, "Bad node number '0': 1 to 250.\n"},
        {{"send", "x", "hello"}, 2, "Bad node number 'x': 1 to 250.\n"},
        {{"chat", "251"}, 2, "Bad node number '251': 1 to 250.\n"},
        {{"send", "1"}, 2, nullptr},
        {{"bogus"}, 2, nullptr},
    };
    for (const Case& c : cases) {
        RunResult r = b.tool(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0];
        if (c.err)
            EXPECT_EQ(r.err, c.err) << c.args[0];
        else
            EXPECT_NE(r.err.find("usage: tandemoor-nodes"), std::string::npos) << r.err;
    }
}

/* watch: the table as it changes, and the bell when a caller pages the sysop. */
TEST(Nodes, WatchShowsChangesAndRingsForAPage)
{
    Board b;
    SessionOptions o;
    Session watch(TOOL, {"-d", b.dir.path(), "watch"}, o);
    ASSERT_TRUE(watch.waitForOut("No caller is on.", WAIT_MS)) << watch.out();
    auto ann = b.call("Ann");
    ASSERT_TRUE(watch.waitForOut("   1 Ann ", WAIT_MS)) << watch.out();
    EXPECT_TRUE(Eval(*ann, "setnode('activity', 'reading mail')", "0"));
    ASSERT_TRUE(watch.waitForOut("reading mail", WAIT_MS)) << watch.out();
    EXPECT_EQ(watch.out().find('\a'), std::string::npos);
    EXPECT_TRUE(Eval(*ann, "setnode('page', 'yes')", "0"));
    ASSERT_TRUE(watch.waitForOut("paging the sysop", WAIT_MS)) << watch.out();
    EXPECT_NE(watch.out().find("\a\x1b[H\x1b[2J"), std::string::npos) << "the bell with the page";
    RunResult list = b.tool({"list"});
    EXPECT_NE(list.out.find("*** paging the sysop since "), std::string::npos) << list.out;
    EXPECT_TRUE(Eval(*ann, "getnode(1, 'page') ~= ''", "true"));
    watch.closeConsole();
    EXPECT_EQ(watch.wait(WAIT_MS), 0);
}
