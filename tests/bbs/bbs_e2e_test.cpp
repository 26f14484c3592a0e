/* The sample board called the way callers call it: Debian's telnet client on a
 * pseudo-terminal, through the telnet daemon and the launcher; ssh with a test key through a
 * test sshd; the board's own console. Every server listens on 127.0.0.1 only, and every test
 * checks that no host, editor or transfer is left running in the board's folder. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <vector>

#include "board.h"

namespace {

/* A data folder made by the release before the stock code moved out of the data folder: its
 * own main.lua (kept as a fixture) and the other files that skeleton had. */
struct PreviousBoard : Board {
    PreviousBoard()
    {
        fs::remove(file("config.lua"));
        fs::remove_all(file("mods"));
        fs::remove_all(file("text"));
        fs::copy(std::string(BBS_DIR) + "/board/text", file("text"));
        fs::create_directories(file("lib"));
        fs::copy(std::string(OLD_SKEL_DIR) + "/lib/password.lua", file("lib/password.lua"));
        fs::create_directories(file("bin"));
        fs::copy(std::string(BBS_DIR) + "/board/bin/send-zmodem", file("bin/send-zmodem"));
        fs::copy(std::string(OLD_SKEL_DIR) + "/main.lua", file("main.lua"));
    }
};

/* The telnet front end as `make serve` runs it, on a free port, for the data folder; the
 * launcher is the checkout's, or another (an installed one). */
struct TelnetFrontEnd {
    int port = FreePort();
    Daemon server;

    explicit TelnetFrontEnd(const std::string& data, const std::string& launcher = std::string(BBS_DIR) + "/tandemoor-login",
                            const std::string& bin = BinDir())
        : server({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                  "EXEC:" + launcher + " -d " + data + (bin.empty() ? "" : " -b " + bin) + " --telnetd,nofork"})
    {
    }
    std::vector<std::string> client() const { return {"telnet", "127.0.0.1", std::to_string(port)}; }
};

struct TelnetBoard : Board, TelnetFrontEnd {
    TelnetBoard() : TelnetFrontEnd(path) {}
};

/* A caller on a Session's line, waited on the way a Terminal is (what it shows). */
struct SessionCaller {
    explicit SessionCaller(Session& session) : s(session) {}
    Session& s;
    std::string screen;
    size_t fed = 0, mark = 0;
    Shown shown;

    bool expect(const std::string& text)
    {
        for (int waited = 0;; waited += 100) {
            shown.add(s.screen().data() + fed, s.screen().size() - fed, screen);
            fed = s.screen().size();
            size_t at = screen.find(text, mark);
            if (at != std::string::npos) {
                mark = at + text.size();
                return true;
            }
            if (waited >= WAIT_MS)
                return false;
            s.waitFor("\x01never\x01", 100); /* takes in what arrives meanwhile */
        }
    }
    bool answer(const std::string& prompt, const std::string& keys)
    {
        if (!expect(prompt))
            return false;
        s.type(keys);
        return true;
    }
};



/* A telnet negotiation byte (IAC) or a NUL that slipped into stored text. */
bool HasTelnetBytes(const std::string& s)
{
    return s.find('\xff') != std::string::npos || s.find('\0') != std::string::npos;
}

/* A raw TCP front end (the launcher's "tcp") and one caller connected to it. */
struct TcpCall {
    int port = FreePort();
    Daemon server;
    int fd = -1;

    explicit TcpCall(const Board& b)
        : server({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                  "EXEC:" + std::string(BBS_DIR) + "/tandemoor-login -d " + b.path + " -b " + BinDir() + " tcp,nofork"})
    {
        if (Listening(port))
            fd = ConnectTo(port);
    }
};

/* Runs a transfer program of the caller's (rz, sz) on the connection, in folder; its exit
 * status, -1 when it did not end in time. */
