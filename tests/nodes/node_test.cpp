/* The node module in-process, with other calls played by forked children (each process has
 * one node, as each host does): taking numbers, the lock freeing a killed call's node, entries,
 * the name that may be on one node only, message queues and the callers log under many
 * writers at once, and texts cleaned of screen codes. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "nodes/chat.h"
#include "nodes/node.h"

namespace fs = std::filesystem;

namespace {

/* Another call: a child that runs `start`, reports one line back and then waits until it is
 * ended (a signal: a pipe would be inherited by the later children and never close). */
struct Call {
    // -1 stands for no child to end. end() and killNow() both put it back, so the destructor does
    // not signal a pid that has already been waited for.
    pid_t pid = -1;
    int fromChild = -1;

    // `start` runs in a forked copy of the test process, so whatever it changes in memory stays
    // there and only the returned string reaches the parent. The child never leaves this
    // constructor: it would otherwise run on through the rest of the test body as a second test
    // process.
    explicit Call(const std::function<std::string()>& start)
    {
        int up[2];
        if (pipe(up) != 0)
            abort();
        pid = fork();
        if (pid == 0) {
            close(up[0]);
            // The newline is what said() reads up to, so a report must not hold one itself.
            std::string said = start() + "\n";
            (void)!write(up[1], said.data(), said.size());
            for (;;)
                pause();
        }
        // With the parent's copy of the write end closed, a child that dies before reporting gives
        // said() an end of file instead of a wait without end. It also keeps later children from
        // inheriting that end.
        close(up[1]);
        fromChild = up[0];
    }
    /* What the child reported (its start done). */
    std::string said()
    {
        // Blocks until the child has finished `start`, which makes said() the point where a test
        // knows that the call has its node or has sent its messages.
        std::string s;
        char c;
        while (read(fromChild, &c, 1) == 1 && c != '\n')
            s += c;
        return s;
    }
    void end()
    {
        // kill() with pid -1 would signal every process this user may signal, hence the check.
        // After waitpid the child is gone, so a test can look at the freed node at once.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    void killNow()
    {
        // SIGKILL can't be caught, so no code of the child gets to tidy up: the node has to come
        // free without its help.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Call()
    {
        end();
        close(fromChild);
    }
};

// Each test works in a temporary folder of its own, made the current one because the node files
// are reached by relative paths such as nodes/1.msg and logs/callers.
class Nodes : public testing::Test {
protected:
    void SetUp() override
    {
        old_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override
    {
        // Gives up the node this process may hold while the folder is still current; the next test
        // in the same process can then start with node 1. It also runs after tests that took no
        // node or have ended it already, so NOD_End must bear that.
        NOD_End("test");
        fs::current_path(old_);
    }
    TempDir dir_;
    fs::path old_;
};

// The number comes as text so that a child can hand it back as its report. A refusal comes the
// same way, as the error number.
std::string Taken(int wanted = 0, const char* front = "telnet", const char* address = "10.0.0.1")
{
    return std::to_string(NOD_Take(wanted, front, address));
}

} // namespace

TEST(NodeTexts, CleanedOfScreenCodes)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"red \x1b[31mRED\x1b[0m end", "red ?RED? end"},
        {"clear\x1b[2J\x1b[0;0Hhome", "clear??home"},
        {"title \x1b]0;owned\a here", "title ? here"},
        {"title \x1b]2;x\x1b\\ st", "title ? st"},
        {"esc c \x1b" "c reset", "esc c ? reset"},
        {std::string("nul\0byte", 8), "nul?byte"},
        {"bell\a tab\t cr\r lf\n del\x7f", "bell? tab? cr? lf? del?"},
        {"cut \x1b[", "cut ?"},
        {"\x84\x94\x81 stay", "\x84\x94\x81 stay"}, /* code page 850 letters */
    };
    for (const Case& c : cases)
        EXPECT_EQ(NOD_Clean(c.in, NOD_TEXT_MAX), c.out) << c.in;
    EXPECT_EQ(NOD_Clean(std::string(10240, 'x'), NOD_TEXT_MAX), std::string(160, 'x'));
}

