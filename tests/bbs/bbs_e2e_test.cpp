/* The sample board called the way callers call it: Debian's telnet client on a
 * pseudo-terminal, through the telnet daemon and the launcher; ssh with a test key through a
 * test sshd; the board's own console. Every server listens on 127.0.0.1 only, and every test
 * checks that no host, editor or transfer is left running in the board's folder. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "msgapi/msgapi.h"

namespace fs = std::filesystem;

namespace {

constexpr int WAIT_MS = 60000; /* generous: the machine may be busy */

std::string BinDir()
{
    return fs::path(TANDEMOOR_BIN).parent_path().string();
}

/* A copy of the board's skeleton, as `make run` makes it. */
struct Board {
    TempDir tmp;
    std::string path;

    Board() : path(tmp.path() + "/board")
    {
        fs::copy(std::string(BBS_DIR) + "/skel", path, fs::copy_options::recursive);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string read(const std::string& name) const { return tmp.read("board/" + name); }
};

int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

bool Listening(int port)
{
    for (int i = 0; i < WAIT_MS / 50; i++) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = connect(s, (sockaddr*)&a, sizeof a) == 0;
        close(s);
        if (up)
            return true;
        usleep(50000);
    }
    return false;
}

/* In a forked child: runs the program, or ends the child. */
[[noreturn]] void Exec(const std::vector<std::string>& argv)
{
    std::vector<char*> a;
    for (const std::string& s : argv)
        a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
}

/* A server in a process group of its own, ended with its group. */
struct Daemon {
    pid_t pid = -1;

    explicit Daemon(const std::vector<std::string>& argv)
    {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            Exec(argv);
        }
        setpgid(pid, pid);
    }
    ~Daemon()
    {
        kill(-pid, SIGTERM);
        for (int i = 0; i < WAIT_MS / 50; i++) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            usleep(50000);
        }
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

/* A terminal program (telnet, ssh) on a pseudo-terminal of the given size: what a caller's
 * terminal shows (without its colour and cursor sequences, which waits look past), and the
 * keys typed into it. */
struct Terminal {
    pid_t pid = -1;
    int master = -1;
    std::string screen;
    size_t mark = 0;
    int esc = 0; /* inside an escape sequence: 1 after ESC, 2 after ESC [ */

    void show(const char* buf, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            char ch = buf[i];
            if (esc == 1)
                esc = ch == '[' ? 2 : 0;
            else if (esc == 2)
                esc = (ch >= 0x40 && ch <= 0x7e) ? 0 : 2;
            else if (ch == 0x1b)
                esc = 1;
            else if (ch != 0)
                screen += ch;
        }
    }

    Terminal(const std::vector<std::string>& argv, int rows = 33, int cols = 117)
    {
        struct winsize ws = {};
        ws.ws_row = (unsigned short)rows;
        ws.ws_col = (unsigned short)cols;
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0)
            Exec(argv);
    }
    /* A connection read the same way (a raw TCP caller). */
    explicit Terminal(int fd) : master(fd) {}
    ~Terminal() { hangup(); }

    void type(const std::string& keys) { (void)!write(master, keys.data(), keys.size()); }

    /* Waits for text after what earlier waits took; false after the time-out. */
    bool expect(const std::string& text, int ms = WAIT_MS)
    {
        for (int waited = 0;;) {
            size_t at = screen.find(text, mark);
            if (at != std::string::npos) {
                mark = at + text.size();
                return true;
            }
            if (master < 0 || waited >= ms)
                return false;
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[4096];
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) {
                    close(master);
                    master = -1;
                } else {
                    show(buf, (size_t)n);
                }
            } else {
                waited += 100;
            }
        }
    }

    /* Types keys at a prompt once it has shown. */
    bool answer(const std::string& prompt, const std::string& keys)
    {
        if (!expect(prompt))
            return false;
        type(keys);
        return true;
    }

    /* The caller's terminal goes away at once (the connection drops). */
    void hangup()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (master >= 0) {
            close(master);
            master = -1;
        }
    }

    /* Waits for the program to end by itself; its exit status. */
    int wait()
    {
        expect("\x01never\x01", WAIT_MS); /* reads to the end of the output */
        int status = -1;
        for (int i = 0; i < WAIT_MS / 50 && pid > 0; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(50000);
        }
        return -1;
    }
};