int TransferOnLine(int fd, const std::string& folder, const std::vector<std::string>& argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        Exec(argv);
    }
    int status = -1;
    for (int i = 0; i < WAIT_MS / 50; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace

/* ==== Telnet ==== */

TEST(BoardTelnet, RegisterLogOnReadReplyAndFiles)
{
    TelnetBoard b;
    ASSERT_TRUE(Listening(b.port));
    {
        Terminal t(b.client());
        ASSERT_TRUE(t.expect("Welcome to")) << t.screen;
        ASSERT_TRUE(Register(t, "Tess Caller", "secret1")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "who\r")) << t.screen;
        EXPECT_TRUE(t.expect("Your window: 117 columns, 33 lines")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
        EXPECT_TRUE(t.expect("Thanks for calling"));
        EXPECT_EQ(t.wait(), 0);
    }
    {
        Terminal t(b.client());
        ASSERT_TRUE(LogOn(t, "tess caller", "secret1")) << t.screen;
        // The board's first message, from the sysop, is new; read it and answer it.
        ASSERT_TRUE(t.answer("Main (? lists): ", "m\r"));
        ASSERT_TRUE(t.answer("Messages (? lists): ", "r\r"));
        ASSERT_TRUE(t.expect("From: Sysop")) << t.screen;
        EXPECT_TRUE(std::regex_search(t.screen, std::regex("#1 of 1  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\r?\n")))
            << "the date with its four-digit year";
        ASSERT_TRUE(t.expect("Welcome to the board")) << t.screen;
        ASSERT_TRUE(t.answer("[Q]uit: ", "r")) << t.screen;
        ASSERT_TRUE(t.expect("Quillet v1.4")) << t.screen;
        t.type("Thanks for tha\x7f\x7fhe welcome!\r"); // Backspace sends 127
        t.type("\x1a");
        ASSERT_TRUE(t.expect("Your message is saved as #2")) << t.screen;
        ASSERT_TRUE(t.expect("No more new messages")) << t.screen;
        ASSERT_TRUE(t.answer("Messages (? lists): ", "q\r"));
        // Files: the list, then a search of the descriptions.
        ASSERT_TRUE(t.answer("Main (? lists): ", "f\r"));
        ASSERT_TRUE(t.answer("Files (? lists): ", "l\r"));
        EXPECT_TRUE(t.expect("Readme.Txt")) << t.screen;
        EXPECT_TRUE(t.expect("Rules.Txt")) << t.screen;
        ASSERT_TRUE(t.answer("Files (? lists): ", "s\r"));
        ASSERT_TRUE(t.answer("descriptions for: ", "five lines\r"));
        EXPECT_TRUE(t.expect("Rules.Txt")) << t.screen;
        ASSERT_TRUE(t.answer("Files (? lists): ", "q\r"));
        ASSERT_TRUE(t.answer("Main (? lists): ", "goodbye\r"));
        EXPECT_TRUE(t.expect("Thanks for calling"));
        EXPECT_EQ(t.wait(), 0);
    }
    EXPECT_TRUE(NoProcessLeftIn(b.path));

    std::vector<StoredMsg> msgs = ReadArea(b.file("msgbase/local"));
    ASSERT_EQ(msgs.size(), 2u);
    const StoredMsg& reply = msgs[1];
    EXPECT_STREQ(reply.h.from, "Tess Caller");
    EXPECT_STREQ(reply.h.to, "Sysop");
    EXPECT_STREQ(reply.h.subj, "Re: Welcome to the board");
    EXPECT_EQ(reply.h.replyto, msgs[0].h.umsgid);
    EXPECT_EQ(msgs[0].h.replies[0], reply.h.umsgid);
    EXPECT_EQ(reply.text, "Thanks for the welcome!\r");
    EXPECT_FALSE(HasTelnetBytes(reply.text) || HasTelnetBytes(reply.ctrl));

    // The record keeps a salted hash, never the password; the map marks both messages read.
    std::string record = b.read("users/Tess Caller");
    EXPECT_EQ(record.find("secret1"), std::string::npos) << record;
    EXPECT_NE(record.find("passhash         $argon2id$"), std::string::npos) << record;
    EXPECT_NE(b.read("msgmap/Tess Caller").find("local: 1-2"), std::string::npos)
        << b.read("msgmap/Tess Caller");
}

/* Echomail: the reply carries MSGID, a REPLY naming the answered message's MSGID, and an
 * origin line. */
TEST(BoardTelnet, EchomailReplyHasKludgesAndOrigin)
{
    TelnetBoard b;
    ASSERT_TRUE(Listening(b.port));
    Terminal t(b.client());
    ASSERT_TRUE(Register(t, "Echo Writer", "secret2")) << t.screen;
    ASSERT_TRUE(t.answer("Main (? lists): ", "m\r"));
    ASSERT_TRUE(t.answer("Messages (? lists): ", "a\r"));
    ASSERT_TRUE(t.answer("Area number: ", "2\r"));
    ASSERT_TRUE(t.answer("Messages (? lists): ", "e\r"));
    ASSERT_TRUE(t.answer("for All): ", "\r"));
    ASSERT_TRUE(t.answer("Subject: ", "First echo\r"));
    ASSERT_TRUE(t.expect("Quillet v1.4")) << t.screen;
    t.type("Hello echo.\x1a");
    ASSERT_TRUE(t.expect("saved as #1")) << t.screen;
    ASSERT_TRUE(t.answer("Messages (? lists): ", "n\r"));
    ASSERT_TRUE(t.answer("number (1-1): ", "1\r"));
    ASSERT_TRUE(t.answer("[Q]uit: ", "r")) << t.screen;
    ASSERT_TRUE(t.expect("Quillet v1.4")) << t.screen;
    t.type("\x17\r\x17" "Agreed.\x1a"); // copies the quoted line, then types below it
    ASSERT_TRUE(t.expect("saved as #2")) << t.screen;
    ASSERT_TRUE(t.answer("Messages (? lists): ", "q\r"));
    ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
    EXPECT_EQ(t.wait(), 0);
    EXPECT_TRUE(NoProcessLeftIn(b.path));

    std::vector<StoredMsg> msgs = ReadArea(b.file("msgbase/sample_echo"));
    ASSERT_EQ(msgs.size(), 2u);
    size_t at = msgs[0].ctrl.find("\x01MSGID: 2:201/100 ");
    ASSERT_NE(at, std::string::npos) << msgs[0].ctrl;
    std::string first_id = msgs[0].ctrl.substr(at + 8, 18);
    EXPECT_NE(msgs[1].ctrl.find("\x01REPLY: " + first_id), std::string::npos) << msgs[1].ctrl;
    EXPECT_NE(msgs[1].ctrl.find("\x01PID: Tandemoor 1.1"), std::string::npos) << msgs[1].ctrl;
    EXPECT_FALSE(HasTelnetBytes(msgs[1].text) || HasTelnetBytes(msgs[1].ctrl));
    EXPECT_EQ(msgs[1].h.replyto, msgs[0].h.umsgid);
    EXPECT_NE(msgs[1].text.find(" EW> Hello echo.\r"), std::string::npos) << msgs[1].text;
    EXPECT_NE(msgs[1].text.find("\r * Origin: The Tandemoor Sample Board (2:201/100)"), std::string::npos)
        << msgs[1].text;
    EXPECT_EQ(msgs[1].h.orig.zone, 2);
    EXPECT_EQ(msgs[1].h.orig.net, 201);
    EXPECT_EQ(msgs[1].h.orig.node, 100);
}

/* Posts on a busy area are reported as not saved, with the reason; a delete removes the
 * message that was shown, even when another program's delete has moved its number since. */
TEST(BoardTelnet, ABusyAreaIsToldAndADeleteGoesByTheMessageShown)
{
    TelnetBoard b;
    ASSERT_TRUE(Listening(b.port));
    Terminal t(b.client());
    ASSERT_TRUE(Register(t, "Dee Leter", "secret3")) << t.screen;
    ASSERT_TRUE(t.answer("Main (? lists): ", "m\r"));
    for (const char* subject : {"one", "two"}) {
        ASSERT_TRUE(t.answer("Messages (? lists): ", "e\r")) << t.screen;
        ASSERT_TRUE(t.answer("for All): ", "\r"));
        ASSERT_TRUE(t.answer("Subject: ", std::string(subject) + "\r"));
        ASSERT_TRUE(t.expect("Quillet v1.4")) << t.screen;
        t.type(std::string("Text of ") + subject + ".\x1a");
        ASSERT_TRUE(t.expect(std::string("saved as #") + (subject[1] == 'n' ? "2" : "3"))) << t.screen;
    }
    /* Another program holds the area's lock until the board has given up on the post. */
    LockHolder holder(b.file("msgbase/local.sqd"));
    ASSERT_TRUE(holder.held());
    ASSERT_TRUE(t.answer("Messages (? lists): ", "e\r")) << t.screen;
    ASSERT_TRUE(t.answer("for All): ", "\r"));
    ASSERT_TRUE(t.answer("Subject: ", "three\r"));
    ASSERT_TRUE(t.expect("Quillet v1.4")) << t.screen;
    t.type("Text of three.\x1a");
    EXPECT_TRUE(t.expect("Your message was NOT saved: the area is busy", 60000)) << t.screen;
    holder.release();

    /* Message 3 ("two") is shown; then message 2 goes elsewhere, and "two" is number 2. */
    ASSERT_TRUE(t.answer("Messages (? lists): ", "n\r"));
    ASSERT_TRUE(t.answer("number (1-3): ", "3\r"));
    ASSERT_TRUE(t.expect("Text of two.")) << t.screen;
    ASSERT_TRUE(t.expect("[Q]uit: ")) << t.screen;
    {
        MsgApiInit init = {};
        MsgOpenApi(&init);
        HAREA a = MsgOpenArea(b.file("msgbase/local").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(MsgKillMsg(a, 2), 0);
        MsgCloseArea(a);
        MsgCloseApi();
    }
    t.type("d");
    ASSERT_TRUE(t.answer("Delete message 3? (y/N) ", "y")) << t.screen;
    EXPECT_TRUE(t.expect("Deleted.")) << t.screen;
    ASSERT_TRUE(t.answer("[Q]uit: ", "q")) << t.screen; /* the reader goes on to the next new one */
    ASSERT_TRUE(t.answer("Messages (? lists): ", "q\r")) << t.screen;
    ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
    EXPECT_EQ(t.wait(), 0);
    std::vector<StoredMsg> msgs = ReadArea(b.file("msgbase/local"));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_STREQ(msgs[0].h.subj, "Welcome to the board");
}

/* A file area long enough for several pages. */
void AddLongFileArea(const Board& b, int files)
{
    std::string list;
    for (int i = 0; i < files; i++) {
        std::string name = "FILE" + std::to_string(i) + ".TXT";
        b.tmp.write("board/files/general/" + name, "file " + std::to_string(i) + "\n");
        list += name + ",TX:Sample file number " + std::to_string(i) + "\n";
    }
    b.tmp.write("board/files/general/files.lst", list);
}

TEST(BoardTelnet, ThreeCallersAtOnceOneHangsUpMidListing)
{
    TelnetBoard b;
    AddLongFileArea(b, 200);
    ASSERT_TRUE(Listening(b.port));
    Terminal a(b.client()), c(b.client()), d(b.client());
    ASSERT_TRUE(Register(a, "Caller One", "secret1")) << a.screen;
    ASSERT_TRUE(Register(c, "Caller Two", "secret2")) << c.screen;
    ASSERT_TRUE(Register(d, "Caller Three", "secret3")) << d.screen;
    for (Terminal* t : {&a, &c, &d}) {
        ASSERT_TRUE(t->answer("Main (? lists): ", "f\r"));
        ASSERT_TRUE(t->answer("Files (? lists): ", "l\r"));
        ASSERT_TRUE(t->expect("-- More")) << t->screen;
    }
    c.hangup(); // in the middle of the listing, at its more prompt
    for (Terminal* t : {&a, &d}) {
        t->type("n"); // non-stop: the rest of the listing at once
        ASSERT_TRUE(t->expect("Sample file number 199")) << t->screen;
        ASSERT_TRUE(t->answer("Files (? lists): ", "q\r"));
        ASSERT_TRUE(t->answer("Main (? lists): ", "g\r"));
        EXPECT_EQ(t->wait(), 0);
    }
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    int ended = 0;
    for (const auto& e : fs::directory_iterator(b.file("logs")))
        if (b.read("logs/" + e.path().filename().string()).find("call ended, exit code 0") != std::string::npos)
            ended++;
    EXPECT_EQ(ended, 3) << "every call, the dropped one too, ends through the host's shutdown";
}

/* ==== Many callers ==== */

/* The sample board's node commands with three telnet callers: who is on and what they do, a
 * message with the /N shorthand reaching another caller's prompt, the second log-on of one
 * user refused (with a message to that node), the last callers from the callers log. */
TEST(BoardNodes, WhoSendLastAndOneUserOnOneNode)
{
    TelnetBoard b;
    ASSERT_TRUE(Listening(b.port));
    Terminal ann(b.client());
    ASSERT_TRUE(Register(ann, "Ann Smith", "secret1")) << ann.screen;
    EXPECT_EQ(ann.screen.find("Last callers"), std::string::npos) << "none yet to show at log-on";
    {
        Terminal first(b.client());
        ASSERT_TRUE(Register(first, "First Caller", "secret3")) << first.screen;
        ASSERT_TRUE(first.answer("Main (? lists): ", "g\r"));
        EXPECT_EQ(first.wait(), 0);
    }
    Terminal bob(b.client());
    ASSERT_TRUE(Register(bob, "Bob Jones", "secret2")) << bob.screen;
    EXPECT_TRUE(std::regex_search(bob.screen, std::regex("Last callers\r\n  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  node 2 +First Caller +telnet +\\d+ min\r\n")))
        << "shown at log-on: " << bob.screen;

    ASSERT_TRUE(ann.answer("Main (? lists): ", "m\r"));
    ASSERT_TRUE(ann.expect("Messages (? lists): "));
    ASSERT_TRUE(bob.answer("Main (? lists): ", "who\r"));
    ASSERT_TRUE(bob.expect("(you)")) << bob.screen;
    EXPECT_TRUE(std::regex_search(bob.screen, std::regex("   1 Ann Smith +reading messages +\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n")))
        << bob.screen.substr(bob.screen.size() - 600);
    EXPECT_NE(bob.screen.find("   2 Bob Jones            at the main menu"), std::string::npos) << bob.screen;

    /* Ann at her messages prompt gets Bob's message there, the prompt drawn again. */
    ASSERT_TRUE(bob.answer("Main (? lists): ", "/1 Coffee at ten?\r"));
    EXPECT_TRUE(bob.expect("Sent.")) << bob.screen;
    EXPECT_TRUE(ann.expect("*** Message from Bob Jones on node 2: Coffee at ten?\r\nMessages (? lists): ")) << ann.screen;
    ann.type("q\r");
    ASSERT_TRUE(ann.expect("Main (? lists): "));
    ASSERT_TRUE(bob.answer("Main (? lists): ", "/9 anyone?\r"));
    EXPECT_TRUE(bob.expect("Node 9 is free.")) << bob.screen;

    /* Ann again, on a third line: refused, with a message to the node she is on. */
    {
        Terminal again(b.client());
        ASSERT_TRUE(again.answer("(or NEW", "ann smith\r"));
        ASSERT_TRUE(again.answer("Password: ", "secret1\r"));
        ASSERT_TRUE(again.expect("Ann Smith is already on node 1.")) << again.screen;
        ASSERT_TRUE(again.answer("a message? (y/N) ", "y"));
        ASSERT_TRUE(again.answer("Message: ", "Is that you, Ann?\r"));
        EXPECT_TRUE(again.expect("Sent.")) << again.screen;
        EXPECT_EQ(again.wait(), 0);
    }
    EXPECT_TRUE(ann.expect("*** Message from node 3: Is that you, Ann?")) << ann.screen;

    ASSERT_TRUE(bob.answer("Main (? lists): ", "g\r"));
    EXPECT_EQ(bob.wait(), 0);
    ASSERT_TRUE(ann.answer("Main (? lists): ", "last\r"));
    ASSERT_TRUE(ann.expect("Bob Jones")) << ann.screen;
    ASSERT_TRUE(ann.expect(" min\r\n")) << ann.screen;
    EXPECT_TRUE(std::regex_search(ann.screen, std::regex("node 3 +- +telnet +\\d+ min\r\n  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  node 2 +Bob Jones +telnet +\\d+ min")))
        << ann.screen.substr(ann.screen.size() - 600);
    ASSERT_TRUE(ann.answer("Main (? lists): ", "g\r"));
    EXPECT_EQ(ann.wait(), 0);
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    std::string log = b.read("logs/callers");
    EXPECT_TRUE(std::regex_search(log, std::regex("\t1\tAnn Smith\ttelnet\tlocalhost\t\\d+\tbye\r\n"))) << log;
}

/* Text somewhere on a tmux pane. */
bool PaneShows(const Tmux& t, const std::string& text, int ms = WAIT_MS)
{
    for (int waited = 0; waited < ms; waited += 50) {
        for (const std::string& row : t.capture())
            if (row.find(text) != std::string::npos)
                return true;
        usleep(50000);
    }
    return false;
}

std::string Pane(const Tmux& t)
{
    std::string s;
    for (const std::string& row : t.capture())
        s += row + "\n";
    return s;
}

/* The sysop breaks in on a caller's page: a telnet caller and the sysop's tool, each in a
 * real terminal (tmux). Lines go both ways with the speaker's name, the caller's Backspace
 * works, ESC ends the chat and the caller's menu answers as before; then hangup ends the
 * call through the host's shutdown. */
TEST(BoardNodes, SysopChatsWithAPagingCallerThenHangsUp)
{
    if (!Tmux::Available())
        GTEST_SKIP() << "no tmux";
    TelnetBoard b;
    ASSERT_TRUE(Listening(b.port));
    Tmux caller(b.tmp, "caller"), sysop(b.tmp, "sysop");
    ASSERT_EQ(caller.run("new-session -d -s caller -x 100 -y 30 'telnet 127.0.0.1 " + std::to_string(b.port) + "'"), 0);
    auto keys = [](const Tmux& t, const std::string& target, const std::string& text) {
        return t.run("send-keys -t " + target + " -l '" + text + "'") == 0;
    };
    /* Registration and the page: each prompt, then what the caller types at it. */
    const std::pair<const char*, const char*> steps[] = {
        {"(or NEW", "new\r"},       {"want to use:", "Tess Caller\r"}, {"(y/N)", "y"},
        {"more):", "secret1\r"},      {"once more:", "secret1\r"},       {"Main (? lists):", "page\r"},
    };
    for (const auto& [prompt, typed] : steps) {
        ASSERT_TRUE(PaneShows(caller, prompt)) << Pane(caller);
        keys(caller, "caller", typed);
    }
    ASSERT_TRUE(PaneShows(caller, "Paging the sysop")) << Pane(caller);

    ASSERT_EQ(sysop.run("new-session -d -s sysop -x 100 -y 20 '" + BinDir() + "/tandemoor-nodes -d " + b.path +
                        " chat 1; echo tool ended $?; sleep 600'"), 0);
    ASSERT_TRUE(PaneShows(sysop, "Chat with Tess Caller on node 1.")) << Pane(sysop);
    ASSERT_TRUE(PaneShows(caller, "The sysop is here.")) << Pane(caller);
    ASSERT_TRUE(PaneShows(caller, "Tess Caller:")) << Pane(caller);

    /* Each line: who types what (a DEL is the caller's Backspace), then where it must show.
     * The sysop's line that comes while the caller is half-way through one leaves both whole. */
    struct Said {
        const Tmux& in;
        const char* pane;
        const char* typed;
        const Tmux& seen;
        const char* shown;
    } chat[] = {
        {sysop, "sysop", "Hello Tess, how can I help?\r", caller, "Sysop: Hello Tess, how can I help?"},
        {caller, "caller", "Just saying hix", caller, "Tess Caller: Just saying hix"},
        {caller, "caller", "\x7f!\r", sysop, "Tess Caller: Just saying hi!"},
        {caller, "caller", "half a", caller, "Tess Caller: half a"},
        {sysop, "sysop", "Take your time.\r", caller, "Sysop: Take your time."},
        {caller, "caller", " line\r", sysop, "Tess Caller: half a line"},
    };
    for (const Said& c : chat) {
        keys(c.in, c.pane, c.typed);
        ASSERT_TRUE(PaneShows(c.seen, c.shown)) << c.shown << "\n" << Pane(c.seen);
    }

    sysop.run("send-keys -t sysop Escape");
    EXPECT_TRUE(PaneShows(sysop, "tool ended 0")) << Pane(sysop);
    EXPECT_TRUE(PaneShows(caller, "The sysop has left the chat.")) << Pane(caller);
    EXPECT_TRUE(PaneShows(caller, "Back from the chat with the sysop.")) << Pane(caller);
    ASSERT_TRUE(PaneShows(caller, "Main (? lists):")) << Pane(caller);
    keys(caller, "caller", "time\r");
    EXPECT_TRUE(PaneShows(caller, "minutes left.")) << Pane(caller);

    RunResult h = RunProgram(BinDir() + "/tandemoor-nodes", {"-d", b.path, "hangup", "1"}, {}, {}, WAIT_MS);
    EXPECT_EQ(h.code, 0) << h.err;
    EXPECT_EQ(h.out, "Node 1 hung up.\n");
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    std::string log;
    for (const auto& e : fs::directory_iterator(b.file("logs")))
        if (e.path().filename() != "callers")
            log += b.read("logs/" + e.path().filename().string());
    EXPECT_NE(log.find("call ended, exit code 0"), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(b.read("logs/callers"), std::regex("\t1\tTess Caller\ttelnet\tlocalhost\t\\d+\thangup\r\n")))
        << b.read("logs/callers");
}

/* Processes that name the board's folder on their command line: its telnet daemons (their
 * folder is socat's) and the launchers, hosts and editors of its calls. */
int ProcessesNaming(const std::string& folder)
{
    int n = 0;
    DIR* d = opendir("/proc");
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || atoi(e->d_name) == getpid())
            continue;
        std::string cmd;
        FILE* f = fopen((std::string("/proc/") + e->d_name + "/cmdline").c_str(), "rb");
        if (!f)
            continue;
        char buf[4096];
        size_t got = fread(buf, 1, sizeof buf, f);
        fclose(f);
        cmd.assign(buf, got);
        if (cmd.find(folder) != std::string::npos && cmd.find("socat") == std::string::npos)
            n++;
    }
    if (d)
        closedir(d);
    return n;
}

bool NothingLeftNaming(const std::string& folder)
{
    for (int i = 0; i < WAIT_MS / 100; i++) {
        if (ProcessesNaming(folder) == 0)
            return true;
        usleep(100000);
    }
    return false;
}

/* The board's call replaced by one that prints lines of 70 x's, then the goodbye (the data
 * folder's config.lua runs first). */
void ShortCall(const Board& b, int lines)
{
    b.write("config.lua", "for i = 1, " + std::to_string(lines) +
                              " do printf('%s\\n', ('x'):rep(70)) end\nprintf('Goodbye!\\n')\nbye()\n");
}

/* The data folder's settings file reaches telnet callers (telnetd passes no environment):
 * past the largest number of calls, a caller is told and the line ends. */
TEST(BoardTelnet, TheSettingsFileReachesTheHostThroughTelnet)
{
    TelnetBoard b;
    b.write("tandemoor.conf", "# one caller at a time\nTANDEMOOR_MAX_CALLS=1\n");
    ASSERT_TRUE(Listening(b.port));
    Terminal first(b.client());
    ASSERT_TRUE(first.expect("(or NEW")) << first.screen;
    Terminal second(b.client());
    EXPECT_TRUE(second.expect("The board is full, please call again later.")) << second.screen;
    EXPECT_EQ(second.wait(), 0) << "the telnet client ends with the line";
    first.hangup();
    EXPECT_TRUE(NoProcessLeftIn(b.path));
}

/* A log-on finishes within the log-on time from the connection: a client that never answers
 * the telnet negotiation is let go with no host started, a caller who never types is told
 * the time is up. */
TEST(BoardTelnet, ALogOnEndsWithinItsTimeFromTheConnection)
{
    TelnetBoard b;
    b.write("tandemoor.conf", "TANDEMOOR_LOGON_SECONDS=3\n");
    ASSERT_TRUE(Listening(b.port));
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(b.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, (sockaddr*)&a, sizeof a), 0);
    Terminal mute(s);                  /* reads, never answers */
    mute.expect("\x01never\x01");     /* to the end of the line, within the wait */
    EXPECT_LT(mute.master, 0) << "the connection ended";
    EXPECT_FALSE(fs::exists(b.file("logs"))) << "no call started";

    Terminal silent(b.client());
    EXPECT_TRUE(silent.expect("(or NEW")) << silent.screen;
    EXPECT_TRUE(silent.expect("Your time for this call is up")) << silent.screen;
    EXPECT_EQ(silent.wait(), 0);
    EXPECT_TRUE(NothingLeftNaming(b.path));
}

/* The last output of a call reaches every caller before the line ends, also when many calls
 * end at once; and a caller who has stopped reading does not hold the line after the host
 * has ended. */
TEST(BoardTelnet, TheGoodbyeReachesTheCallerAndThenTheLineEnds)
{
    TelnetBoard b;
    ShortCall(b, 1500);
    ASSERT_TRUE(Listening(b.port));
    std::vector<std::unique_ptr<Terminal>> callers;
    for (int i = 0; i < 10; i++)
        callers.push_back(std::make_unique<Terminal>(b.client()));
    /* All ten read at once, each a moment at a time, as ten callers would. */
    std::vector<bool> got(callers.size(), false);
    int told = 0;
    for (int waited = 0; told < 10 && waited < WAIT_MS; waited += 50)
        for (size_t i = 0; i < callers.size(); i++)
            if (!got[i] && callers[i]->expect("Goodbye!", 5)) {
                got[i] = true;
                told++;
            }
    EXPECT_EQ(told, 10);
    callers.clear();

    ShortCall(b, 300000);
    b.write("tandemoor.conf", "TANDEMOOR_OUTPUT_SECONDS=2\n");
    Terminal stopped(b.client());
    ASSERT_TRUE(stopped.expect("xxxx")); /* and reads nothing more */
    EXPECT_TRUE(NothingLeftNaming(b.path)) << "the telnet daemon stayed with the line";
}

