/* Bad input for the tosser: nothing lost, nothing crashing. Packets cut at every offset, a
 * message without its end, empty files, bundles that are not ZIPs or name paths, a packet
 * larger than the memory the tosser may use, an inbound it cannot write, and SIGKILL at
 * random moments of a large toss. */
#include <csignal>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mailtest.h"

namespace fs = std::filesystem;

/* Every cut keeps the messages read whole before it and the packet itself, in bad/. */
TEST(BadInput, APacketCutAtEveryOffset)
{
    std::vector<Packed> msgs = {Echo("First", "2:9999/1 00000001", "One.\r"), Echo("Second", "", "Two.\r")};
    std::string whole = Packet(msgs);
    size_t end1 = 58 + PackedMessage(msgs[0]).size(), end2 = end1 + PackedMessage(msgs[1]).size();
    for (size_t cut = 0; cut <= whole.size(); cut++) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        MailBoard b;
        std::string part = whole.substr(0, cut);
        b.drop("cut.pkt", part);
        RunResult r = b.toss();
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        size_t want = cut >= end2 ? 2 : cut >= end1 ? 1 : 0;
        EXPECT_EQ(b.area().size(), want);
        if (cut == whole.size()) {
            EXPECT_TRUE(b.inbound().empty());
            EXPECT_TRUE(b.inbound("/bad").empty());
        } else {
            EXPECT_EQ(b.tmp.read("mail/in/bad/cut.pkt"), part) << b.log();
            EXPECT_TRUE(Has(b.log(), "packet cut.pkt moved to bad/cut.pkt: ")) << b.log();
        }
    }
}

TEST(BadInput, EmptyFilesMessagesWithoutEndAndStrangeTypes)
{
    std::string good = PackedMessage(Echo("Kept", "2:9999/1 00000001"));
    std::string noend = PackedMessage(Echo("No end", "2:9999/1 00000002"));
    noend.pop_back(); /* the text's zero byte */
    struct Case {
        const char* name;
        std::string bytes;
        size_t kept;
        const char* why;
    } cases[] = {
        {"zero bytes", "", 0, "the packet header is cut short"},
        {"no zero after the last text", PacketHeader(Kind::Type2Plus, kHub, kUs, "PKTPW") + good + noend, 1,
         "a message text without its end (no zero byte)"},
        {"a message of type 7", PacketHeader(Kind::Type2Plus, kHub, kUs, "PKTPW") + good + Le16(7) + good, 1,
         "a message of type 7"},
        {"a packet of type 3", std::string(18, '\0') + Le16(3) + std::string(38, '\0'), 0, "not a type 2 packet"},
        {"a name without its end", PacketHeader(Kind::Type2Plus, kHub, kUs, "PKTPW") + good.substr(0, 40) + std::string(5000, 'n'), 0,
         "a name or subject without its end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailBoard b;
        b.drop("odd.pkt", c.bytes);
        RunResult r = b.toss();
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(b.area().size(), c.kept);
        EXPECT_EQ(b.tmp.read("mail/in/bad/odd.pkt"), c.bytes);
        EXPECT_TRUE(Has(b.log(), c.why)) << b.log();
    }
}

TEST(BadInput, BundlesThatAreNotZipsOrNamePaths)
{
    std::string pkt = Packet({Echo("In a bundle", "2:9999/1 00000001")});
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"an ARC bundle", std::string("\x1a\x08") + pkt, "not a ZIP bundle"},
        {"an empty file", "", "not a ZIP bundle"},
        {"a path out of the inbound", Zip({{"ok.pkt", pkt}, {"../evil.pkt", pkt}}), "which is not a plain file name"},
        {"a path into a folder", Zip({{"sub/x.pkt", pkt}}), "which is not a plain file name"},
        {"a file that is not a packet", Zip({{"readme.txt", "hello"}}), "which is not a packet"},
        {"a ZIP cut short", Zip({{"ok.pkt", pkt}}).substr(0, 60), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailBoard b;
        b.drop("0000fffe.tu1", c.bytes);
        RunResult r = b.toss();
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(b.area().empty()) << "a bundle is unpacked whole or not at all";
        EXPECT_EQ(b.tmp.read("mail/in/bad/0000fffe.tu1"), c.bytes);
        EXPECT_TRUE(Has(b.log(), "bundle 0000fffe.tu1 moved to bad/0000fffe.tu1: ")) << b.log();
        EXPECT_TRUE(Has(b.log(), c.why)) << b.log();
        EXPECT_FALSE(fs::exists(b.path("mail/evil.pkt")));
        EXPECT_TRUE(b.inbound().empty()) << "nothing unpacked is left behind";
    }
}