/* Processes whose current folder is the board's: hosts, editors, transfers of its calls. */
int ProcessesIn(const std::string& folder)
{
    int n = 0;
    std::error_code ec;
    std::string want = fs::canonical(folder, ec).string();
    DIR* d = opendir("/proc");
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        fs::path cwd = fs::read_symlink(std::string("/proc/") + e->d_name + "/cwd", ec);
        if (!ec && cwd.string() == want)
            n++;
    }
    if (d)
        closedir(d);
    return n;
}

bool NoProcessLeftIn(const std::string& folder)
{
    for (int i = 0; i < WAIT_MS / 100; i++) {
        if (ProcessesIn(folder) == 0)
            return true;
        usleep(100000);
    }
    return false;
}

/* The telnet front end as `make serve` runs it, on a free port. */
struct TelnetBoard : Board {
    int port = FreePort();
    Daemon server{{"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                   "EXEC:" + std::string(BBS_DIR) + "/tandemoor-login -d " + path + " -b " + BinDir() +
                       " --telnetd,nofork"}};

    std::vector<std::string> client() const { return {"telnet", "127.0.0.1", std::to_string(port)}; }
};

/* The log-on of a registered caller, up to the main menu. */
bool LogOn(Terminal& t, const std::string& name, const std::string& pw)
{
    return t.answer("(or NEW): ", name + "\r") && t.answer("Password: ", pw + "\r") &&
           t.expect("Main menu");
}

bool Register(Terminal& t, const std::string& name, const std::string& pw)
{
    return t.answer("(or NEW): ", "new\r") && t.answer("want to use: ", name + "\r") &&
           t.answer("(y/N) ", "y") && t.answer("more): ", pw + "\r") &&
           t.answer("once more: ", pw + "\r") && t.expect("You are registered") &&
           t.expect("Main menu");
}

/* Every message of a Squish area: header, control information and text. */
struct StoredMsg {
    MsgHeader h;
    std::string ctrl, text;
};

std::vector<StoredMsg> ReadArea(const std::string& path)
{
    std::vector<StoredMsg> out;
    MsgApiInit init = {};
    MsgOpenApi(&init);
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a)
        return out;
    for (uint32_t n = 1; n <= a->num_msg; n++) {
        HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
        if (!m)
            continue;
        StoredMsg s;
        int32_t clen = MsgGetCtrlLen(m), tlen = MsgGetTextLen(m);
        s.ctrl.resize(clen > 0 ? clen : 0);
        s.text.resize(tlen > 0 ? tlen : 0);
        MsgReadMsg(m, &s.h, 0, (uint32_t)s.text.size(), s.text.data(), (uint32_t)s.ctrl.size(), s.ctrl.data());
        s.ctrl = s.ctrl.c_str();
        s.text = s.text.c_str();
        s.h.umsgid = MsgMsgnToUid(a, n);
        out.push_back(s);
        MsgCloseMsg(m);
    }
    MsgCloseArea(a);
    return out;
}