/* Once the host has ended, the caller's interrupt and quit keys reach a line in its ordinary
 * mode again: they no longer end the launcher before it has noted the call's end. The keys
 * have to arrive in the moment between the two, so six calls try. */
TEST(BoardTelnet, InterruptKeysAfterTheGoodbyeLeaveTheCallsEndInItsLog)
{
    TelnetBoard b;
    ShortCall(b, 1);
    ASSERT_TRUE(Listening(b.port));
    constexpr int kCalls = 6;
    for (int call = 0; call < kCalls; call++) {
        Terminal t(b.client());
        ASSERT_TRUE(t.expect("Goodbye!")) << t.screen;
        /* The keys keep coming while the host ends and the line leaves raw mode. */
        for (int i = 0; i < 600 && t.master >= 0; i++) {
            t.type("\x03\x1c");
            usleep(500);
        }
        t.wait();
    }
    ASSERT_TRUE(NoProcessLeftIn(b.path));
    int calls = 0, ended = 0;
    for (const auto& e : fs::directory_iterator(b.file("logs")))
        if (e.path().extension() == ".log") {
            calls++;
            ended += b.read("logs/" + e.path().filename().string()).find("call ended, exit code 0") != std::string::npos;
        }
    EXPECT_EQ(calls, kCalls);
    EXPECT_EQ(ended, kCalls) << "calls whose log has its last line";
}

/* ==== SSH ==== */

/* A test sshd on a free loopback port with its own host key, and a key for this user. */
struct SshBoard : Board {
    int port = FreePort();
    std::string user;
    std::unique_ptr<Daemon> server;

    SshBoard()
    {
        struct passwd* pw = getpwuid(getuid());
        user = pw ? pw->pw_name : "root";
        std::string k = tmp.path();
        std::string keys = "ssh-keygen -q -t ed25519 -N '' -f " + k + "/host_key && ssh-keygen -q -t ed25519 -N '' -f " +
                           k + "/user_key && cp " + k + "/user_key.pub " + k + "/authorized_keys";
        if (system(keys.c_str()) != 0)
            return;
        tmp.write("sshd_config",
                  "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + k +
                      "/host_key\nPidFile none\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
                      "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nAuthorizedKeysFile " +
                      k + "/authorized_keys\nPermitRootLogin prohibit-password\n"
                      "Match User " + user + "\n  ForceCommand " + BBS_DIR + "/tandemoor-login -d " + path +
                      " -b " + BinDir() + "\n  PermitTTY yes\n  AllowTcpForwarding no\n  X11Forwarding no\n");
        if (getuid() == 0)
            fs::create_directories("/run/sshd"); // sshd's privilege separation folder
        server = std::make_unique<Daemon>(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", k + "/sshd_config"});
    }

    std::vector<std::string> client() const
    {
        return {"ssh", "-t", "-i", tmp.path() + "/user_key", "-o", "StrictHostKeyChecking=no", "-o",
                "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-p",
                std::to_string(port), user + "@127.0.0.1"};
    }
};

TEST(BoardSsh, ReadThenDropMidListing)
{
    SshBoard b;
    AddLongFileArea(b, 200);
    ASSERT_TRUE(b.server) << "ssh-keygen failed";
    ASSERT_TRUE(Listening(b.port));
    {
        Terminal t(b.client(), 30, 100);
        ASSERT_TRUE(Register(t, "Shell User", "secret4")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "who\r"));
        EXPECT_TRUE(t.expect("Your window: 100 columns, 30 lines")) << t.screen;
        // The caller's window changes: ssh gets SIGWINCH and tells sshd, whose pty the host reads.
        struct winsize ws = {};
        ws.ws_row = 44;
        ws.ws_col = 132;
        ASSERT_EQ(ioctl(t.master, TIOCSWINSZ, &ws), 0);
        ASSERT_TRUE(t.expect("Main (? lists): "));
        for (int i = 0; i < WAIT_MS / 100; i++) { // until the window change has gone through
            t.type("who\r");
            if (t.expect("Your window: ") && t.expect(" lines.") &&
                t.screen.rfind("Your window: 132 columns, 44 lines.") != std::string::npos)
                break;
            ASSERT_TRUE(t.expect("Main (? lists): "));
        }
        EXPECT_NE(t.screen.rfind("Your window: 132 columns, 44 lines."), std::string::npos) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "m\r"));
        ASSERT_TRUE(t.answer("Messages (? lists): ", "r\r"));
        ASSERT_TRUE(t.expect("Welcome to the board")) << t.screen;
        ASSERT_TRUE(t.answer("[Q]uit: ", "q"));
        ASSERT_TRUE(t.answer("Messages (? lists): ", "q\r"));
        ASSERT_TRUE(t.answer("Main (? lists): ", "f\r"));
        ASSERT_TRUE(t.answer("Files (? lists): ", "l\r"));
        ASSERT_TRUE(t.expect("-- More")) << t.screen;
        t.hangup();
    }
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    std::string log = b.logs();
    EXPECT_NE(log.find("call by ssh from 127.0.0.1, window 100x30"), std::string::npos) << log;
    EXPECT_NE(log.find("call ended, exit code 0"), std::string::npos) << log;
    EXPECT_NE(b.read("msgmap/Shell User").find("local: 1"), std::string::npos)
        << "the map is saved when the caller drops";
}

/* ==== The console ==== */

/* What `make run` shows: the welcome screen and the log-on prompt, on the local console. */
TEST(BoardConsole, ReachesTheLogOnPrompt)
{
    Board b;
    SessionOptions o;
    o.line = LineKind::Pty;
    o.cwd = b.path;
    Session s(std::string(BBS_DIR) + "/tandemoor-login", {"-d", b.path, "-b", BinDir(), "--local"}, o);
    EXPECT_TRUE(s.waitFor("Welcome to", WAIT_MS)) << s.screen();
    EXPECT_TRUE(s.waitFor("Your name", WAIT_MS)) << s.screen();
    s.type("new\r");
    EXPECT_TRUE(s.waitFor("want to use: ", WAIT_MS)) << s.screen();
    s.hangup();
    s.wait();
    EXPECT_FALSE(fs::exists(b.file("zelerr.log"))) << b.read("zelerr.log");
}

/* The call clock: warnings, then the end of the call, for a caller who types nothing. */
TEST(BoardConsole, TheClockAndTheIdleTimeoutEndTheCall)
{
    struct Case {
        const char* setting;
        const char* replacement;
        std::vector<std::string> shown;
    } cases[] = {
        {"CALL_MINUTES = 60", "CALL_MINUTES = 0.05", {"[One minute left in this call]", "Your time for this call is up"}},
        {"IDLE_SECONDS = 300", "IDLE_SECONDS = 2", {"[Still there?", "No key for a long time. Goodbye!"}},
    };
    for (const Case& c : cases) {
        Board b;
        ASSERT_TRUE(b.change("config.lua", c.setting, c.replacement)) << c.setting;
        SessionOptions o;
        o.line = LineKind::Pty;
        Session s(std::string(BBS_DIR) + "/tandemoor-login", {"-d", b.path, "-b", BinDir(), "--local"}, o);
        for (const std::string& text : c.shown)
            EXPECT_TRUE(s.waitFor(text, WAIT_MS)) << c.replacement << "\n" << s.screen();
        EXPECT_EQ(s.wait(WAIT_MS), 0) << c.replacement;
        EXPECT_FALSE(fs::exists(b.file("zelerr.log"))) << b.read("zelerr.log");
    }
}

/* ==== Raw TCP and downloads ==== */

/* A caller on a raw TCP connection (the launcher's "tcp" front end) downloads a listed file
 * with ZMODEM: the board runs sz through its transfer setting and reads the DSZ-style log
 * back. With the setting empty the caller is told that downloads are not set up. */
TEST(BoardTcp, DownloadThroughTheTransferProgram)
{
    struct Case {
        bool configured;
        const char* told;
    } cases[] = {
        {true, "Sent files/general/RULES.TXT: 161 bytes"},
        {false, "Downloads are not set up on this board."},
    };
    for (const Case& c : cases) {
        Board b;
        if (!c.configured) {
            ASSERT_TRUE(b.change("config.lua", "DOWNLOAD = \"send-zmodem %d %s %s\"", "DOWNLOAD = \"\""));
        }
        TcpCall call(b);
        ASSERT_GE(call.fd, 0);
        Terminal t(call.fd);
        ASSERT_TRUE(Register(t, "Zed Modem", "secret5")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "f\r")) << t.screen;
        ASSERT_TRUE(t.answer("Files (? lists): ", "l\r"));
        ASSERT_TRUE(t.expect("Rules.Txt"));
        ASSERT_TRUE(t.answer("Files (? lists): ", "d\r"));
        if (c.configured) {
            ASSERT_TRUE(t.answer("to download: ", "2\r"));
            ASSERT_TRUE(t.expect("Start your ZMODEM download now")) << t.screen;
            std::string into = b.tmp.path() + "/received";
            fs::create_directories(into);
            EXPECT_EQ(TransferOnLine(call.fd, into, {"rz", "-b", "-q"}), 0);
            EXPECT_EQ(b.tmp.read("received/RULES.TXT"), b.read("files/general/RULES.TXT"));
        }
        EXPECT_TRUE(t.expect(c.told)) << t.screen;
        ASSERT_TRUE(t.answer("Files (? lists): ", "q\r"));
        ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
        EXPECT_TRUE(t.expect("Thanks for calling"));
        t.hangup();
        EXPECT_TRUE(NoProcessLeftIn(b.path));
    }
}

/* ==== Hot keys ==== */

/* A caller turns hot keys on in the settings (typing the words, as callers without them do):
 * from then on one key picks a command, in this call and the next. */
TEST(BoardTelnet, HotKeysPickCommandsWithOneKey)
{
    TelnetBoard b;
    ASSERT_TRUE(Listening(b.port));
    {
        Terminal t(b.client());
        ASSERT_TRUE(Register(t, "Quick Fingers", "secret6")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "settings\r"));
        ASSERT_TRUE(t.expect("hot keys       off")) << t.screen;
        ASSERT_TRUE(t.answer("Settings (? lists): ", "hotkeys\r"));
        ASSERT_TRUE(t.expect("Hot keys are on")) << t.screen;
        // No Enter from here on: each key is a command, an Enter alone picks nothing.
        ASSERT_TRUE(t.answer("Settings (? lists): ", "q"));
        ASSERT_TRUE(t.answer("Main (? lists): ", "m"));
        ASSERT_TRUE(t.expect("(1 message, 1 new)")) << t.screen;
        ASSERT_TRUE(t.answer("Messages (? lists): ", "\r"));
        ASSERT_TRUE(t.answer("Messages (? lists): ", "r"));
        ASSERT_TRUE(t.expect("Welcome to the board")) << t.screen;
        ASSERT_TRUE(t.answer("[Q]uit: ", "q"));
        ASSERT_TRUE(t.answer("Messages (? lists): ", "x"));
        ASSERT_TRUE(t.expect("No such command: x.")) << t.screen;
        // A node message's "/" asks for the rest of the line.
        ASSERT_TRUE(t.answer("Messages (? lists): ", "/"));
        ASSERT_TRUE(t.answer("Send (node and text): /", "5 hello\r"));
        ASSERT_TRUE(t.expect("Node 5 is free.")) << t.screen;
        ASSERT_TRUE(t.answer("Messages (? lists): ", "q"));
        ASSERT_TRUE(t.answer("Main (? lists): ", "g"));
        EXPECT_EQ(t.wait(), 0) << "g ends the call";
    }
    EXPECT_TRUE(std::regex_search(b.read("users/Quick Fingers"), std::regex("\nhotkeys +1\r?\n")))
        << b.read("users/Quick Fingers");
    {
        Terminal t(b.client());
        ASSERT_TRUE(LogOn(t, "Quick Fingers", "secret6")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "w"));
        EXPECT_TRUE(t.expect("You are Quick Fingers, on call 2.")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "g"));
        EXPECT_EQ(t.wait(), 0) << "g ends the call";
    }
    EXPECT_TRUE(NoProcessLeftIn(b.path));
}

/* ==== The sysop's parts and updates ==== */

/* The data folder's mods/<name>.lua runs in place of the stock module from the next call on,
 * whether a changed copy of it or one that runs the stock file and redefines a function; a
 * text of the data folder's text/ replaces the stock one. */
TEST(BoardMods, ModuleAndTextOfTheDataFolderReplaceTheStockOnes)
{
    TelnetBoard b;
    ASSERT_TRUE(Listening(b.port));
    std::ifstream in(std::string(BBS_DIR) + "/board/lib/messages.lua", std::ios::binary);
    std::string copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string line = "Message area: %s (";
    ASSERT_NE(copy.find(line), std::string::npos);
    copy.replace(copy.find(line), line.size(), "Our own area %s (");
    struct Case {
        std::string mod;             /* mods/messages.lua; "" for none */
        std::string area, read;      /* shown on picking messages, then read new */
    } cases[] = {
        {"", "Message area: Local talk (1 message, 1 new)", "Welcome to the board"},
        {copy, "Our own area Local talk (1 message, 1 new)", "Welcome to the board"},
        {"runfile(BOARD .. \"/lib/messages.lua\")\n"
         "function read_new() say(\"Reading is closed today.\\n\") end\n",
         "Message area: Local talk (1 message, 1 new)", "Reading is closed today."},
    };
    b.write("text/welcome.txt", "Welcome to {white}@BOARD@{gray}, our own screen.\n");
    int n = 0;
    for (const Case& c : cases) {
        if (!c.mod.empty())
            b.write("mods/messages.lua", c.mod);
        Terminal t(b.client());
        ASSERT_TRUE(t.expect("Welcome to The Tandemoor Sample Board, our own screen.")) << t.screen;
        std::string name = "Mod Reader " + std::string(1, char('A' + n++));
        ASSERT_TRUE(Register(t, name, "secret7")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "m\r"));
        EXPECT_TRUE(t.expect(c.area)) << c.area << "\n" << t.screen;
        ASSERT_TRUE(t.answer("Messages (? lists): ", "r\r"));
        EXPECT_TRUE(t.expect(c.read)) << c.read << "\n" << t.screen;
        if (c.read == "Welcome to the board") {
            ASSERT_TRUE(t.answer("[Q]uit: ", "q"));
        }
        ASSERT_TRUE(t.answer("Messages (? lists): ", "q\r")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
        EXPECT_EQ(t.wait(), 0);
    }
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    EXPECT_FALSE(fs::exists(b.file("zelerr.log"))) << b.read("zelerr.log");
}