/* 200 MB of packet, written here piece by piece; the tosser runs with less address space
 * than that, so it can only have read it in pieces. */
TEST(BadInput, APacketOf200MegabytesIsStreamed)
{
    MailBoard b;
    const int count = 20000;
    const std::string body = std::string(10 * 1024, 'w') + "\r";
    {
        int fd = open(b.path("mail/in/huge.pkt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::string chunk = PacketHeader(Kind::Type2Plus, kHub, kUs, "PKTPW");
        for (int i = 0; i < count; i++) {
            chunk += PackedMessage(Echo("m" + std::to_string(i), "2:9999/1 " + std::to_string(100000 + i), body));
            if (chunk.size() > (1 << 20) || i == count - 1) {
                if (i == count - 1)
                    chunk += std::string(2, '\0');
                ASSERT_EQ(write(fd, chunk.data(), chunk.size()), (ssize_t)chunk.size());
                chunk.clear();
            }
        }
        close(fd);
    }
    ASSERT_GT(fs::file_size(b.path("mail/in/huge.pkt")), 200'000'000u);
#ifdef __SANITIZE_ADDRESS__
    /* AddressSanitizer reserves terabytes of address space: no limit under it. */
    const std::string limit = "";
#else
    const std::string limit = "ulimit -v 120000 && ";
#endif
    RunResult r = RunProgram("/bin/sh", {"-c", limit + "exec '" + std::string(MAIL_BIN) + "' -c '" +
                                                 b.path("fido.cfg") + "' toss"},
                             {}, b.tmp.path(), 110000);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Has(b.log(), "packet huge.pkt from 2:9999/1 (type 2+): 20000 tossed")) << b.log();
    MsgApiInit init{1, 2, 0};
    MsgOpenApi(&init);
    HAREA a = MsgOpenArea(b.path("msgbase/tandem_test").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(MsgGetNumMsg(a), (uint32_t)count);
    HMSG m = MsgOpenMsg(a, MOPEN_READ, count);
    ASSERT_NE(m, nullptr);
    MsgHeader h;
    std::string text((size_t)MsgGetTextLen(m), '\0');
    MsgReadMsg(m, &h, 0, (uint32_t)text.size(), text.data(), 0, nullptr);
    EXPECT_EQ(std::string(h.subj), "m" + std::to_string(count - 1));
    EXPECT_EQ(text.substr(0, body.size()), body);
    MsgCloseMsg(m);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
    fs::remove(b.path("msgbase/tandem_test.sqd"));
}

/* A crash after the areas took a packet's messages and before the dupe file did: the next
 * toss makes the keys from the stored messages, and the packet, tossed again, stores none of
 * them twice. Messages without MSGID are keyed by their fields, the date among them, also
 * when the packet gives none (the base then keeps a date made from the time); a kludge line
 * with a ^A inside is two kludges once stored; in the bad area, a netmail whose text starts
 * with an AREA line (after its kludges) looks like echomail once stored. */
TEST(BadInput, ACrashBeforeTheDupeFileStoresNothingTwice)
{
    struct Case {
        const char* name;
        std::string date, msgid, elsewhere; /* the echo's MSGID; the text of netmail for another node */
    } cases[] = {{"a date", "21 Dec 26  10:00:00", "", "Hello.\r"},
                 {"no date", "", "", "Hello.\r"},
                 {"a date that is none", "yesterday", "", "Hello.\r"},
                 {"a MSGID with a ^A inside", "21 Dec 26  10:00:00", "2:9999/1 00000001 \1PID: x", "Hello.\r"},
                 {"netmail that reads as echomail", "21 Dec 26  10:00:00", "", "\1PID: x\rAREA:NOT.ECHO\rHello.\r"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailBoard b;
        Packed echo = Echo("Echo", c.msgid);
        Packed stranger = Echo("Unknown area", "", "Text.\r", "NO.SUCH.ECHO");
        Packed net, elsewhere;
        net.subj = "Netmail";
        net.to = "Jane Sysop";
        net.text = "Hello.\r";
        elsewhere.subj = "For another node";
        elsewhere.dnode = 77;
        elsewhere.text = c.elsewhere;
        for (Packed* m : {&echo, &stranger, &net, &elsewhere})
            m->date = c.date;
        std::string pkt = Packet({echo, stranger, net, elsewhere});
        b.drop("0001.pkt", pkt);
        ASSERT_EQ(b.toss().code, 0);
        /* As a crash would have left it: the packet still there, the keys not saved, the
         * journal naming the areas as they were before. */
        b.drop("0001.pkt", pkt);
        b.tmp.write("mail/dupes", "");
        b.tmp.write("mail/dupes.toss", b.path("msgbase/tandem_test") + "\t0\n" + b.path("msgbase/bad") + "\t0\n" +
                                           b.path("msgbase/netmail") + "\t0\n");
        ASSERT_EQ(b.toss().code, 0);
        EXPECT_TRUE(Has(b.log(), "4 messages it had stored are known as dupes now")) << b.log();
        EXPECT_TRUE(Has(b.log(), "0 tossed, 4 dupes, 0 bad")) << b.log();
        EXPECT_EQ(b.area().size(), 1u);
        EXPECT_EQ(b.area("bad").size(), 2u);
        EXPECT_EQ(b.area("netmail").size(), 1u);
    }
}

/* The inbound cannot be written (root runs the tosser as nobody): a clear error, the packets
 * stay, no area is touched. */
TEST(BadInput, AnInboundThatCannotBeWritten)
{
    MailBoard b;
    std::string pkt = Packet({Echo("Waiting", "2:9999/1 00000001")});
    b.drop("0001.pkt", pkt);
    std::vector<std::string> cmd = {MAIL_BIN, "-c", b.path("fido.cfg"), "toss"};
    if (getuid() == 0) {
        for (const auto& e : fs::recursive_directory_iterator(b.tmp.path()))
            (void)!chown(e.path().c_str(), 65534, 65534);
        (void)!chown(b.tmp.path().c_str(), 65534, 65534);
        cmd.insert(cmd.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    fs::permissions(b.path("mail/in"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    RunResult r = RunProgram(cmd[0] == MAIL_BIN ? MAIL_BIN : "/usr/bin/setpriv",
                             std::vector<std::string>(cmd.begin() + 1, cmd.end()), {}, b.tmp.path(), 60000);
    fs::permissions(b.path("mail/in"), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "toss: the inbound " + b.path("mail/in") + " cannot be written (Permission denied): nothing tossed, nothing lost"))
        << r.err;
    EXPECT_EQ(b.tmp.read("mail/in/0001.pkt"), pkt);
    EXPECT_FALSE(fs::exists(b.path("msgbase/tandem_test.sqd")));
}

/* 10,000 messages in 20 packets for 3 areas, half of them without MSGID; the tosser is
 * killed at random moments and started again until it has done all of it. Every message is
 * then stored exactly once. */
TEST(BadInput, SigkillDuringATossOf10000Messages)
{
    MailBoard b("area     THIRD.ECHO msgbase/third 2:9999/1\n");
    const char* areas[] = {"TANDEM.TEST", "OTHER.ECHO", "THIRD.ECHO"};
    const int packets = 20, per = 500;
    for (int p = 0; p < packets; p++) {
        std::vector<Packed> msgs;
        for (int i = 0; i < per; i++) {
            int n = p * per + i;
            std::string id = n % 2 ? "" : "2:9999/1 " + std::to_string(1000000 + n);
            msgs.push_back(Echo("m" + std::to_string(n), id, "Message " + std::to_string(n) + ".\r" + std::string((size_t)(n % 300), 't') + "\r", areas[n % 3]));
        }
        char name[32];
        snprintf(name, sizeof name, "%08x.pkt", p);
        b.drop(name, Packet(msgs));
        /* Distinct times, oldest first. */
        struct timespec t[2] = {{1700000000 + p, 0}, {1700000000 + p, 0}};
        utimensat(AT_FDCWD, b.path(std::string("mail/in/") + name).c_str(), t, 0);
    }
    std::mt19937 rng(2026);
    const int first_us = 3000;
    int kills = 0, max_us = first_us;
    bool done = false;
    for (int run = 0; run < 400 && !done; run++) {
        size_t before = b.inbound().size();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl(MAIL_BIN, MAIL_BIN, "-c", b.path("fido.cfg").c_str(), "toss", (char*)nullptr);
            _exit(127);
        }
        usleep((useconds_t)(rng() % (unsigned)max_us));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            done = b.inbound().empty();
        } else {
            kills++;
        }
        /* A run that finished no packet gets longer next time. */
        max_us = b.inbound().size() == before ? std::min(max_us * 2, 4000000) : first_us;
    }
    ASSERT_TRUE(done) << "the toss never finished";
    EXPECT_GE(kills, 10);
    std::multiset<std::string> subjects;
    for (const char* area : {"tandem_test", "other", "third"})
        for (const Stored& s : b.area(area))
            subjects.insert(s.h.subj);
    EXPECT_EQ(subjects.size(), (size_t)(packets * per));
    for (int n = 0; n < packets * per; n++)
        ASSERT_EQ(subjects.count("m" + std::to_string(n)), 1u) << "message " << n << " after " << kills << " kills";
    EXPECT_TRUE(b.inbound("/bad").empty());
}