TEST_F(Nodes, NumbersLocksAndAKilledCall)
{
    Call one([] { return Taken(); });
    // Waiting for each report before the next fork is what makes the numbers 1, 2, 3 certain;
    // started together, the calls could take them in another order.
    ASSERT_EQ(one.said(), "1");
    Call two([] { return Taken(); });
    ASSERT_EQ(two.said(), "2");
    Call three([] { return Taken(0, "ssh", "192.0.2.7"); });
    ASSERT_EQ(three.said(), "3");
    EXPECT_EQ(NOD_Highest(), 3);

    NodeInfo i = NOD_Read(3);
    EXPECT_TRUE(i.online);
    EXPECT_EQ(i.front, "ssh");
    EXPECT_EQ(i.address, "192.0.2.7");
    EXPECT_EQ(i.pid, three.pid);
    EXPECT_EQ(i.name, "");
    // Ten characters, a comma at index 10 and eight more make the 19.
    EXPECT_EQ(i.since.size(), 19u) << i.since;
    EXPECT_EQ(i.since[10], ',') << i.since;

    /* A node in use cannot be taken by number. */
    Call clash([] { return Taken(2); });
    EXPECT_EQ(clash.said(), std::to_string(NOD_IN_USE));

    /* Killed, a call frees its node at once: the next call gets the lowest free number. */
    two.killNow();
    EXPECT_FALSE(NOD_Read(2).online);
    EXPECT_EQ(NOD_Read(2).front, "") << "a free node shows nothing of its last call";
    EXPECT_EQ(NOD_List().size(), 2u);
    EXPECT_TRUE(NOD_Read(1).online && NOD_Read(3).online) << "the other nodes are unharmed";
    // Here the test process itself becomes a call: 1 and 3 are still held by children, so 2 is the
    // lowest free number.
    EXPECT_EQ(Taken(), "2");
    EXPECT_EQ(NOD_Own(), 2);
    EXPECT_EQ(NOD_Read(2).front, "telnet");

    three.end();
    EXPECT_EQ(NOD_Highest(), 2);
    for (int n : {-1, 0, NOD_MAX + 1, 100000})
        EXPECT_FALSE(NOD_Read(n).online) << n;
}

TEST_F(Nodes, ThirtyCallsAtOnceGetThirtyNumbers)
{
    std::vector<std::unique_ptr<Call>> calls;
    for (int i = 0; i < 30; i++)
        calls.push_back(std::make_unique<Call>([] { return Taken(); }));
    std::set<std::string> numbers;
    // The calls were all started before the first report is read, so they compete for the numbers.
    // Two calls with the same number would fall together in the set and leave it short of 30.
    for (auto& c : calls)
        numbers.insert(c->said());
    std::set<std::string> want;
    for (int i = 1; i <= 30; i++)
        want.insert(std::to_string(i));
    EXPECT_EQ(numbers, want);
    EXPECT_EQ(NOD_List().size(), 30u);
}