/* A data folder of the previous release (the sysop's settings in its own main.lua) had a call
 * as that release ran it; then the new release is installed (bbs/install.sh, as make install
 * runs it) and called. The old main.lua still runs, and the log says how to move on; after
 * the move (main.lua's settings kept as config.lua, main.lua deleted) the stock board runs on
 * the same settings, users and read marks. */
TEST(BoardUpdate, PreviousReleaseDataFolderKeepsItsSettingsAndData)
{
    PreviousBoard b;
    ASSERT_TRUE(b.change("main.lua", "BOARD_NAME   = \"The Tandemoor Sample Board\"", "BOARD_NAME   = \"Old Town BBS\""));
    ASSERT_TRUE(b.change("main.lua", "CALL_MINUTES = 60", "CALL_MINUTES = 45"));
    {
        SessionOptions o;
        o.line = LineKind::Socket;
        o.cwd = b.path;
        o.env = {"PATH=" + BinDir() + ":" + getenv("PATH")};
        Session s(TANDEMOOR_BIN, {"-handle", "{fd}", "main.lua"}, o);
        SessionCaller t(s);
        ASSERT_TRUE(Register(t, "Old Timer", "secret8")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "m\r"));
        ASSERT_TRUE(t.answer("Messages (? lists): ", "r\r"));
        ASSERT_TRUE(t.answer("[Q]uit: ", "q")) << t.screen;
        ASSERT_TRUE(t.answer("Messages (? lists): ", "q\r"));
        ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
        EXPECT_TRUE(t.expect("Thanks for calling Old Town BBS!")) << t.screen;
        EXPECT_EQ(s.wait(WAIT_MS), 0);
    }
    std::string prefix = b.tmp.path() + "/usr";
    ASSERT_EQ(RunProgram("/bin/sh", {std::string(BBS_DIR) + "/install.sh", BinDir(), "", prefix}).code, 0);
    ASSERT_TRUE(fs::exists(prefix + "/share/tandemoor/board/main.lua"));
    // The sysop's repair tool and the guides come along.
    EXPECT_TRUE(fs::exists(prefix + "/bin/sqfix"));
    EXPECT_TRUE(fs::exists(prefix + "/share/doc/tandemoor/sysop.md"));
    EXPECT_TRUE(fs::exists(prefix + "/share/doc/tandemoor/examples/editor.lua"));
    ASSERT_TRUE(fs::exists(prefix + "/bin/tandemoor-nodes"));
    ASSERT_FALSE(fs::exists(prefix + "/share/tandemoor/skel/main.lua"));
    // The installed launcher finds its programs and the stock board beside itself.
    TelnetFrontEnd telnet(b.path, prefix + "/bin/tandemoor-login", "");
    ASSERT_TRUE(Listening(telnet.port));
    const std::string old_runs = "its main.lua runs as before";
    for (bool after_move : {false, true}) {
        if (after_move) {
            // As docs/sysop.md says under Updating.
            RunResult moved = RunProgram("/bin/sh", {"-c", "sed '/^-- Small helpers/,$d' main.lua >config.lua && "
                                                           "mv main.lua main.lua.old"}, "", b.path);
            ASSERT_EQ(moved.code, 0) << moved.err;
            ASSERT_NE(b.read("config.lua").find("BOARD_NAME   = \"Old Town BBS\""), std::string::npos);
            fs::remove_all(b.file("logs"));
        }
        Terminal t(telnet.client());
        ASSERT_TRUE(t.expect("Welcome to Old Town BBS!")) << t.screen;
        ASSERT_TRUE(LogOn(t, "Old Timer", "secret8")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "time\r"));
        // 45 minutes from the call's start: 44 once a second has passed (a log-on by the
        // host's hash can take less than that).
        EXPECT_TRUE(t.expect("You have 4") && t.expect(" minutes left.")) << t.screen;
        EXPECT_TRUE(t.screen.find("You have 44 minutes left.") != std::string::npos ||
                    t.screen.find("You have 45 minutes left.") != std::string::npos) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "who\r"));
        EXPECT_TRUE(t.expect("on call " + std::to_string(after_move ? 3 : 2) + ".")) << t.screen;
        EXPECT_TRUE(t.expect("Your call before this one: 2")) << "a date, not none\n" << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "m\r"));
        // The first message was read in the first call.
        EXPECT_TRUE(t.expect(after_move ? "(1 message, 0 new)" : "(1 messages, 0 new)")) << t.screen;
        ASSERT_TRUE(t.answer("Messages (? lists): ", "q\r"));
        if (after_move) { // the stock board's settings menu
            ASSERT_TRUE(t.answer("Main (? lists): ", "s\r"));
            EXPECT_TRUE(t.expect("hot keys       off")) << t.screen;
            ASSERT_TRUE(t.answer("Settings (? lists): ", "q\r"));
        }
        ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
        EXPECT_EQ(t.wait(), 0);
        EXPECT_TRUE(NoProcessLeftIn(b.path));
        EXPECT_EQ(b.logs().find(old_runs) != std::string::npos, !after_move) << b.logs();
        // The former board's PBKDF2 record logs on once and then has the host's hash.
        std::string record = b.read("users/Old Timer");
        EXPECT_EQ(record.find("passhash         $argon2id$") != std::string::npos, after_move) << record;
        EXPECT_EQ(record.find("pwhash           \r\n") != std::string::npos, after_move) << record;
    }
    EXPECT_FALSE(fs::exists(b.file("zelerr.log"))) << b.read("zelerr.log");
    EXPECT_EQ(ReadArea(b.file("msgbase/local")).size(), 1u);
}

/* ==== Log-on and registration ==== */

/* A call of the stock board straight through the host, the caller on a socket pair. */
std::unique_ptr<Session> StockCall(const Board& b)
{
    SessionOptions o;
    o.line = LineKind::Socket;
    o.cwd = b.path;
    o.env = {"PATH=" + BinDir() + ":" + getenv("PATH"), "TANDEMOOR_BOARD=" + std::string(BBS_DIR) + "/board",
             "TANDEMOOR_ADDRESS=192.0.2.44"};
    return std::make_unique<Session>(TANDEMOOR_BIN,
                                     std::vector<std::string>{"-handle", "{fd}", std::string(BBS_DIR) + "/board/main.lua"}, o);
}

/* An unknown name gets the password prompt and the answer a known one gets; a name that
 * could never log on is refused before any password is asked. */
TEST(BoardLogOn, EveryNameIsAskedItsPasswordAndNewNamesFollowTheHostsRule)
{
    Board b;
    auto s = StockCall(b);
    SessionCaller t(*s);
    ASSERT_TRUE(t.answer("(or NEW", "Nobody Here\r")) << t.screen;
    ASSERT_TRUE(t.answer("Password: ", "guess\r")) << t.screen;
    EXPECT_TRUE(t.expect("Wrong name or password.")) << t.screen;
    const std::pair<const char*, const char*> refused[] = {
        {"NEW", "NEW is the word for registering"},
        {"a..b", "two dots in a row"},
        {"Bob.bak", "cannot end in .new or .bak"},
        {"Carl.NEW", "cannot end in .new or .bak"},
    };
    for (auto [name, why] : refused) {
        ASSERT_TRUE(t.answer("(or NEW", "new\r")) << t.screen;
        ASSERT_TRUE(t.answer("want to use: ", std::string(name) + "\r")) << t.screen;
        EXPECT_TRUE(t.expect(why)) << name << "\n" << t.screen;
    }
    EXPECT_TRUE(t.expect("Goodbye.")) << t.screen;
    EXPECT_EQ(s->wait(WAIT_MS), 0);
    EXPECT_EQ(t.screen.find("Choose a password"), std::string::npos) << t.screen;
    EXPECT_EQ(t.screen.find("No one of that name"), std::string::npos) << t.screen;
    EXPECT_FALSE(fs::exists(b.file("users"))) << "no record was made";
    EXPECT_NE(b.read("failed-logons").find("name 1 "), std::string::npos) << b.read("failed-logons");
}

/* Two callers register one name (in two spellings) at the same moment: one is registered,
 * the other is told, and the first account stays as it was made. */
TEST(BoardLogOn, OfTwoRegistrationsOfOneNameAtOnceOneWinsAndOneIsTold)
{
    Board b;
    auto s1 = StockCall(b), s2 = StockCall(b);
    SessionCaller t1(*s1), t2(*s2);
    for (auto [t, name] : {std::pair{&t1, "Twin Peak"}, std::pair{&t2, "TWIN PEAK"}}) {
        ASSERT_TRUE(t->answer("(or NEW", "new\r")) << t->screen;
        ASSERT_TRUE(t->answer("want to use: ", std::string(name) + "\r")) << t->screen;
        ASSERT_TRUE(t->answer("(y/N) ", "y")) << t->screen;
        ASSERT_TRUE(t->answer("more): ", "password\r")) << t->screen;
        ASSERT_TRUE(t->expect("once more: ")) << t->screen;
    }
    s1->type("password\r");
    s2->type("password\r");
    /* Each call's outcome, whichever it is. */
    auto outcome = [](Session& s) {
        for (int waited = 0; waited < WAIT_MS; waited += 100) {
            if (s.screen().find("You are registered") != std::string::npos)
                return 1;
            if (s.screen().find("That name was just taken.") != std::string::npos)
                return 0;
            s.waitFor("\x01never\x01", 100);
        }
        return -1;
    };
    int first = outcome(*s1), second = outcome(*s2);
    EXPECT_EQ(first + second, 1) << s1->screen() << "\n----\n" << s2->screen();
    bool one = first == 1;
    s1->hangup();
    s2->hangup();
    s1->wait(WAIT_MS);
    s2->wait(WAIT_MS);
    int records = 0;
    for (auto& e : fs::directory_iterator(b.file("users"))) {
        if (e.path().filename() == "..names") /* the index of the names */
            continue;
        records++;
        EXPECT_EQ(e.path().filename(), one ? "Twin Peak" : "TWIN PEAK");
    }
    EXPECT_EQ(records, 1);
}

/* ==== What callers look for first ==== */

namespace {

/* Settings added at the end of config.lua, where they replace the ones above. */
void Configure(const Board& b, const std::string& lua)
{
    b.write("config.lua", b.read("config.lua") + "\n" + lua + "\n");
}

/* Messages stored in the board's local area by a script of the host's own, as another
 * program (a tosser, another node) would store them: from, to, subject, body, private. */
struct Seed {
    const char *from, *to, *subject, *body;
    bool is_private;
};

void SeedLocalArea(const Board& b, const std::vector<Seed>& msgs)
{
    std::string lua = "gotomarea('msgbase/local', 'local')\n";
    for (const Seed& m : msgs) {
        lua += std::string("createmsg() putmsg('from', '") + m.from + "') putmsg('to', '" + m.to +
               "') putmsg('subject', '" + m.subject + "') putmsg('body', '" + m.body +
               "\\n') putmsgflag('local', 1)" + (m.is_private ? " putmsgflag('private', 1)" : "") + " sendmsg()\n";
    }
    b.write("seed.lua", lua + "bye()\n");
    RunResult r = RunProgram(TANDEMOOR_BIN, {"seed.lua"}, "", b.path);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    fs::remove(b.file("seed.lua"));
}

/* The caller's line after the menu prompt: a command, then what it shows. */
template <class T> bool Command(T& t, const std::string& menu, const std::string& keys)
{
    return t.answer(menu + " (? lists): ", keys);
}

/* Leaves the menus named, each with q, and ends the call from the main menu with g. */
template <class T> bool Goodbye(T& t, std::initializer_list<const char*> menus = {})
{
    for (const char* m : menus)
        if (!Command(t, m, "q\r"))
            return false;
    return Command(t, "Main", "g\r");
}

/* After the calls: nothing of them left running, no script error. */
void ExpectCleanEnd(const Board& b)
{
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    EXPECT_FALSE(fs::exists(b.file("zelerr.log"))) << b.read("zelerr.log");
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    for (char ch : text) {
        if (ch == '\n') {
            out.push_back(line);
            line.clear();
        } else if (ch != '\r') {
            line += ch;
        }
    }
    return out;
}

} // namespace

/* Mail for you: two messages to Bob, one of them private. At his log-on Bob hears of both
 * and reads them from there; a third caller sees the public one and nothing of the private
 * one: not at log-on, not among the new messages, not in the header list or a search, not by
 * its number. The writer is offered the private flag when writing to a person. */
