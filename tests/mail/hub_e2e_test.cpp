/* The board's mail with a real far hub on loopback: binkd for the hub with CrashMail II
 * tossing into *.MSG areas, binkd for us polling it, and the sample board on its console
 * with a caller who writes in the echo area. The caller's message reaches the hub's area; a
 * reply written at the hub comes back, is tossed and linked to it; the same packet again
 * adds nothing; a packet with a wrong password is moved aside. */
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mailtest.h"

namespace fs = std::filesystem;

namespace {

constexpr int WAIT_MS = 60000; /* generous: the machine may be busy */

/* Polls cond every 50 ms for up to WAIT_MS. */
template <typename F>
bool Eventually(F cond)
{
    for (int i = 0; i < WAIT_MS / 50; i++) {
        if (cond())
            return true;
        usleep(50000);
    }
    return cond();
}

/* The hub's binkd, a server in a process group of its own, ended with its group. */
struct HubServer {
    pid_t pid = -1;
    explicit HubServer(const std::string& cfg)
    {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("binkd", "binkd", "-s", cfg.c_str(), (char*)nullptr);
            _exit(127);
        }
        setpgid(pid, pid);
    }
    ~HubServer()
    {
        kill(-pid, SIGTERM);
        if (!Eventually([&] { return waitpid(pid, nullptr, WNOHANG) == pid; })) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

/* A *.MSG file (FTS-0001's stored message): the 190-byte header and the text. */
std::string StoredMsg(const std::string& from, const std::string& to, const std::string& subj,
                      const std::string& date, uint16_t attr, const std::string& text)
{
    std::string h(190, '\0');
    memcpy(&h[0], from.data(), from.size());
    memcpy(&h[36], to.data(), to.size());
    memcpy(&h[72], subj.data(), subj.size());
    memcpy(&h[144], date.data(), date.size());
    Put16(h, 166, 2);    /* destNode */
    Put16(h, 168, 1);    /* origNode */
    Put16(h, 172, 9999); /* origNet */
    Put16(h, 174, 9999); /* destNet */
    Put16(h, 186, attr);
    return h + text + '\0';
}

struct Field {
    size_t at, len;
};
std::string MsgField(const std::string& m, Field f)
{
    return m.size() < f.at + f.len ? "" : std::string(m.c_str() + f.at, strnlen(m.c_str() + f.at, f.len));
}

/* The hub and the board, each in its folder. */
struct Network {
    TempDir tmp;
    int port = FreePort();
    std::string hub = tmp.file("hub"), board = tmp.file("board");

    Network()
    {
        for (const char* d : {"in/insecure", "out", "tmp", "pkt", "msg/tandem", "msg/netmail", "msg/bad"})
            fs::create_directories(hub + "/" + d);
        tmp.write("hub/crashmail.prefs",
                  "SYSOP \"Hub Sysop\"\nLOGFILE \"" + hub + "/crashmail.log\"\nLOGLEVEL 6\nDUPEFILE \"" + hub +
                      "/dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\nINBOUND \"" + hub + "/in\"\nOUTBOUND \"" + hub +
                      "/out\"\nTEMPDIR \"" + hub + "/tmp\"\nCREATEPKTDIR \"" + hub + "/pkt\"\nPACKETDIR \"" + hub +
                      "/out\"\nSTATSFILE \"" + hub + "/stats\"\nNOROUTE\nADDTID\nMSG_HIGHWATER\n"
                      "AKA 2:9999/1\nDOMAIN \"FidoNet\"\nNODE 2:9999/2 \"\" \"PKTPW\" PACKNETMAIL\n"
                      "AREAFIXINFO \"AFPW\" \"A\" \"\" \"\"\nAREAFIXNAME \"AreaFix\"\n"
                      "NETMAIL \"NETMAIL\" 2:9999/1 MSG \"" + hub + "/msg/netmail\"\n"
                      "AREA \"BAD\" 2:9999/1 MSG \"" + hub + "/msg/bad\"\n"
                      "AREA \"TANDEM.TEST\" 2:9999/1 MSG \"" + hub + "/msg/tandem\"\nEXPORT 2:9999/2\nGROUP A\n");
        tmp.write("hub/binkd.cfg",
                  "domain fidonet " + hub + "/out 2\naddress 2:9999/1@fidonet\nsysname \"The hub\"\nlocation \"Loopback\"\n"
                  "sysop \"Hub Sysop\"\nnodeinfo 115200,TCP,BINKP\niport " + std::to_string(port) +
                      "\nbindaddr 127.0.0.1\nlog " + hub + "/binkd.log\nloglevel 6\nconlog 0\ninbound " + hub +
                      "/in\ninbound-nonsecure " + hub + "/in/insecure\ntemp-inbound " + hub + "/tmp\npid-file " + hub +
                      "/binkd.pid\nexec \"crashmail SETTINGS " + hub + "/crashmail.prefs TOSS\" *.pkt\n"
                      "node 2:9999/2@fidonet - PKTPW\n");

        fs::copy(std::string(BBS_DIR) + "/skel", board, fs::copy_options::recursive);
        tmp.write("board/fido.cfg", "address  2:9999/2\nsysop    Jane Sysop\ninbound  mail/in\noutbound mail/out\n"
                                    "dupes    mail/dupes 1000\nlink     2:9999/1 password PKTPW areafix AFPW\n"
                                    "netmail  msgbase/netmail\nbadmail  msgbase/bad\n"
                                    "area     TANDEM.TEST msgbase/tandem_test 2:9999/1\n");
        for (const char* d : {"mail/in/insecure", "mail/out", "mail/tmp"})
            fs::create_directories(board + "/" + d);
        /* Our binkd: polls the hub, has the tosser take what came in. */
        tmp.write("board/binkd.cfg",
                  "domain fidonet " + board + "/mail/out 2\naddress 2:9999/2@fidonet\nsysname \"The board\"\n"
                  "location \"Loopback\"\nsysop \"Jane Sysop\"\nnodeinfo 115200,TCP,BINKP\nlog " + board +
                      "/logs/binkd.log\nloglevel 6\nconlog 0\ninbound " + board + "/mail/in\ninbound-nonsecure " + board +
                      "/mail/in/insecure\ntemp-inbound " + board + "/mail/tmp\npid-file " + board +
                      "/mail/binkd.pid\nexec \"" + MAIL_BIN + " -c " + board + "/fido.cfg toss\" *.pkt *.mo? *.tu? *.we? *.th? *.fr? *.sa? *.su?\n"
                      "node 2:9999/1@fidonet 127.0.0.1:" + std::to_string(port) + " PKTPW\n");
    }

    /* One poll of the hub by our binkd, which ends when nothing is left to do. */
    int Poll() const
    {
        RunResult r = RunProgram("/usr/sbin/binkd", {"-p", "-P", "2:9999/1", board + "/binkd.cfg"}, {}, board, WAIT_MS);
        return r.code;
    }
    std::string HubMsg(int n) const { return tmp.read("hub/msg/tandem/" + std::to_string(n) + ".msg"); }
    std::string MailLog() const { return tmp.read("board/logs/mail.log"); }
};

std::string BinDir()
{
    return fs::path(TANDEMOOR_BIN).parent_path().string();
}

/* The board on its console, as `make run` starts it: the launcher, the stock board, the
 * data folder. */
struct Console {
    SessionOptions opts;
    std::unique_ptr<Session> s;
    explicit Console(const std::string& board)
    {
        opts.line = LineKind::Pty;
        opts.cwd = board;
        opts.rows = 30;
        /* The board learns the window's size from LINES, as from the launcher of a call. */
        opts.env = {"LINES=30"};
        s = std::make_unique<Session>(std::string(BBS_DIR) + "/tandemoor-login",
                                      std::vector<std::string>{"-d", board, "-b", BinDir(), "--local"}, opts);
    }
    bool answer(const std::string& prompt, const std::string& keys)
    {
        if (!s->waitFor(prompt, WAIT_MS))
            return false;
        s->type(keys);
        return true;
    }
};

} // namespace

TEST(Hub, EchomailBothWaysThroughBinkdAndCrashMail)
{
    Network net;
    HubServer server(net.hub + "/binkd.cfg");
    ASSERT_TRUE(Listening(net.port, WAIT_MS)) << net.tmp.read("hub/binkd.log");

    /* A caller registers and writes in the echo area; the board's scan packs it. */
    {
        Console c(net.board);
        Session& s = *c.s;
        ASSERT_TRUE(c.answer("(or NEW", "new\r") && c.answer("want to use: ", "Tess Caller\r") &&
                    c.answer("(y/N) ", "y") && c.answer("more): ", "secret1\r") && c.answer("once more: ", "secret1\r"))
            << s.screen();
        // The console's first caller is asked whether the board is theirs: Tess is a caller.
        ASSERT_TRUE(c.answer("Are you the sysop, Tess Caller? (y/N) ", "n")) << s.screen();
        ASSERT_TRUE(c.answer("(? lists): ", "m\r") && c.answer("(? lists): ", "a\r")) << s.screen();
        ASSERT_TRUE(s.waitFor("TANDEM.TEST", WAIT_MS)) << s.screen();
        ASSERT_TRUE(c.answer("Area number: ", "2\r") && c.answer("(? lists): ", "e\r") &&
                    c.answer("for All): ", "\r") && c.answer("Subject: ", "Hello hub\r"))
            << s.screen();
        ASSERT_TRUE(s.waitFor("Quillet v1.4", WAIT_MS)) << s.screen();
        s.type("Hello from the board.\x1a");
        ASSERT_TRUE(s.waitFor("saved as #1", WAIT_MS)) << s.screen();
        ASSERT_TRUE(c.answer("(? lists): ", "q\r") && c.answer("(? lists): ", "g\r")) << s.screen();
        EXPECT_EQ(s.wait(WAIT_MS), 0);
        EXPECT_FALSE(fs::exists(net.board + "/zelerr.log")) << net.tmp.read("board/zelerr.log");
    }
    ASSERT_TRUE(Eventually([&] { return Has(net.MailLog(), "scan: 1 messages sent to 2:9999/1"); })) << net.MailLog();

    /* The poll takes it to the hub, whose binkd has CrashMail toss it. */
    ASSERT_EQ(net.Poll(), 0) << net.tmp.read("board/logs/binkd.log");
    ASSERT_TRUE(Eventually([&] { return net.HubMsg(2).size() > 190; })) << net.tmp.read("hub/crashmail.log");
    std::string at_hub = net.HubMsg(2);
    EXPECT_EQ(MsgField(at_hub, {0, 36}), "Tess Caller");
    EXPECT_EQ(MsgField(at_hub, {72, 72}), "Hello hub");
    std::string text = at_hub.substr(190);
    EXPECT_TRUE(Has(text, "\rHello from the board.\r")) << text;
    size_t id_at = text.find("\1MSGID: 2:9999/2 ");
    ASSERT_NE(id_at, std::string::npos) << text;
    std::string our_id = text.substr(id_at + 8, text.find('\r', id_at) - id_at - 8);
    size_t path_at = text.find("\1PATH: ");
    ASSERT_NE(path_at, std::string::npos) << text;
    EXPECT_TRUE(Has(text.substr(path_at, text.find('\r', path_at) - path_at), "9999/2")) << text;

    /* The hub's sysop answers; CrashMail's scan packs the answer for us. */
    net.tmp.write("hub/msg/tandem/3.msg",
                  StoredMsg("Hub Sysop", "Tess Caller", "Re: Hello hub", "21 Dec 26  11:00:00", 0x100,
                            "\1MSGID: 2:9999/1 5eed0001\r\1REPLY: " + our_id + "\rWelcome to the net.\r\r--- \r * Origin: The hub (2:9999/1)\r"));
    RunResult scan = RunProgram("/usr/bin/crashmail", {"SETTINGS", net.hub + "/crashmail.prefs", "SCAN"}, {}, net.hub, WAIT_MS);
    ASSERT_EQ(scan.code, 0) << scan.out;
    std::string flo = net.tmp.read("hub/out/270f0002.flo");
    ASSERT_FALSE(flo.empty()) << net.tmp.read("hub/crashmail.log");
    std::string pkt_path = flo.substr(flo.find('/'), flo.find_first_of("\r\n") - flo.find('/'));
    std::string reply_pkt = net.tmp.read("hub/out/" + fs::path(pkt_path).filename().string());
    ASSERT_GT(reply_pkt.size(), 60u);

    /* The next poll brings it; our binkd has it tossed. */
    ASSERT_EQ(net.Poll(), 0) << net.tmp.read("board/logs/binkd.log");
    ASSERT_TRUE(Eventually([&] { return Has(net.MailLog(), "(type 2+): 1 tossed, 0 dupes, 0 bad"); })) << net.MailLog();
    std::vector<Stored> area = ReadArea(net.board + "/msgbase/tandem_test");
    ASSERT_EQ(area.size(), 2u);
    EXPECT_STREQ(area[1].h.from, "Hub Sysop");
    EXPECT_STREQ(area[1].h.to, "Tess Caller");
    EXPECT_EQ(area[1].h.orig.node, 1);
    EXPECT_TRUE(Has(area[1].text, "Welcome to the net.\r")) << area[1].text;
    EXPECT_EQ(area[1].h.replyto, area[0].uid) << "linked as a reply";
    EXPECT_EQ(area[0].h.replies[0], area[1].uid);
    EXPECT_EQ(area[0].h.attr & MSGSENT, MSGSENT);

    /* The caller is told of the reply at log-on, as mail addressed to them, and reads it from
     * there: where it came from, and what it answers. */
    {
        Console c(net.board);
        Session& s = *c.s;
        ASSERT_TRUE(c.answer("(or NEW", "Tess Caller\r") && c.answer("Password: ", "secret1\r")) << s.screen();
        EXPECT_TRUE(s.waitFor("You have 1 new message addressed to you:", WAIT_MS)) << s.screen();
        ASSERT_TRUE(c.answer("Read them now? (y/N) ", "y")) << s.screen();
        EXPECT_TRUE(s.waitFor("Hub Sysop  (2:9999/1)", WAIT_MS)) << s.screen();
        EXPECT_TRUE(s.waitFor("(a reply to #1)", WAIT_MS)) << s.screen();
        EXPECT_TRUE(s.waitFor("Welcome to the net.", WAIT_MS)) << s.screen();
        ASSERT_TRUE(c.answer("[Q]uit:", "q") && c.answer("(? lists): ", "g\r"));
        EXPECT_EQ(s.wait(WAIT_MS), 0);
    }

    /* The same packet again adds nothing. */
    net.tmp.write("board/mail/in/again.pkt", reply_pkt);
    RunResult again = RunProgram(MAIL_BIN, {"-c", net.board + "/fido.cfg", "toss"}, {}, net.board, WAIT_MS);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_TRUE(Has(net.MailLog(), "packet again.pkt from 2:9999/1 (type 2+): 0 tossed, 1 dupes, 0 bad")) << net.MailLog();
    EXPECT_EQ(ReadArea(net.board + "/msgbase/tandem_test").size(), 2u);

    /* A packet CrashWrite makes with a wrong password is moved aside, nothing imported. */
    fs::create_directories(net.tmp.file("written"));
    net.tmp.write("note.txt", "Not with that password.\n");
    RunResult w = RunProgram("/usr/bin/crashwrite",
                             {"DIR", net.tmp.file("written"), "FROMNAME", "Hub Sysop", "FROMADDR", "2:9999/1", "TONAME", "All",
                              "TOADDR", "2:9999/2", "SUBJECT", "Wrong", "AREA", "TANDEM.TEST", "TEXT", net.tmp.file("note.txt"),
                              "PASSWORD", "WRONGPW"},
                             {}, net.tmp.path(), WAIT_MS);
    ASSERT_EQ(w.code, 0) << w.out << w.err;
    std::string written;
    for (const auto& e : fs::directory_iterator(net.tmp.file("written")))
        written = e.path().filename().string();
    ASSERT_FALSE(written.empty());
    fs::copy_file(net.tmp.file("written/" + written), net.board + "/mail/in/" + written);
    RunResult bad = RunProgram(MAIL_BIN, {"-c", net.board + "/fido.cfg", "toss"}, {}, net.board, WAIT_MS);
    EXPECT_EQ(bad.code, 0) << bad.err;
    EXPECT_TRUE(Has(net.MailLog(), "packet " + written + " moved to bad/" + written + ": wrong password from 2:9999/1"))
        << net.MailLog();
    EXPECT_TRUE(fs::exists(net.board + "/mail/in/bad/" + written));
    EXPECT_EQ(ReadArea(net.board + "/msgbase/tandem_test").size(), 2u);
}