TEST_F(Nodes, OneNameOnOneNode)
{
    Call ann([] {
        int other = -1;
        std::string n = Taken();
        int rc = NOD_Set(NOD_PART_NAME, "Ann Smith", &other);
        return n + " " + std::to_string(rc) + " " + std::to_string(other);
    });
    // Node 1, return code 0, and 0 for "no other node has this name".
    ASSERT_EQ(ann.said(), "1 0 0");
    ASSERT_EQ(Taken(), "2");
    int other = -1;
    // A refused name also returns 0: the refusal shows only in `other`, which then holds the node
    // that has the name. A caller has to look at both.
    EXPECT_EQ(NOD_Set(NOD_PART_NAME, "ANN smith", &other), 0);
    EXPECT_EQ(other, 1) << "the same name in another case is on node 1";
    EXPECT_EQ(NOD_Read(2).name, "") << "nothing is set";
    EXPECT_EQ(NOD_Set(NOD_PART_NAME, "Bob \x1b[5mBlink", &other), 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(NOD_Read(2).name, "Bob ?Blink");
    EXPECT_EQ(NOD_Set(NOD_PART_ACTIVITY, "reading messages", &other), 0);
    EXPECT_EQ(NOD_Set(NOD_PART_PAGE, "yes", &other), 0);
    NodeInfo i = NOD_Read(2);
    EXPECT_EQ(i.activity, "reading messages");
    // The "yes" is not what is read back: the page field holds 19 characters, as long as `since`.
    EXPECT_EQ(i.page.size(), 19u) << i.page;
    ann.end();
    EXPECT_EQ(NOD_Set(NOD_PART_NAME, "Ann Smith", &other), 0);
    EXPECT_EQ(other, 0) << "once Ann's call is over the name is free";
}

TEST_F(Nodes, MessagesUnderManySendersAndForThisCallOnly)
{
    ASSERT_EQ(Taken(), "1");
    int from = -1;
    std::string name, text;
    EXPECT_FALSE(NOD_NextMessage(&from, &name, &text));

    /* A message meant for an earlier call on this node is never shown. */
    {
        // Opened without O_CREAT, so this works only because the queue file exists once the node
        // is taken. The line's first field, 1.2.3, does not match this call, and that is why it is
        // dropped.
        int fd = open("nodes/1.msg", O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        std::string stale = "1.2.3\t2\tOld\tfor the caller before\n";
        ASSERT_EQ(write(fd, stale.data(), stale.size()), (ssize_t)stale.size());
        close(fd);
    }
    // The stale line still counts as waiting, so a result above 0 does not promise that
    // NOD_NextMessage will find something.
    EXPECT_GT(NOD_Waiting(), 0);
    EXPECT_FALSE(NOD_NextMessage(&from, &name, &text));
    EXPECT_EQ(NOD_Waiting(), 0) << "dropped on the way";

    const int senders = 10, each = 30;
    std::vector<std::unique_ptr<Call>> calls;
    for (int s = 0; s < senders; s++)
        calls.push_back(std::make_unique<Call>([s] {
            std::string n = Taken();
            int other;
            NOD_Set(NOD_PART_NAME, "Sender " + std::to_string(s), &other);
            // A failed expectation inside a child would not reach the parent's result, so failures
            // are counted and reported as text.
            int failed = 0;
            for (int m = 0; m < each; m++)
                failed += NOD_Send(1, NOD_Own(), "Sender " + std::to_string(s),
                                   "message " + std::to_string(m) + " " + std::string(100, 'a' + s)) != 0;
            return std::to_string(failed);
        }));
    // Once all have reported, the 10 * 30 = 300 messages are in the queue. The senders stay alive,
    // so their nodes can still be read below.
    for (auto& c : calls)
        EXPECT_EQ(c->said(), "0");
    // The next message number expected from each sender: messages of one sender must come in
    // order, while those of different senders may mix.
    std::vector<int> next(senders, 0);
    int got = 0;
    while (NOD_NextMessage(&from, &name, &text)) {
        // "Sender " is 7 characters long, so "Sender 4" gives 4.
        int s = atoi(name.c_str() + 7);
        ASSERT_TRUE(s >= 0 && s < senders) << name;
        EXPECT_EQ(NOD_Read(from).name, name) << "the sender's own node";
        EXPECT_EQ(text, "message " + std::to_string(next[s]++) + " " + std::string(100, 'a' + s));
        got++;
    }
    EXPECT_EQ(got, senders * each);

    /* A caller who floods another one fills a queue, never the disk. */
    int queued = 0;
    testing::internal::CaptureStderr();
    // Ends at the first refusal; the 10000 only stops the loop if none comes.
    while (queued < 10000 && NOD_Send(1, 2, "Flood", std::string(150, 'f')) == 0)
        queued++;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GT(queued, 100);
    EXPECT_LT(queued, 1000);
    EXPECT_NE(err.find("Node 1 has too many waiting messages!"), std::string::npos) << err;
    // Counting down to exactly 0 shows that each accepted message arrives and the refused one left
    // nothing behind. It also empties the queue for the checks that follow.
    while (NOD_NextMessage(&from, &name, &text))
        queued--;
    EXPECT_EQ(queued, 0);

    /* To node 0: every other node in use; to a free node or with no text: nothing. */
    EXPECT_EQ(NOD_Send(0, 1, "Me", "to all"), 0);
    EXPECT_EQ(NOD_Waiting(), 0) << "not to the sender's own node";
    EXPECT_EQ(NOD_Send(NOD_MAX, 1, "Me", "hello"), 1);
    EXPECT_EQ(NOD_Send(-1, 1, "Me", "hello"), 1);
    EXPECT_EQ(NOD_Send(2, 1, "Me", ""), 1);
    // Ends the ten senders, so node 1 is the only one left in use.
    calls.clear();
    EXPECT_EQ(NOD_Send(0, 1, "Me", "anyone?"), 1) << "nobody else is on";
    // The 8 bytes clean to "a?b?c", 5 characters, and 155 z's fill up the 160. Cutting before
    // cleaning would leave only 152 z's.
    EXPECT_EQ(NOD_Send(1, 0, "Sysop", std::string("a\0b\x1b[2Jc", 8) + std::string(10240, 'z')), 0);
    ASSERT_TRUE(NOD_NextMessage(&from, &name, &text));
    EXPECT_EQ(from, 0);
    EXPECT_EQ(name, "Sysop");
    EXPECT_EQ(text, "a?b?c" + std::string(155, 'z'));
}

TEST_F(Nodes, CallersLogTakesWholeLinesFromManyCalls)
{
    const int calls = 16, lines = 100;
    std::vector<std::unique_ptr<Call>> all;
    for (int c = 0; c < calls; c++)
        all.push_back(std::make_unique<Call>([c] {
            int failed = 0;
            for (int l = 0; l < lines; l++)
                failed += NOD_LogCall(c + 1, "Caller " + std::to_string(c), "telnet", "127.0.0.1", l, "bye") != 0;
            return std::to_string(failed);
        }));
    for (auto& c : all)
        EXPECT_EQ(c->said(), "0");
    std::string log = dir_.read("logs/callers");
    int count = 0;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        std::string line = log.substr(pos, end - pos);
        std::vector<std::string> f;
        // Splits at tabs and keeps empty fields. The break after the last field is needed because
        // npos + 1 wraps to 0, which would start the line again.
        for (size_t a = 0, b; (b = line.find('\t', a)) != std::string::npos || a <= line.size(); a = b + 1) {
            f.push_back(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
            if (b == std::string::npos)
                break;
        }
        ASSERT_EQ(f.size(), 7u) << line;
        // Caller c logs as node c + 1, so "Caller 4" belongs with node 5; pieces of two calls'
        // lines run together would break this or the field count.
        EXPECT_EQ(f[2], "Caller " + std::to_string(atoi(f[1].c_str()) - 1)) << line;
        EXPECT_EQ(f[6], "bye");
        count++;
        pos = end + 2;
    }
    EXPECT_EQ(count, calls * lines);

    /* A call's own line at its end: node, name (or "-"), front end, address (or "-"). */
    fs::remove("logs/callers");
    ASSERT_EQ(Taken(0, "nonsense", ""), "1");
    NOD_End("hangup");
    std::string line = dir_.read("logs/callers");
    EXPECT_NE(line.find("\t1\t-\traw\t-\t0\thangup\r\n"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists("nodes/1.sock")) << "the chat line goes with the call";
}

TEST_F(Nodes, AnUnusableNodeFolderIsReported)
{
    // A plain file of that name makes any path below it fail with "Not a directory".
    dir_.write("nodes", "a file where the folder should be");
    testing::internal::CaptureStderr();
    EXPECT_EQ(NOD_Take(0, "local", ""), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(">> Error: Can't use the node folder 'nodes'. Not a directory"), std::string::npos) << err;
    EXPECT_EQ(NOD_Own(), 0);
    int other;
    testing::internal::CaptureStderr();
    EXPECT_EQ(NOD_Set(NOD_PART_ACTIVITY, "x", &other), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("This call has no node!"), std::string::npos) << err;
    EXPECT_FALSE(NOD_Read(1).online);
    EXPECT_EQ(NOD_Highest(), 0);
}

TEST_F(Nodes, ChatLineCarriesLinesBothWays)
{
    ASSERT_EQ(Taken(), "1");
    EXPECT_EQ(NOD_ChatAccept(), -1) << "nobody has called";
    // One thread plays both ends, so the connect has to return before the accept below has run.
    int tool = NOD_ChatConnect(1);
    ASSERT_GE(tool, 0) << strerror(errno);
    int host = -1;
    // Tries for about 20 seconds at most (20000 times 1 ms), so a lost connection fails the test
    // instead of hanging it.
    for (int i = 0; i < 20000 && host < 0; i++)
        if ((host = NOD_ChatAccept()) < 0)
            usleep(1000);
    ASSERT_GE(host, 0);
    ASSERT_EQ(NOD_ChatSend(host, 'N', "Ann"), 0);
    ASSERT_EQ(NOD_ChatSend(host, 'L', "hi \x1b[2J sysop"), 0);
    std::string pending;
    std::vector<ChatLine> lines;
    for (int i = 0; i < 20000 && lines.size() < 2; i++) {
        // 0 means the line is still open, even if nothing has come yet. `pending` goes back in
        // with each call, as a read may end in the middle of a line.
        ASSERT_EQ(NOD_ChatRead(tool, &pending, &lines), 0);
        usleep(1000);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, 'N');
    EXPECT_EQ(lines[0].text, "Ann");
    EXPECT_EQ(lines[1].text, "hi ? sysop");
    close(tool);
    lines.clear();
    int rc = 0;
    for (int i = 0; i < 20000 && rc == 0; i++) {
        rc = NOD_ChatRead(host, &pending, &lines);
        usleep(1000);
    }
    EXPECT_EQ(rc, -1) << "the tool's side has gone";
    close(host);
    NOD_End("bye");
    EXPECT_LT(NOD_ChatConnect(1), 0) << "no call listens any more";
}