TEST(BoardTelnet, MailForYouAndAPrivateMessageOthersCannotRead)
{
    TelnetBoard b;
    ASSERT_TRUE(Listening(b.port));
    {
        Terminal t(b.client());
        ASSERT_TRUE(Register(t, "Ann Writer", "secret1")) << t.screen;
        ASSERT_TRUE(Command(t, "Main", "m\r"));
        for (bool is_private : {true, false}) {
            ASSERT_TRUE(Command(t, "Messages", "e\r"));
            ASSERT_TRUE(t.answer("for All): ", "bob bee\r"));
            ASSERT_TRUE(t.answer("only you, bob bee and the sysop can read it? (y/N) ", is_private ? "y" : "n"))
                << t.screen;
            ASSERT_TRUE(t.answer("Subject: ", is_private ? "Our secret\r" : "Lunch\r"));
            ASSERT_TRUE(t.expect("Quillet v1.4")) << t.screen;
            t.type(is_private ? "The key is under the mat.\x1a" : "Lunch at noon?\x1a");
            ASSERT_TRUE(t.expect(is_private ? "saved as #2 (private)." : "saved as #3.")) << t.screen;
        }
        ASSERT_TRUE(Goodbye(t, {"Messages"}));
        EXPECT_EQ(t.wait(), 0);
    }
    std::vector<StoredMsg> msgs = ReadArea(b.file("msgbase/local"));
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_NE(msgs[1].h.attr & MSGPRIVATE, 0u);
    EXPECT_EQ(msgs[2].h.attr & MSGPRIVATE, 0u);
    {
        Terminal t(b.client());
        ASSERT_TRUE(Register(t, "Carl Third", "secret3")) << t.screen;
        EXPECT_EQ(t.screen.find("addressed to you"), std::string::npos) << t.screen;
        EXPECT_NE(t.screen.find("local                2 new of 3"), std::string::npos)
            << "the private one is not new to Carl\n" << t.screen;
        ASSERT_TRUE(Command(t, "Main", "m\r"));
        ASSERT_TRUE(Command(t, "Messages", "r\r"));
        ASSERT_TRUE(t.expect("#1 of 3")) << t.screen;
        ASSERT_TRUE(t.answer("[Q]uit: ", "n"));
        ASSERT_TRUE(t.expect("#3 of 3")) << t.screen;
        ASSERT_TRUE(t.expect("Lunch at noon?")) << t.screen;
        ASSERT_TRUE(t.answer("[Q]uit: ", "n"));
        ASSERT_TRUE(t.expect("No more new messages here.")) << t.screen;
        ASSERT_TRUE(Command(t, "Messages", "n\r"));
        ASSERT_TRUE(t.answer("number (1-3): ", "2\r"));
        EXPECT_TRUE(t.expect("Message #2 is private.")) << t.screen;
        ASSERT_TRUE(Command(t, "Messages", "h\r"));
        ASSERT_TRUE(t.answer("Enter for none): ", "\r")) << t.screen;
        ASSERT_TRUE(Command(t, "Messages", "f\r"));
        ASSERT_TRUE(t.answer("Search for: ", "mat\r"));
        ASSERT_TRUE(t.answer("(A)ll of them? ", "a"));
        EXPECT_TRUE(t.expect("(none)")) << t.screen;
        ASSERT_TRUE(Goodbye(t, {"Messages"}));
        EXPECT_EQ(t.wait(), 0);
        EXPECT_EQ(t.screen.find("secret"), std::string::npos) << t.screen;
        EXPECT_EQ(t.screen.find("under the mat"), std::string::npos) << t.screen;
    }
    {
        Terminal t(b.client());
        ASSERT_TRUE(t.answer("(or NEW", "new\r") && t.answer("want to use: ", "Bob Bee\r") &&
                    t.answer("(y/N) ", "y") && t.answer("more): ", "secret2\r") && t.answer("once more: ", "secret2\r"))
            << t.screen;
        ASSERT_TRUE(t.expect("You have 2 new messages addressed to you:")) << t.screen;
        EXPECT_TRUE(t.expect("#2     from Ann Writer           Our secret")) << t.screen;
        EXPECT_TRUE(t.expect("#3     from Ann Writer           Lunch")) << t.screen;
        ASSERT_TRUE(t.answer("Read them now? (y/N) ", "y"));
        ASSERT_TRUE(t.expect("#2 of 3  ")) << t.screen;
        EXPECT_TRUE(t.expect("(private)")) << t.screen;
        EXPECT_TRUE(t.expect("The key is under the mat.")) << t.screen;
        ASSERT_TRUE(t.answer("[Q]uit: ", "n"));
        EXPECT_TRUE(t.expect("Lunch at noon?")) << t.screen;
        ASSERT_TRUE(t.answer("[Q]uit: ", "n"));
        // Read now: the next log-on has no mail for Bob, and nothing left to read to him.
        ASSERT_TRUE(Command(t, "Main", "m\r"));
        ASSERT_TRUE(Command(t, "Messages", "t\r"));
        EXPECT_TRUE(t.expect("No new messages to you in Local talk.")) << t.screen;
        ASSERT_TRUE(Goodbye(t, {"Messages"}));
        EXPECT_EQ(t.wait(), 0);
    }
    ExpectCleanEnd(b);
}

/* Reading: the header list (number, from, to, subject, date, new ones starred) to pick from,
 * the messages to me only, previous and again in the reader, a search in subjects, senders
 * or texts. */
TEST(BoardTelnet, HeaderListToMePreviousAgainAndSearch)
{
    TelnetBoard b;
    SeedLocalArea(b, {{"Ann Apple", "All", "Apples", "Red and round.", false},
                      {"Bob Banana", "Dora Date", "Bananas", "A yellow fruit.", false},
                      {"Carl Cherry", "dora date", "Cherries", "Small and dark.", false}});
    ASSERT_TRUE(Listening(b.port));
    Terminal t(b.client());
    ASSERT_TRUE(t.answer("(or NEW", "new\r") && t.answer("want to use: ", "Dora Date\r") && t.answer("(y/N) ", "y") &&
                t.answer("more): ", "secret4\r") && t.answer("once more: ", "secret4\r"));
    ASSERT_TRUE(t.answer("Read them now? (y/N) ", "n")) << t.screen;
    ASSERT_TRUE(Command(t, "Main", "m\r"));
    ASSERT_TRUE(Command(t, "Messages", "t\r"));
    ASSERT_TRUE(t.expect("#2 of 3")) << t.screen;
    ASSERT_TRUE(t.answer("[Q]uit: ", "n"));
    ASSERT_TRUE(t.expect("#3 of 3")) << t.screen;
    ASSERT_TRUE(t.answer("[Q]uit: ", "n"));
    ASSERT_TRUE(t.expect("No more new messages to you here.")) << t.screen;
    // The header list starts at the first new message, #1 (not to Dora, still unread).
    ASSERT_TRUE(Command(t, "Messages", "h\r"));
    for (const char* row : {"    # From               To                 Subject                  Date",
                            "   1* Ann Apple          All                Apples                   20",
                            "   2  Bob Banana         Dora Date          Bananas                  20",
                            "   3  Carl Cherry        dora date          Cherries                 20"})
        EXPECT_TRUE(t.expect(row)) << row << "\n" << t.screen;
    ASSERT_TRUE(t.answer("Enter for none): ", "3\r"));
    ASSERT_TRUE(t.expect("Small and dark.")) << t.screen;
    ASSERT_TRUE(t.answer("[Q]uit: ", "p"));
    ASSERT_TRUE(t.expect("A yellow fruit.")) << t.screen;
    ASSERT_TRUE(t.answer("[Q]uit: ", "a"));
    ASSERT_TRUE(t.expect("A yellow fruit.")) << "again" << t.screen;
    ASSERT_TRUE(t.answer("[Q]uit: ", "q"));
    struct Case {
        const char *text, *where, *found, *not_found;
    } cases[] = {
        {"YELLOW", "t", "   2  Bob Banana", "Ann Apple"},
        {"cherry", "f", "   3  Carl Cherry", "Bob Banana"},
        {"apple", "s", "   1* Ann Apple", "Carl Cherry"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Command(t, "Messages", "f\r"));
        ASSERT_TRUE(t.answer("Search for: ", std::string(c.text) + "\r"));
        ASSERT_TRUE(t.answer("(A)ll of them? ", c.where));
        size_t from = t.mark;
        ASSERT_TRUE(t.expect(c.found)) << c.text << "\n" << t.screen;
        ASSERT_TRUE(t.answer("Enter for none): ", "\r"));
        EXPECT_EQ(t.screen.substr(from, t.mark - from).find(c.not_found), std::string::npos) << c.text << "\n" << t.screen;
    }
    ASSERT_TRUE(Goodbye(t, {"Messages"}));
    EXPECT_EQ(t.wait(), 0);
    ExpectCleanEnd(b);
}

/* Bulletins are read by number, and one changed since the caller's last call comes at
 * log-on; the wall shows the callers' lines with every control byte as "?" (a line an older
 * program left with an escape sequence in it too), one line per caller and call; the user
 * list shows name, last call and calls. */
TEST(BoardTelnet, BulletinsTheWallAndTheUserList)
{
    TelnetBoard b;
    b.write("oneliners.txt", "2026-01-01\tOld Program\tClear \x1b[2J the screen\x07!\n");
    ASSERT_TRUE(Listening(b.port));
    {
        Terminal t(b.client());
        ASSERT_TRUE(Register(t, "Wall Writer", "secret5")) << t.screen;
        EXPECT_NE(t.screen.find("Old Program          Clear ?[2J the screen?!"), std::string::npos) << t.screen;
        ASSERT_TRUE(Command(t, "Main", "b\r"));
        ASSERT_TRUE(t.expect(" 1 About this board")) << t.screen;
        ASSERT_TRUE(t.answer("Enter: back): ", "1\r"));
        ASSERT_TRUE(t.expect("This is a sample board of Tandemoor.")) << t.screen;
        ASSERT_TRUE(t.answer("Enter: back): ", "\r"));
        ASSERT_TRUE(Command(t, "Main", "o\r"));
        ASSERT_TRUE(t.answer("Leave a line on the wall? (y/N) ", "y"));
        ASSERT_TRUE(t.answer("Enter for none): ", "Hello \x1b[31mwall\x07 and all\r"));
        ASSERT_TRUE(t.expect("Wall Writer          Hello ")) << t.screen;
        ASSERT_TRUE(Command(t, "Main", "o\r"));
        ASSERT_TRUE(Command(t, "Main", "u\r")) << "one line per call: no second question\n" << t.screen;
        ASSERT_TRUE(t.expect("Name                                Last call  Calls")) << t.screen;
        // A call's start is its user's last call from the log-on on (a hang-up keeps it).
        ASSERT_TRUE(t.expect("Wall Writer                         ")) << t.screen;
        EXPECT_TRUE(std::regex_search(t.screen.substr(t.mark), std::regex("^\\d{4}-\\d\\d-\\d\\d +1\r\n")))
            << t.screen.substr(t.mark);
        ASSERT_TRUE(Goodbye(t));
        EXPECT_EQ(t.wait(), 0);
    }
    std::vector<std::string> wall = Lines(b.read("oneliners.txt"));
    ASSERT_EQ(wall.size(), 2u) << b.read("oneliners.txt");
    EXPECT_TRUE(std::regex_match(wall[1], std::regex("\\d{4}-\\d\\d-\\d\\d\tWall Writer\tHello [^\\x01-\\x1f\\x7f]*wall[^\\x01-\\x1f\\x7f]* and all")))
        << wall[1];
    // The sysop changes the bulletin: the next call shows it at log-on.
    b.write("bulletins/about.txt", "{yellow}Closed{gray} on Sunday for repairs.\n");
    fs::last_write_time(b.file("bulletins/about.txt"), fs::file_time_type::clock::now() + std::chrono::hours(1));
    {
        Terminal t(b.client());
        ASSERT_TRUE(t.answer("(or NEW", "Wall Writer\r") && t.answer("Password: ", "secret5\r"));
        ASSERT_TRUE(t.expect("Bulletin 1: About this board")) << t.screen;
        ASSERT_TRUE(t.expect("Closed on Sunday for repairs.")) << t.screen;
        ASSERT_TRUE(t.expect("The wall")) << t.screen;
        ASSERT_TRUE(t.expect("Wall Writer          Hello")) << t.screen;
        ASSERT_TRUE(Command(t, "Main", "u\r"));
        ASSERT_TRUE(Goodbye(t));
        EXPECT_TRUE(std::regex_search(t.screen, std::regex("Wall Writer {25}\\d{4}-\\d\\d-\\d\\d {5}2"))) << t.screen;
        EXPECT_EQ(t.wait(), 0);
    }
    ExpectCleanEnd(b);
}

/* Doors from config.lua: a door gets DOOR32.SYS (the caller's handle, the minutes left,
 * name, node) and DOOR.SYS (52 lines: name, minutes, screen length); a door on standard
 * input and output talks to the caller too; the stock sample door reads its drop file; and
 * after a door that crashes the call goes on. */
TEST(BoardTelnet, DoorsGetDropFilesAndTheCallGoesOnAfterACrash)
{
    TelnetBoard b;
    b.write("doors/copy.sh", "cp \"$1\" door32.copy && cp \"$2\" doorsys.copy\n"
                             "h=$(sed -n 2p \"$1\" | tr -d '\\r')\nprintf 'Copy door on line %s\\r\\n' \"$h\" >&\"$h\"\n");
    b.write("doors/stdio.sh", "printf 'Type a key: '\nk=$(dd bs=1 count=1 2>/dev/null)\nprintf '\\r\\nYou typed %s\\r\\n' \"$k\"\n");
    b.write("doors/crash.sh", "kill -SEGV $$\n");
    Configure(b, "DOORS = {\n"
                 "  {name = 'copy', title = 'The copy door', command = 'sh doors/copy.sh {door32} {doorsys}'},\n"
                 "  {name = 'stdio', title = 'The stdio door', command = 'sh doors/stdio.sh', stdio = true},\n"
                 "  {name = 'crash', title = 'The crashing door', command = 'sh doors/crash.sh'},\n"
                 "  {name = 'sample', title = 'The sample door', command = 'sample-door {door32}'},\n"
                 "}");
    ASSERT_TRUE(Listening(b.port));
    Terminal t(b.client());
    ASSERT_TRUE(Register(t, "Door Tester", "secret6")) << t.screen;
    ASSERT_TRUE(Command(t, "Main", "d\r"));
    ASSERT_TRUE(t.expect("  3 crash        The crashing door")) << t.screen;
    ASSERT_TRUE(Command(t, "Doors", "1\r"));
    ASSERT_TRUE(t.expect("Copy door on line 3")) << t.screen;
    ASSERT_TRUE(t.expect("Back from The copy door.")) << t.screen;
    ASSERT_TRUE(Command(t, "Doors", "stdio\r"));
    ASSERT_TRUE(t.answer("Type a key: ", "z"));
    ASSERT_TRUE(t.expect("You typed z")) << t.screen;
    ASSERT_TRUE(Command(t, "Doors", "3\r"));
    ASSERT_TRUE(t.expect("The crashing door broke off (signal 11); you are back on the board.")) << t.screen;
    ASSERT_TRUE(Command(t, "Doors", "4\r"));
    ASSERT_TRUE(t.expect("Hello, Door Tester! This door read its drop file, DOOR32.SYS:")) << t.screen;
    ASSERT_TRUE(t.expect("your line 3, node 1, ")) << t.screen;
    ASSERT_TRUE(t.answer("Press a key to go back to the board. ", "x"));
    ASSERT_TRUE(t.expect("Back from The sample door.")) << t.screen;
    ASSERT_TRUE(Command(t, "Doors", "q\r"));
    ASSERT_TRUE(Command(t, "Main", "w\r"));
    EXPECT_TRUE(t.expect("You are Door Tester, on call 1.")) << t.screen;
    ASSERT_TRUE(Goodbye(t));
    EXPECT_EQ(t.wait(), 0);
    EXPECT_TRUE(NoProcessLeftIn(b.path));

    std::vector<std::string> door32 = Lines(b.read("door32.copy"));
    ASSERT_EQ(door32.size(), 11u) << b.read("door32.copy");
    EXPECT_EQ(door32[0], "2") << "a connection on a descriptor";
    EXPECT_EQ(door32[1], "3") << "the caller's handle";
    EXPECT_EQ(door32[5], "Door Tester");
    EXPECT_EQ(door32[6], "Door Tester");
    int minutes = atoi(door32[8].c_str());
    EXPECT_TRUE(minutes >= 50 && minutes <= 60) << door32[8];
    EXPECT_EQ(door32[10], "1") << "the node";
    std::vector<std::string> doorsys = Lines(b.read("doorsys.copy"));
    ASSERT_EQ(doorsys.size(), 52u) << b.read("doorsys.copy");
    EXPECT_EQ(doorsys[9], "Door Tester");
    EXPECT_EQ(doorsys[18], door32[8]) << "minutes left";
    EXPECT_EQ(doorsys[20], "33") << "the screen length of the caller's window";
    EXPECT_EQ(b.read("door32.copy").find("\n"), b.read("door32.copy").find("\r\n") + 1) << "CR LF lines";
    EXPECT_FALSE(fs::exists(b.file("zelerr.log"))) << b.read("zelerr.log");
}