/* A telnet negotiation byte (IAC) or a NUL that slipped into stored text. */
bool HasTelnetBytes(const std::string& s)
{
    return s.find('\xff') != std::string::npos || s.find('\0') != std::string::npos;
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
    EXPECT_NE(record.find("pwhash"), std::string::npos) << record;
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

/* The board's script replaced by a call that prints lines of 70 x's, then the goodbye. */
void ShortCall(const Board& b, int lines)
{
    b.tmp.write("board/main.lua", "for i = 1, " + std::to_string(lines) +
                                      " do printf('%s\\n', ('x'):rep(70)) end\nprintf('Goodbye!\\n')\nbye()\n");
}

/* The data folder's settings file reaches telnet callers (telnetd passes no environment):
 * past the largest number of calls, a caller is told and the line ends. */
TEST(BoardTelnet, TheSettingsFileReachesTheHostThroughTelnet)
{
    TelnetBoard b;
    b.tmp.write("board/tandemoor.conf", "# one caller at a time\nTANDEMOOR_MAX_CALLS=1\n");
    ASSERT_TRUE(Listening(b.port));
    Terminal first(b.client());
    ASSERT_TRUE(first.expect("(or NEW): ")) << first.screen;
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
    b.tmp.write("board/tandemoor.conf", "TANDEMOOR_LOGON_SECONDS=3\n");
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
    EXPECT_TRUE(silent.expect("(or NEW): ")) << silent.screen;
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
    int told = 0;
    for (auto& t : callers)
        told += t->expect("Goodbye!") ? 1 : 0;
    EXPECT_EQ(told, 10);
    callers.clear();

    ShortCall(b, 300000);
    b.tmp.write("board/tandemoor.conf", "TANDEMOOR_OUTPUT_SECONDS=2\n");
    Terminal stopped(b.client());
    ASSERT_TRUE(stopped.expect("xxxx")); /* and reads nothing more */
    EXPECT_TRUE(NothingLeftNaming(b.path)) << "the telnet daemon stayed with the line";
}

/* Once the host has ended, the caller's interrupt and quit keys reach a line in its ordinary
 * mode again: they no longer end the launcher before it has noted the call's end. */
TEST(BoardTelnet, InterruptKeysAfterTheGoodbyeLeaveTheCallsEndInItsLog)
{
    TelnetBoard b;
    ShortCall(b, 1);
    ASSERT_TRUE(Listening(b.port));
    Terminal t(b.client());
    ASSERT_TRUE(t.expect("Goodbye!")) << t.screen;
    for (int i = 0; i < 200 && t.master >= 0; i++) {
        t.type("\x03\x1c");
        t.expect("\x01never\x01", 10);
    }
    t.wait();
    ASSERT_TRUE(NoProcessLeftIn(b.path));
    for (const auto& e : fs::directory_iterator(b.file("logs")))
        EXPECT_NE(b.read("logs/" + e.path().filename().string()).find("call ended, exit code 0"),
                  std::string::npos);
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
    std::string log;
    for (const auto& e : fs::directory_iterator(b.file("logs")))
        log += b.read("logs/" + e.path().filename().string());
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
    o.env = {"PATH=" + BinDir() + ":" + getenv("PATH")};
    Session s(TANDEMOOR_BIN, {"main.lua"}, o);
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
        std::string script = b.read("main.lua");
        size_t at = script.find(c.setting);
        ASSERT_NE(at, std::string::npos) << c.setting;
        script.replace(at, strlen(c.setting), c.replacement);
        b.tmp.write("board/main.lua", script);
        SessionOptions o;
        o.line = LineKind::Pty;
        o.cwd = b.path;
        Session s(TANDEMOOR_BIN, {"main.lua"}, o);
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
            std::string script = b.read("main.lua");
            const std::string setting = "DOWNLOAD = \"bin/send-zmodem %d %s %s\"";
            size_t at = script.find(setting);
            ASSERT_NE(at, std::string::npos);
            script.replace(at, setting.size(), "DOWNLOAD = \"\"");
            b.tmp.write("board/main.lua", script);
        }
        int port = FreePort();
        Daemon server({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                       "EXEC:" + std::string(BBS_DIR) + "/tandemoor-login -d " + b.path + " -b " + BinDir() +
                           " tcp,nofork"});
        ASSERT_TRUE(Listening(port));
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(s, (sockaddr*)&a, sizeof a), 0);
        Terminal t(s);
        ASSERT_TRUE(Register(t, "Zed Modem", "secret5")) << t.screen;
        ASSERT_TRUE(t.answer("Main (? lists): ", "f\r"));
        ASSERT_TRUE(t.answer("Files (? lists): ", "l\r"));
        ASSERT_TRUE(t.expect("Rules.Txt"));
        ASSERT_TRUE(t.answer("Files (? lists): ", "d\r"));
        if (c.configured) {
            ASSERT_TRUE(t.answer("to download: ", "2\r"));
            ASSERT_TRUE(t.expect("Start your ZMODEM download now")) << t.screen;
            std::string into = b.tmp.path() + "/received";
            fs::create_directories(into);
            pid_t rz = fork();
            if (rz == 0) {
                dup2(s, 0);
                dup2(s, 1);
                if (chdir(into.c_str()) != 0)
                    _exit(126);
                Exec({"rz", "-b", "-q"});
            }
            int status = -1;
            for (int i = 0; i < WAIT_MS / 50 && waitpid(rz, &status, WNOHANG) != rz; i++)
                usleep(50000);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