/* A caller on raw TCP uploads a batch with sz: the board runs the sysop's check on each file
 * first (the failing one is kept aside), refuses a name already on the board (in any case)
 * and one a file list cannot hold, asks for a description and lists the good file with the
 * uploader's name and the date; the area's listing shows it afterwards. */
TEST(BoardTcp, ZmodemUploadIsCheckedDescribedAndListed)
{
    Board b;
    b.write("check.sh", "! grep -q VIRUS \"$1\"\n");
    Configure(b, "UPLOAD_CHECK = 'sh check.sh {file}'");
    std::string sender = b.tmp.path() + "/sender";
    b.tmp.write("sender/GOOD.TXT", "A good file.\n");
    b.tmp.write("sender/BAD.TXT", "This one has a VIRUS.\n");
    b.tmp.write("sender/rules.txt", "Not the board's rules.\n");
    b.tmp.write("sender/my,file.txt", "A comma in the name.\n");
    std::string rules = b.read("files/general/RULES.TXT");
    TcpCall call(b);
    ASSERT_GE(call.fd, 0);
    Terminal t(call.fd);
    ASSERT_TRUE(Register(t, "Up Loader", "secret7")) << t.screen;
    ASSERT_TRUE(Command(t, "Main", "f\r"));
    ASSERT_TRUE(Command(t, "Files", "u\r"));
    ASSERT_TRUE(t.expect("Start your ZMODEM upload now")) << t.screen;
    EXPECT_EQ(TransferOnLine(call.fd, sender, {"sz", "-b", "-q", "BAD.TXT", "GOOD.TXT", "my,file.txt", "rules.txt"}), 0);
    EXPECT_TRUE(t.expect("BAD.TXT did not pass the board's check: it is kept aside for the sysop.")) << t.screen;
    ASSERT_TRUE(t.answer("Describe GOOD.TXT in a line: ", "Good, and new\r")) << t.screen;
    EXPECT_TRUE(t.expect("Thanks! GOOD.TXT is listed in Tandemoor and friends.")) << t.screen;
    EXPECT_TRUE(t.expect("my,file.txt is refused: a file list takes names of letters, digits and . _ - only.")) << t.screen;
    EXPECT_TRUE(t.expect("rules.txt is refused: a file of that name is on the board already.")) << t.screen;
    ASSERT_TRUE(Command(t, "Files", "l\r"));
    EXPECT_TRUE(t.expect("Good.Txt")) << t.screen;
    EXPECT_TRUE(t.expect("Good, and new")) << t.screen;
    ASSERT_TRUE(Goodbye(t, {"Files"}));
    EXPECT_TRUE(t.expect("Thanks for calling"));
    t.hangup();
    EXPECT_TRUE(NoProcessLeftIn(b.path));

    std::vector<std::string> list = Lines(b.read("files/general/files.lst"));
    ASSERT_FALSE(list.empty());
    EXPECT_TRUE(std::regex_match(list.back(), std::regex("GOOD\\.TXT,DA:20\\d{6},UL:Up Loader,TX:Good, and new"))) << list.back();
    EXPECT_EQ(b.read("files/general/GOOD.TXT"), "A good file.\n");
    EXPECT_EQ(b.read("files/held/BAD.TXT"), "This one has a VIRUS.\n");
    EXPECT_FALSE(fs::exists(b.file("files/general/BAD.TXT")));
    EXPECT_EQ(b.read("files/general/RULES.TXT"), rules);
    EXPECT_TRUE(fs::is_empty(b.file("tmp/Up_Loader.upload"))) << "nothing left behind";
    EXPECT_FALSE(fs::exists(b.file("zelerr.log"))) << b.read("zelerr.log");
}

/* ==== The sysop ==== */

/* Names that stand for the board (Sysop, the sysop's own name, All, NEW, the board's name),
 * in any case and spacing, cannot be registered by callers. */
TEST(BoardTelnet, NamesThatStandForTheBoardCannotBeRegistered)
{
    TelnetBoard b;
    ASSERT_TRUE(b.change("config.lua", "SYSOP_NAME   = \"Sysop\"", "SYSOP_NAME   = \"Sam Root\""));
    ASSERT_TRUE(Listening(b.port));
    for (const char* name : {"Sysop", "s y s o p", "ALL", "SAM ROOT", "sam root", "the tandemoor sample board", "N E W"}) {
        Terminal t(b.client());
        ASSERT_TRUE(t.answer("(or NEW", "new\r") && t.answer("want to use: ", std::string(name) + "\r"));
        EXPECT_TRUE(t.expect("That name stands for the board; please pick another.")) << name << "\n" << t.screen;
        EXPECT_TRUE(t.expect("(or NEW")) << name << "\n" << t.screen;
        t.hangup();
    }
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    EXPECT_FALSE(fs::exists(b.file("users"))) << "no record was made";
}

/* The sysop: on the console the board asks once, while no record has the sysop mark, whether
 * the account just logged on is the sysop's; another account on the console is an ordinary
 * caller. On a caller's line the sysop gets the sysop's menu after the password once more:
 * a user's record with the answers to the new-user questions, the sysop mark, a new
 * password, the callers log, deleting a user. */
TEST(BoardSysop, TheConsoleNamesTheSysopWhoUsesTheMenuOnALine)
{
    TelnetBoard b;
    Configure(b, "NEW_USER_QUESTIONS = {{name = 'location', ask = 'Where are you calling from?'},\n"
                 "                      {name = 'heardfrom', ask = 'How did you hear of this board?'}}");
    ASSERT_TRUE(Listening(b.port));
    for (const char* name : {"Sue Sysop", "Tess Caller"}) {
        bool tess = std::string(name) == "Tess Caller";
        Terminal t(b.client());
        ASSERT_TRUE(t.answer("(or NEW", "new\r") && t.answer("want to use: ", std::string(name) + "\r") &&
                    t.answer("(y/N) ", "y") && t.answer("more): ", "secret8\r") && t.answer("once more: ", "secret8\r"));
        ASSERT_TRUE(t.answer("Where are you calling from? ", tess ? "Lund\r" : "\r")) << t.screen;
        ASSERT_TRUE(t.answer("How did you hear of this board? ", tess ? "a friend\r" : "\r")) << t.screen;
        ASSERT_TRUE(t.expect("You are registered")) << t.screen;
        ASSERT_TRUE(Command(t, "Main", "!\r"));
        EXPECT_TRUE(t.expect("No such command: !.")) << "not a sysop yet\n" << t.screen;
        ASSERT_TRUE(Goodbye(t));
        EXPECT_EQ(t.wait(), 0);
    }
    const std::string question = "This board has no sysop yet. Are you the sysop, ";
    for (const char* name : {"Sue Sysop", "Tess Caller"}) {
        bool sue = std::string(name) == "Sue Sysop";
        SessionOptions o;
        o.line = LineKind::Pty;
        Session s(std::string(BBS_DIR) + "/tandemoor-login", {"-d", b.path, "-b", BinDir(), "--local"}, o);
        SessionCaller t(s);
        ASSERT_TRUE(t.answer("(or NEW", std::string(name) + "\r") && t.answer("Password: ", "secret8\r")) << t.screen;
        if (sue) {
            ASSERT_TRUE(t.answer(question + "Sue Sysop? (y/N) ", "y")) << t.screen;
            ASSERT_TRUE(t.expect("You are the sysop")) << t.screen;
        }
        ASSERT_TRUE(Command(t, "Main", "!\r"));
        EXPECT_TRUE(t.expect(sue ? "Sysop (? lists): " : "No such command: !.")) << t.screen;
        if (sue)
            s.type("q\r");
        ASSERT_TRUE(Goodbye(t));
        EXPECT_EQ(s.wait(WAIT_MS), 0);
        EXPECT_EQ(t.screen.find(question + "Tess"), std::string::npos) << "asked once only\n" << t.screen;
    }
    EXPECT_TRUE(std::regex_search(b.read("users/Sue Sysop"), std::regex("\nsysop +1\r?\n")));
    EXPECT_TRUE(std::regex_search(b.read("users/Tess Caller"), std::regex("\nsysop +0\r?\n")));
    {
        Terminal t(b.client());
        ASSERT_TRUE(LogOn(t, "Sue Sysop", "secret8")) << t.screen;
        ASSERT_TRUE(Command(t, "Main", "!\r"));
        ASSERT_TRUE(t.answer("for the sysop's menu: ", "guess\r"));
        ASSERT_TRUE(t.expect("That is not your password.")) << t.screen;
        ASSERT_TRUE(Command(t, "Main", "!\r"));
        ASSERT_TRUE(t.answer("for the sysop's menu: ", "secret8\r"));
        ASSERT_TRUE(Command(t, "Sysop", "r\r"));
        ASSERT_TRUE(t.answer("User: ", "tess caller\r"));
        EXPECT_TRUE(t.expect("Where are you calling from? Lund")) << t.screen;
        EXPECT_TRUE(t.expect("How did you hear of this board? a friend")) << t.screen;
        ASSERT_TRUE(Command(t, "Sysop", "m\r"));
        ASSERT_TRUE(t.answer("the sysop mark: ", "tess caller\r"));
        ASSERT_TRUE(t.answer("has not the sysop mark. Set it? (y/N) ", "y")) << t.screen;
        EXPECT_TRUE(t.expect("Tess Caller is a sysop now.")) << t.screen;
        ASSERT_TRUE(Command(t, "Sysop", "p\r"));
        ASSERT_TRUE(t.answer("new password: ", "Tess Caller\r"));
        ASSERT_TRUE(t.answer("(6 characters or more): ", "newpass9\r"));
        ASSERT_TRUE(t.answer("Once more: ", "newpass9\r"));
        EXPECT_TRUE(t.expect("Tess Caller has the new password now.")) << t.screen;
        ASSERT_TRUE(Command(t, "Sysop", "c\r"));
        EXPECT_TRUE(t.expect("Tess Caller")) << t.screen;
        ASSERT_TRUE(Goodbye(t, {"Sysop"}));
        EXPECT_EQ(t.wait(), 0);
    }
    EXPECT_TRUE(std::regex_search(b.read("users/Tess Caller"), std::regex("\nq_location +Lund\r?\n")))
        << b.read("users/Tess Caller");
    {
        Terminal t(b.client());
        ASSERT_TRUE(LogOn(t, "Tess Caller", "newpass9")) << "the new password\n" << t.screen;
        ASSERT_TRUE(Command(t, "Main", "!\r"));
        ASSERT_TRUE(t.answer("for the sysop's menu: ", "newpass9\r"));
        ASSERT_TRUE(Command(t, "Sysop", "d\r"));
        ASSERT_TRUE(t.answer("User to delete: ", "sue sysop\r"));
        ASSERT_TRUE(t.answer("read messages? (y/N) ", "y"));
        EXPECT_TRUE(t.expect("Sue Sysop is deleted.")) << t.screen;
        ASSERT_TRUE(Goodbye(t, {"Sysop"}));
        EXPECT_EQ(t.wait(), 0);
    }
    EXPECT_FALSE(fs::exists(b.file("users/Sue Sysop")));
    EXPECT_FALSE(fs::exists(b.file("msgmap/Sue Sysop")));
    ExpectCleanEnd(b);
}

/* ==== The terminal, learned ==== */

/* A tmux server with a caller's terminal program in its window; waits read the screen. */
struct TmuxCaller {
    Tmux tmux;
    explicit TmuxCaller(const TempDir& dir, const std::string& command, int cols = 100, int rows = 30) : tmux(dir)
    {
        /* The window stays when the program ends, so that its last screen can be read. */
        tmux.run("new-session -d -s ed -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " \"" + command +
                 "\" \\; set-option -t ed remain-on-exit on");
    }
    std::string screen() const
    {
        std::string all;
        for (const std::string& r : tmux.capture())
            all += r + "\n";
        return all;
    }
    /* Waits until the screen shows text (the blanks at its end are not captured). */
    bool expect(std::string text) const
    {
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        for (int i = 0; i < WAIT_MS / 100; i++) {
            if (screen().find(text) != std::string::npos)
                return true;
            usleep(100000);
        }
        return false;
    }
    /* Types a line, the Enter key after it. */
    void line(const std::string& text) const
    {
        if (!text.empty())
            tmux.run("send-keys -t ed -l '" + text + "'");
        tmux.run("send-keys -t ed Enter");
    }
    void key(const std::string& k) const { tmux.run("send-keys -t ed -l '" + k + "'"); }
    bool answer(const std::string& prompt, const std::string& text) const
    {
        if (!expect(prompt))
            return false;
        line(text);
        return true;
    }
};

bool RegisterInTmux(TmuxCaller& t, const std::string& name, const std::string& pw)
{
    if (!t.answer("(or NEW", "new") || !t.answer("want to use: ", name) || !t.expect("(y/N) "))
        return false;
    t.key("y");
    if (!t.answer("more): ", pw) || !t.answer("once more: ", pw) || !t.expect("You are registered"))
        return false;
    for (int i = 0; i < WAIT_MS / 100; i++) {
        std::string shown = t.screen();
        if (shown.find("Main (? lists):") != std::string::npos)
            return true;
        if (shown.find("Are you the sysop") != std::string::npos) { // the console's first caller
            t.key("n");
            return t.expect("Main (? lists): ");
        }
        usleep(100000);
    }
    return false;
}

/* The quillet run by a call in folder, or -1. */
pid_t EditorIn(const std::string& folder)
{
    std::error_code ec;
    std::string want = fs::canonical(folder, ec).string();
    for (int i = 0; i < WAIT_MS / 100; i++) {
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream comm(e.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "quillet" && fs::read_symlink(e.path() / "cwd", ec).string() == want)
                return (pid_t)std::stoi(pid);
        }
        usleep(100000);
    }
    return -1;
}

/* The environment variable of a running process, "" when it has none. */
std::string EnvOf(pid_t pid, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(in, entry, '\0'))
        if (entry.compare(0, name.size() + 1, name + "=") == 0)
            return entry.substr(name.size() + 1);
    return "";
}

/* The board asks the terminal at log-on: a telnet client in a UTF-8 tmux answers that it
 * decodes UTF-8, the same client in a tmux showing an 8-bit terminal (luit, ISO 8859-1) that
 * it does not; the board takes the answer (and the caller sees the accented name as typed).
 * A set the caller chooses in the settings wins over the terminal's answer in later calls. */
TEST(BoardTerminal, TheProbeFindsUtf8InAUtf8TmuxAndNotInAPlainOne)
{
    ASSERT_TRUE(Tmux::Available());
    TelnetBoard b;
    ASSERT_TRUE(b.change("config.lua", "PROBE_MS     = 2000", "PROBE_MS     = 30000"));
    ASSERT_TRUE(Listening(b.port));
    const std::string telnet = "telnet 127.0.0.1 " + std::to_string(b.port);
    struct Case {
        std::string command, shown; /* the terminal program, the set the settings show */
        const char* choose;         /* typed at the charset prompt, or nullptr */
    } cases[] = {
        {telnet, "character set  UTF-8 (as your terminal says)", nullptr},
        {"luit -encoding ISO-8859-1 -- " + telnet, "character set  code page 850 (as your terminal says)", "2"},
        {telnet, "character set  code page 437 (your choice)", "0"},
        {telnet, "character set  UTF-8 (as your terminal says)", nullptr},
    };
    int call = 0;
    for (const Case& c : cases) {
        TempDir dir;
        TmuxCaller t(dir, c.command);
        if (call++ == 0) {
            ASSERT_TRUE(RegisterInTmux(t, "Terry Probe", "secret9")) << t.screen();
        } else {
            ASSERT_TRUE(t.answer("(or NEW", "Terry Probe") && t.answer("Password: ", "secret9")) << t.screen();
        }
        ASSERT_TRUE(t.answer("Main (? lists): ", "settings")) << t.screen();
        EXPECT_TRUE(t.expect(c.shown)) << c.command << "\n" << t.screen();
        if (c.choose) {
            ASSERT_TRUE(t.answer("Settings (? lists): ", "charset"));
            ASSERT_TRUE(t.answer("Set: ", c.choose));
            ASSERT_TRUE(t.expect("Character set: ")) << t.screen();
        }
        ASSERT_TRUE(t.answer("Settings (? lists): ", "q"));
        ASSERT_TRUE(t.answer("Main (? lists): ", "g"));
        EXPECT_TRUE(t.expect("Thanks for calling")) << t.screen();
    }
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    EXPECT_FALSE(fs::exists(b.file("zelerr.log"))) << b.read("zelerr.log");
}

/* The caller resizes the window mid-call: the telnet client tells the daemon (NAWS), the
 * daemon the pseudo-terminal, and the board reads the new size: who shows it, and the editor
 * started afterwards gets it. */
TEST(BoardTerminal, AWindowResizedMidCallReachesTheEditor)
{
    ASSERT_TRUE(Tmux::Available());
    TelnetBoard b;
    ASSERT_TRUE(Listening(b.port));
    TempDir dir;
    TmuxCaller t(dir, "telnet 127.0.0.1 " + std::to_string(b.port), 100, 30);
    ASSERT_TRUE(RegisterInTmux(t, "Rhea Sizer", "secret10")) << t.screen();
    ASSERT_TRUE(t.answer("Main (? lists): ", "who"));
    EXPECT_TRUE(t.expect("Your window: 100 columns, 30 lines.")) << t.screen();
    ASSERT_EQ(t.tmux.run("resize-window -t ed -x 120 -y 40"), 0);
    ASSERT_TRUE(t.answer("Main (? lists): ", "who"));
    EXPECT_TRUE(t.expect("Your window: 120 columns, 40 lines.")) << t.screen();
    ASSERT_TRUE(t.answer("Main (? lists): ", "m"));
    ASSERT_TRUE(t.answer("Messages (? lists): ", "e"));
    ASSERT_TRUE(t.answer("for All): ", ""));
    ASSERT_TRUE(t.answer("Subject: ", "Sizes"));
    pid_t editor = EditorIn(b.path);
    ASSERT_GT(editor, 0);
    EXPECT_EQ(EnvOf(editor, "EDITOR_LINES"), "40");
    EXPECT_EQ(EnvOf(editor, "EDITOR_COLUMNS"), "120");
    ASSERT_TRUE(t.expect("Quillet v1.4")) << t.screen();
    t.tmux.run("send-keys -t ed Escape Escape");
    EXPECT_TRUE(t.expect("Nothing written")) << t.screen();
    ASSERT_TRUE(t.answer("Messages (? lists): ", "q"));
    ASSERT_TRUE(t.answer("Main (? lists): ", "g"));
    EXPECT_TRUE(t.expect("Thanks for calling"));
    EXPECT_TRUE(NoProcessLeftIn(b.path));
}

/* The sysop's console in a standard 80x24 window (make run's launcher --local): the editor
 * gets the screen as it is, so its header stays on the top row however many lines are typed
 * (with one line more than the screen every Enter at the bottom scrolled it away). */
TEST(BoardTerminal, TheEditorOnAn80x24ConsoleKeepsItsHeaderOnTheTopRow)
{
    ASSERT_TRUE(Tmux::Available());
    Board b;
    ASSERT_TRUE(b.change("config.lua", "PROBE_MS     = 2000", "PROBE_MS     = 30000"));
    TempDir dir;
    TmuxCaller t(dir, std::string(BBS_DIR) + "/tandemoor-login -d " + b.path + " -b " + BinDir() + " --local", 80, 24);
    ASSERT_TRUE(RegisterInTmux(t, "Cora Console", "secret11")) << t.screen();
    ASSERT_TRUE(t.answer("Main (? lists): ", "m"));
    ASSERT_TRUE(t.answer("Messages (? lists): ", "e"));
    ASSERT_TRUE(t.answer("for All): ", ""));
    ASSERT_TRUE(t.answer("Subject: ", "Long"));
    ASSERT_TRUE(t.expect("Quillet v1.4")) << t.screen();
    for (int i = 1; i <= 30; i++)
        t.line("line " + std::to_string(i));
    ASSERT_TRUE(t.expect("line 30")) << t.screen();
    std::vector<std::string> rows = t.tmux.capture();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].find("Quillet v1.4"), 0u) << t.screen();
    t.key("\x1a");
    EXPECT_TRUE(t.expect("Your message is saved as #2")) << t.screen();
    std::vector<StoredMsg> msgs = ReadArea(b.file("msgbase/local"));
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_NE(msgs[1].text.find("line 1\rline 2\r"), std::string::npos) << msgs[1].text;
    EXPECT_NE(msgs[1].text.find("line 30\r"), std::string::npos) << msgs[1].text;
}

/* ==== Mended ==== */

/* A caller who hangs up (as most do) keeps the call as the one before the next: its start is
 * in the record from the log-on on, so the next call names it and lists only the files new
 * since. */
TEST(BoardMend, AHangUpKeepsTheLastCallTime)
{
    TelnetBoard b;
    ASSERT_TRUE(Listening(b.port));
    {
        Terminal t(b.client());
        ASSERT_TRUE(Register(t, "Hank Hangup", "secret12")) << t.screen;
        ASSERT_TRUE(t.expect("Main (? lists): ")) << t.screen;
        t.hangup();
    }
    ASSERT_TRUE(NoProcessLeftIn(b.path));
    std::string record = b.read("users/Hank Hangup");
    EXPECT_TRUE(std::regex_search(record, std::regex("\nlastcall +1[0-9]{9}\r?\n"))) << record;
    {
        Terminal t(b.client());
        ASSERT_TRUE(LogOn(t, "Hank Hangup", "secret12")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "who\r"));
        EXPECT_TRUE(t.expect("Your call before this one: 20")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "f\r"));
        ASSERT_TRUE(t.answer("Files (? lists): ", "n\r"));
        EXPECT_TRUE(t.expect("Files new since 20")) << t.screen;
        ASSERT_TRUE(t.answer("Files (? lists): ", "q\r"));
        ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
        EXPECT_EQ(t.wait(), 0);
    }
}

/* A caller hangs up in the editor: the text typed so far is the draft the next call offers
 * in that area, continued and sent from there. */
TEST(BoardMend, AHangUpInTheEditorKeepsTheTextAsADraft)
{
    Board b;
    {
        auto s = StockCall(b);
        SessionCaller t(*s);
        ASSERT_TRUE(Register(t, "Dora Draft", "secret13")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "m\r"));
        ASSERT_TRUE(t.answer("Messages (? lists): ", "e\r"));
        ASSERT_TRUE(t.answer("for All): ", "Sysop\r"));
        ASSERT_TRUE(t.answer("can read it? (y/N) ", "n"));
        ASSERT_TRUE(t.answer("Subject: ", "Half a thought\r"));
        ASSERT_TRUE(t.expect("Quillet v1.4")) << t.screen;
        s->type("First line kept.\rSecond line, cut");
        ASSERT_TRUE(t.expect("Second line, cut")) << t.screen;
        s->hangup();
        EXPECT_EQ(s->wait(WAIT_MS), 0);
        /* An ordinary end: the hang-up in one line, no carrier or port error. */
        EXPECT_NE(s->out().find("\nThe caller hung up.\n"), std::string::npos) << s->out();
        EXPECT_EQ(s->out().find("No carrier"), std::string::npos) << s->out();
        EXPECT_EQ(s->err().find(">> Error"), std::string::npos) << s->err();
    }
    ASSERT_TRUE(NoProcessLeftIn(b.path));
    auto s = StockCall(b);
    SessionCaller t(*s);
    ASSERT_TRUE(LogOn(t, "Dora Draft", "secret13")) << t.screen;
    ASSERT_TRUE(t.answer("Main (? lists): ", "m\r")) << t.screen;
    ASSERT_TRUE(t.expect("Your last call ended while you were writing to Sysop (Half a thought).")) << t.screen;
    ASSERT_TRUE(t.answer("Enter to keep it for later: ", "c"));
    ASSERT_TRUE(t.expect("Second line, cut")) << t.screen;
    s->type("\x1b[B\x1b[4~ short.\x1a"); // down to the second line, End
    ASSERT_TRUE(t.expect("Your message is saved as #2")) << t.screen;
    ASSERT_TRUE(t.answer("Messages (? lists): ", "q\r"));
    ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
    EXPECT_EQ(s->wait(WAIT_MS), 0);
    std::vector<StoredMsg> msgs = ReadArea(b.file("msgbase/local"));
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_STREQ(msgs[1].h.to, "Sysop");
    EXPECT_STREQ(msgs[1].h.subj, "Half a thought");
    EXPECT_EQ(msgs[1].text, "First line kept.\rSecond line, cut short.\r");
    auto again = StockCall(b);
    SessionCaller t2(*again);
    ASSERT_TRUE(LogOn(t2, "Dora Draft", "secret13")) << t2.screen;
    ASSERT_TRUE(t2.answer("Main (? lists): ", "m\r"));
    ASSERT_TRUE(t2.answer("Messages (? lists): ", "q\r"));
    EXPECT_EQ(t2.screen.find("Your last call ended while"), std::string::npos) << "the draft was sent";
    ASSERT_TRUE(t2.answer("Main (? lists): ", "g\r"));
    EXPECT_EQ(again->wait(WAIT_MS), 0);
}

/* The editor is killed while keys for it are still on the line: the board says so, and the
 * keys (a reply's r, a text that would walk the reader) answer no prompt of the board. */
TEST(BoardMend, KeysTypedForAKilledEditorAreDropped)
{
    Board b;
    auto s = StockCall(b);
    SessionCaller t(*s);
    ASSERT_TRUE(Register(t, "Kip Killed", "secret14")) << t.screen;
    ASSERT_TRUE(t.answer("Main (? lists): ", "m\r"));
    ASSERT_TRUE(t.answer("Messages (? lists): ", "e\r"));
    ASSERT_TRUE(t.answer("for All): ", "\r"));
    ASSERT_TRUE(t.answer("Subject: ", "Doomed\r"));
    ASSERT_TRUE(t.expect("Quillet v1.4")) << t.screen;
    pid_t editor = EditorIn(b.path);
    ASSERT_GT(editor, 0);
    ASSERT_EQ(kill(editor, SIGSTOP), 0);
    s->type("r\rn\rleftover text walks the reader\rq\r");
    ASSERT_EQ(kill(editor, SIGKILL), 0);
    ASSERT_TRUE(t.expect("The editor did not end as it should: it was stopped (signal 9). What you typed meanwhile was dropped."))
        << t.screen;
    ASSERT_TRUE(t.expect("Messages (? lists): ")) << t.screen;
    size_t prompt = t.screen.size();
    s->type("q\r");
    ASSERT_TRUE(t.expect("Main (? lists): ")) << t.screen;
    std::string after = t.screen.substr(prompt);
    EXPECT_EQ(after.find("No such command"), std::string::npos) << after;
    EXPECT_EQ(after.find("Replying"), std::string::npos) << after;
    s->type("g\r");
    EXPECT_EQ(s->wait(WAIT_MS), 0);
    EXPECT_EQ(ReadArea(b.file("msgbase/local")).size(), 1u);
}

/* A raw TCP caller (the launcher's tcp front end, socat giving the address) is told before a
 * download that the terminal must receive ZMODEM and how to cancel; a cancel (Ctrl-X five
 * times) ends the transfer and its keys answer no prompt; a second download goes through. The
 * transfer log gets a line for each, appended, with the result, bytes and seconds; the call's
 * log and the callers log name the front end and the address socat gave. */
TEST(BoardMend, EachTransferIsALineOfTheTransferLogAndACancelLeavesNoKeys)
{
    Board b;
    TcpCall call(b);
    ASSERT_GE(call.fd, 0);
    int s = call.fd;
    Terminal t(s);
    ASSERT_TRUE(Register(t, "Tina Transfer", "secret15")) << t.screen;
    ASSERT_TRUE(t.answer("Main (? lists): ", "f\r"));
    ASSERT_TRUE(t.answer("Files (? lists): ", "l\r"));
    ASSERT_TRUE(t.expect("Rules.Txt"));
    ASSERT_TRUE(t.answer("Files (? lists): ", "d\r"));
    ASSERT_TRUE(t.answer("to download: ", "2\r"));
    ASSERT_TRUE(t.expect("your terminal program must receive it")) << t.screen;
    ASSERT_TRUE(t.expect("Ctrl-X five times cancels.")) << t.screen;
    ASSERT_TRUE(t.expect("Start your ZMODEM download now.")) << t.screen;
    ASSERT_TRUE(t.expect("B00000000000000")) << t.screen; // the sender's first header, as a caller sees it
    t.type("\x18\x18\x18\x18\x18");
    ASSERT_TRUE(t.expect("The download did not finish.")) << t.screen;
    ASSERT_TRUE(t.expect("Files (? lists): ")) << t.screen;
    size_t prompt = t.screen.size();
    t.type("d\r");
    ASSERT_TRUE(t.answer("to download: ", "2\r")) << t.screen;
    EXPECT_EQ(t.screen.find("No such command", prompt), std::string::npos) << t.screen.substr(prompt);
    ASSERT_TRUE(t.expect("Start your ZMODEM download now.")) << t.screen;
    std::string into = b.tmp.path() + "/received";
    fs::create_directories(into);
    EXPECT_EQ(TransferOnLine(s, into, {"rz", "-b", "-q"}), 0);
    EXPECT_TRUE(t.expect("Sent files/general/RULES.TXT: 161 bytes at ")) << t.screen;
    ASSERT_TRUE(t.answer("Files (? lists): ", "q\r"));
    ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
    EXPECT_TRUE(t.expect("Thanks for calling"));
    t.hangup();
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    std::string log = b.read("logs/transfer.log");
    std::regex line("[0-9-]+,[0-9:]+ Tina Transfer download files/general/RULES.TXT (ok|failed) ([0-9]+) bytes "
                    "([0-9]+\\.[0-9]) s ([0-9]+) cps\r?\n");
    std::vector<std::string> results;
    for (std::sregex_iterator m(log.begin(), log.end(), line), end; m != end; ++m) {
        results.push_back((*m)[1].str() + " " + (*m)[2].str());
        if ((*m)[1] == "ok" && std::stoi((*m)[4]) > 0) // bytes over seconds, as far as the tenths show
            EXPECT_NEAR(std::stod((*m)[3]), 161.0 / std::stoi((*m)[4]), 0.051) << log;
    }
    EXPECT_EQ(results, (std::vector<std::string>{"failed 0", "ok 161"})) << log;
    EXPECT_NE(b.logs().find("call by raw from 127.0.0.1"), std::string::npos) << b.logs();
    EXPECT_NE(b.read("logs/callers").find("\tTina Transfer\traw\t127.0.0.1\t"), std::string::npos) << b.read("logs/callers");
}

/* The welcome screen's hints do what they say: each {yellow} hint of the stock text is typed
 * where it says, and what it claims shows. A new hint needs its claim in the table. */
TEST(BoardMend, TheWelcomeScreensHintsDoWhatTheySay)
{
    std::ifstream in(std::string(BBS_DIR) + "/board/text/welcome.txt", std::ios::binary);
    std::string welcome((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Claim {
        std::string shown, menu; /* what shows, and the prompt of the menu it opens ("": none) */
    };
    const std::map<std::string, Claim> claims = {
        {"at the name prompt to register", {"The name you want to use: ", ""}},
        {"for messages", {"Message area: ", "Messages (? lists): "}},
        {"lists files", {"Readme.Txt", "Files (? lists): "}},
        {"shows every command", {"g goodbye", ""}},
    };
    std::vector<std::pair<std::string, Claim>> hints; /* typed (lines ending in \r), and its claim */
    /* A hint: {yellow}keys{gray}, perhaps "then {yellow}more keys{gray}", and what it does. */
    std::regex hint("\\{yellow\\}([^{]+)\\{gray\\}((?: then \\{yellow\\}[^{]+\\{gray\\})*):? ([a-z ]+)");
    for (std::sregex_iterator m(welcome.begin(), welcome.end(), hint), end; m != end; ++m) {
        std::string claim = (*m)[3], typed = (*m)[1].str() + "\r", more = (*m)[2];
        std::regex then(" then \\{yellow\\}([^{]+)\\{gray\\}");
        for (std::sregex_iterator k(more.begin(), more.end(), then), e; k != e; ++k)
            typed += (*k)[1].str() + "\r";
        auto known = std::find_if(claims.begin(), claims.end(),
                                  [&](const auto& c) { return claim.compare(0, c.first.size(), c.first) == 0; });
        ASSERT_NE(known, claims.end()) << "a hint the test does not know: " << (*m)[0];
        hints.emplace_back(typed, known->second);
    }
    ASSERT_EQ(hints.size(), claims.size()) << welcome;
    ASSERT_EQ(hints[0].second.shown, "The name you want to use: ") << "the first hint is for the name prompt";
    Board b;
    auto s = StockCall(b);
    SessionCaller t(*s);
    ASSERT_TRUE(t.answer("(or NEW", hints[0].first)) << t.screen;
    ASSERT_TRUE(t.expect(hints[0].second.shown)) << t.screen;
    s->type("Hint Follower\r");
    ASSERT_TRUE(t.answer("(y/N) ", "y") && t.answer("more): ", "secret16\r") && t.answer("once more: ", "secret16\r"));
    for (size_t i = 1; i < hints.size(); i++) {
        ASSERT_TRUE(t.answer("Main (? lists): ", hints[i].first)) << hints[i].first;
        EXPECT_TRUE(t.expect(hints[i].second.shown)) << hints[i].first << "\n" << t.screen;
        if (!hints[i].second.menu.empty())
            ASSERT_TRUE(t.answer(hints[i].second.menu, "q\r")) << t.screen;
    }
    ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
    EXPECT_EQ(s->wait(WAIT_MS), 0);
    EXPECT_EQ(t.screen.find("No such command"), std::string::npos) << t.screen;
}

/* The call's log, as a person reads it: without CALL_TRANSCRIPTS only the call's events (no
 * screen, which holds the messages read); with it, the screen too, and still every event on
 * a line of its own: an error line written in the middle of a screen line, the hang-up (one
 * ordinary line, no error about the port), the launcher's last line. */
TEST(BoardMend, TheCallLogHasOneLinePerEventAndTheScreenOnlyWhenAskedFor)
{
    for (bool transcript : {false, true}) {
        Board b;
        if (transcript)
            b.write("config.lua", b.read("config.lua") + "CALL_TRANSCRIPTS = true\n");
        b.write("mods/menus.lua", "runfile(BOARD .. '/lib/menus.lua')\n"
                                  "function half_line() say('half a line, then') charset(9, 1) say(' the rest\\n') end\n"
                                  "table.insert(MENUS.main, {key = 'x', words = 'xtra', help = 'x', action = 'half_line'})\n");
        TcpCall call(b);
        ASSERT_GE(call.fd, 0);
        Terminal t(call.fd);
        ASSERT_TRUE(Register(t, "Lou Logger", "secret17")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "x\r"));
        ASSERT_TRUE(t.expect("half a line, then the rest")) << t.screen;
        ASSERT_TRUE(t.expect("Main (? lists): "));
        t.hangup();
        ASSERT_TRUE(NoProcessLeftIn(b.path));
        /* The call's own log (Listening's look at the port was a call without a caller). */
        std::string log;
        for (int i = 0; i < WAIT_MS / 100 && log.empty(); i++, usleep(100000))
            for (const auto& e : fs::directory_iterator(b.file("logs"))) {
                std::string one = b.read("logs/" + e.path().filename().string());
                if (one.find("call ended, exit code 0") != std::string::npos)
                    log = one;
            }
        EXPECT_NE(log.find("\n>> Error: Invalid charset value (9) (zelmain:"), std::string::npos) << log;
        EXPECT_NE(log.find("\nThe caller hung up.\n"), std::string::npos) << log;
        EXPECT_TRUE(std::regex_search(log, std::regex("\n[0-9-]+ [0-9:]+ call ended, exit code 0\n$"))) << log;
        EXPECT_EQ(log.find("No carrier"), std::string::npos) << log;
        EXPECT_EQ(log.find("com port"), std::string::npos) << log;
        EXPECT_EQ(log.find("half a line, then") != std::string::npos, transcript) << log;
        EXPECT_EQ(log.find("Welcome to") != std::string::npos, transcript) << log;
    }
}

/* A caller whose terminal answers the probe as a UTF-8 one registers a name with accented
 * letters and logs on with it in another case; a message with characters code page 850 lacks
 * is saved with ? for them, and the caller is told before saving, by the board and on the
 * editor's status line. */
TEST(BoardMend, AccentedNamesAndCharactersThatCodePage850Lacks)
{
    Board b;
    for (int call = 0; call < 2; call++) {
        auto s = StockCall(b);
        SessionCaller t(*s);
        ASSERT_TRUE(s->waitFor("\x1b[999;999H\x1b[6n", WAIT_MS)) << s->screen();
        s->type("\x1b[3;1R\x1b[3;2R\x1b[40;100R"); // one column for the character: UTF-8
        if (call == 0) {
            ASSERT_TRUE(Register(t, "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m", "secret18")) << t.screen;
            ASSERT_TRUE(t.answer("Main (? lists): ", "m\r"));
            ASSERT_TRUE(t.answer("Messages (? lists): ", "e\r"));
            ASSERT_TRUE(t.answer("for All): ", "\r"));
            ASSERT_TRUE(t.answer("Subject: ", "Prices\r"));
            ASSERT_TRUE(t.expect("a character it lacks (the euro sign, curly quotes,")) << t.screen;
            ASSERT_TRUE(t.expect("Quillet v1.4")) << t.screen;
            s->type("5 \xe2\x82\xac, \xe2\x80\x9cquoted\xe2\x80\x9d \xf0\x9f\x98\x80 caf\xc3\xa9");
            ASSERT_TRUE(t.expect("Not in code page 850: that character is saved as ?")) << t.screen;
            s->type("\x1a");
            ASSERT_TRUE(t.expect("Your message is saved as #2")) << t.screen;
            ASSERT_TRUE(t.answer("Messages (? lists): ", "q\r"));
        } else {
            ASSERT_TRUE(t.answer("(or NEW", "zo\xc3\xab \xc3\xa5ngstr\xc3\xb6m\r"));
            ASSERT_TRUE(t.answer("Password: ", "secret18\r"));
            ASSERT_TRUE(t.expect("Hello, Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m!")) << t.screen;
        }
        ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
        EXPECT_EQ(s->wait(WAIT_MS), 0);
    }
    EXPECT_TRUE(fs::exists(b.file("users/Zo\x89 \x8fngstr\x94m"))) << "the record's name in code page 850";
    std::vector<StoredMsg> msgs = ReadArea(b.file("msgbase/local"));
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_STREQ(msgs[1].h.from, "Zo\x89 \x8fngstr\x94m");
    EXPECT_EQ(msgs[1].text, "5 ?, ?quoted? ? caf\x82\r");
}

/* The serial set-up of docs/sysop.md, run as it stands with a pseudo-terminal for the port:
 * the caller on the line sees the board and can register. */
TEST(BoardMend, TheDocumentedSerialSetUpTalksToTheCaller)
{
    std::ifstream in(std::string(BBS_DIR) + "/../docs/sysop.md", std::ios::binary);
    std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("\n    ExecStart=/bin/sh -c '(exec /usr/local/bin/tandemoor-login [^']*serial[^']*)'\n")));
    std::string command = m[1];
    Board b;
    int master = -1, slave = -1;
    char name[256] = "";
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    /* The service opens the line itself; ours stays open, as a modem's port is there before
     * and after a call (a pseudo-terminal with no side open reads as hung up). */
    std::string dev = name; /* /dev/pts/N: %I is pts/N */
    auto put = [&](const std::string& from, const std::string& to) {
        for (size_t at; (at = command.find(from)) != std::string::npos;)
            command.replace(at, from.size(), to);
    };
    put("/usr/local/bin/tandemoor-login", std::string(BBS_DIR) + "/tandemoor-login -b " + BinDir());
    put("/var/lib/tandemoor", b.path);
    put("%I", dev.substr(5));
    pid_t pid = fork();
    if (pid == 0) {
        setsid(); /* as systemd starts a service: no terminal of its own */
        Exec({"/bin/sh", "-c", command});
    }
    Terminal t(master);
    t.pid = pid;
    EXPECT_TRUE(t.expect("Welcome to")) << command << "\n" << t.screen;
    ASSERT_TRUE(Register(t, "Sera Serial", "secret19")) << t.screen;
    ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
    EXPECT_TRUE(t.expect("Thanks for calling")) << t.screen;
    int status = -1;
    for (int i = 0; i < WAIT_MS / 50 && waitpid(pid, &status, WNOHANG) != pid; i++)
        usleep(50000);
    t.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(slave);
    EXPECT_EQ(b.logs().find("com port"), std::string::npos) << b.logs();
}

/* What a record holds (a password hash) and what the call logs hold (addresses, and with
 * transcripts what callers read) is for the board's own user only. */
TEST(BoardMend, RecordsAndLogsAreTheBoardsOwn)
{
    TelnetBoard b;
    ASSERT_TRUE(Listening(b.port));
    Terminal t(b.client());
    ASSERT_TRUE(Register(t, "Pri Vate", "secret20")) << t.screen;
    ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
    EXPECT_EQ(t.wait(), 0);
    ASSERT_TRUE(NoProcessLeftIn(b.path));
    auto mode = [&](const std::string& name) {
        struct stat st = {};
        stat(b.file(name).c_str(), &st);
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode("users"), 0700u);
    EXPECT_EQ(mode("users/Pri Vate"), 0600u);
    EXPECT_EQ(mode("logs"), 0700u);
    for (const auto& e : fs::directory_iterator(b.file("logs")))
        if (e.path().extension() == ".log")
            EXPECT_EQ(mode("logs/" + e.path().filename().string()), 0600u) << e.path();
}

/* Every number a caller types is a whole number in range, or the caller is told so and the
 * call goes on: no script error, no half-stored setting. */
TEST(BoardMend, TypedNumbersAreWholeNumbersInRange)
{
    Board b;
    auto s = StockCall(b);
    SessionCaller t(*s);
    ASSERT_TRUE(Register(t, "Num Ber", "secret21")) << t.screen;
    struct Case {
        const char* menu;   /* the prompt of the menu, and the command typed there */
        const char* command;
        const char* prompt; /* the number's prompt */
        const char* typed;
    } cases[] = {
        {"Main (? lists): ", "m\r", "Messages (? lists): ", nullptr},
        {"Messages (? lists): ", "n\r", "Message number (1-1): ", "1.5\r"},
        {"Messages (? lists): ", "n\r", "Message number (1-1): ", "9007199254740993\r"},
        {"Messages (? lists): ", "n\r", "Message number (1-1): ", "1e100\r"},
        {"Messages (? lists): ", "q\r", "Main (? lists): ", nullptr},
        {"Main (? lists): ", "f\r", "Files (? lists): ", nullptr},
        {"Files (? lists): ", "l\r", "Files (? lists): ", nullptr},
        {"Files (? lists): ", "v\r", "file to view: ", "1e10\r"},
        {"Files (? lists): ", "q\r", "Main (? lists): ", nullptr},
        {"Main (? lists): ", "s\r", "Settings (? lists): ", nullptr},
        {"Settings (? lists): ", "c\r", "Set: ", "5.0\r"},
        {"Settings (? lists): ", "l\r", "for your window's): ", "10.5\r"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(t.answer(c.menu, c.command)) << c.command << t.screen;
        if (!c.typed)
            continue;
        ASSERT_TRUE(t.answer(c.prompt, c.typed)) << c.prompt << t.screen;
        EXPECT_TRUE(t.expect("Type a number from ")) << c.typed << t.screen;
    }
    ASSERT_TRUE(t.answer("Settings (? lists): ", "show\r"));
    EXPECT_TRUE(t.expect(" (as your terminal says)")) << "no set was chosen\n" << t.screen;
    ASSERT_TRUE(t.answer("Settings (? lists): ", "q\r"));
    ASSERT_TRUE(t.answer("Main (? lists): ", "g\r"));
    EXPECT_TRUE(t.expect("Thanks for calling")) << t.screen;
    EXPECT_EQ(s->wait(WAIT_MS), 0);
    EXPECT_FALSE(fs::exists(b.file("zelerr.log"))) << b.read("zelerr.log");
    EXPECT_TRUE(std::regex_search(b.read("users/Num Ber"), std::regex("\ncharset +[15]\r?\n"))) << b.read("users/Num Ber");
}
