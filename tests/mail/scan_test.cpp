/* The scanner through the real program: what the board wrote goes into one type 2+ packet
 * per link in binkd's outbound, with the kludges, tear, origin, SEEN-BY and PATH a message
 * leaves with; it is marked sent and goes once; mail from the network never goes back. */
#include "mailtest.h"

namespace {

/* A message as the board stores it (or as the tosser did, local = false). */
void Write(const std::string& area, const char* subj, const std::string& ctrl, const std::string& text,
           bool local = true, NetAddr dest = {0, 0, 0, 0}, uint32_t attr = 0)
{
    MsgApiInit init{1, 2, 0};
    MsgOpenApi(&init);
    // MSGAREA_CRIFNEC creates the area when it does not exist yet, so a test can write to an area
    // nothing has been tossed into.
    HAREA a = MsgOpenArea(area.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // without the message.
    ASSERT_NE(a, nullptr) << MsgErrorText();
    MsgHeader h{};
    strcpy(h.from, "Tess Caller");
    // A zone of 0, the default, means echomail to "All"; a real destination makes the message
    // netmail.
    strcpy(h.to, dest.zone ? "Hub Sysop" : "All");
    snprintf(h.subj, sizeof h.subj, "%s", subj);
    h.orig = {2, 9999, 2, 0};
    h.dest = dest;
    // DOS packing: the day in the low 5 bits, the month from bit 5, the years since 1980 from bit
    // 9; the hour from bit 11 of the time. 9 << 11 is therefore 09:00:00, which the packet must
    // give back as text.
    h.date_written = {(uint16_t)(21 | (12 << 5) | ((2026 - 1980) << 9)), (uint16_t)(9 << 11)};
    h.attr = (local ? MSGLOCAL : 0) | attr;
    HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    // The text length is passed twice, as the part written now and as the total, because the
    // message is written in one call. The kludges go in as control data, apart from the text.
    ASSERT_EQ(MsgWriteMsg(m, 0, &h, text.data(), (uint32_t)text.size(), (uint32_t)text.size(), (uint32_t)ctrl.size(),
                          ctrl.data()),
              0);
    MsgCloseMsg(m);
    MsgCloseArea(a);
}

// Joins the kludges of a packed message in their order, without the ^A and with a bar after each:
// "\1PID: x\rHi\r\1PATH: 9999/2\r" gives "PID: x|PATH: 9999/2|". One without a closing \r runs to
// the end of the text.
std::string Kludges(const std::string& text)
{
    std::string k;
    for (size_t i = 0; (i = text.find('\1', i)) != std::string::npos; i++)
        k += text.substr(i + 1, text.find('\r', i) - i - 1) + "|";
    return k;
}

} // namespace

TEST(Scan, EchomailWrittenHereGoesOnceWithEverythingItNeeds)
{
    MailBoard b;
    Write(b.path("msgbase/tandem_test"), "From the board", "\1MSGID: 2:9999/2 1234abcd\1PID: Tandemoor 1.1",
          "Hello hub.\r\r--- Tandemoor 1.1\r * Origin: The board (2:9999/2)\r");
    Write(b.path("msgbase/tandem_test"), "Tossed in", "\1MSGID: 2:9999/1 00000001", "From the hub.\r", false);
    Write(b.path("msgbase/tandem_test"), "Bare", "", "No kludges, no origin.\r");
    RunResult r = b.run({"scan"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // The name is the link's net and node, four hex digits each: 9999 is 270f, 1 is 0001.
    std::string pkt = b.tmp.read("mail/out/270f0001.out");
    // 60 bytes are the 58 of the header and the two zero bytes that end a packet; with fewer, the
    // substr calls below could throw.
    ASSERT_GE(pkt.size(), 60u) << b.log();
    /* A type 2+ header from us to the hub with the link's password. */
    EXPECT_EQ(pkt.substr(0x12, 2), std::string("\x02\x00", 2));
    // The capability word stands at 0x2C and once more here with its bytes swapped; the two
    // together mark a type 2+ header.
    EXPECT_EQ(pkt.substr(0x28, 2), std::string("\x00\x01", 2));
    EXPECT_EQ(pkt.substr(0x2C, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(pkt.substr(0x1A, 8), std::string("PKTPW\0\0\0", 8));
    EXPECT_EQ(pkt.substr(0x2E, 4), std::string("\x02\x00\x02\x00", 4));
    std::vector<Packed> msgs;
    ASSERT_TRUE(ReadPacket(pkt, &msgs));
    ASSERT_EQ(msgs.size(), 2u) << "the tossed message stays";
    EXPECT_EQ(msgs[0].subj, "From the board");
    EXPECT_EQ(msgs[0].date, "21 Dec 26  09:00:00");
    EXPECT_EQ(msgs[0].onode, 2);
    EXPECT_EQ(msgs[0].dnode, 1);
    const std::string& t = msgs[0].text;
    EXPECT_EQ(t.substr(0, 17), "AREA:TANDEM.TEST\r");
    std::string k = Kludges(t);
    // The checks stop at TZUTC and go on at CHRS, so the value of the time offset is left open.
    EXPECT_TRUE(Has(k, "MSGID: 2:9999/2 1234abcd|PID: Tandemoor 1.1|TZUTC: ")) << k;
    EXPECT_TRUE(Has(k, "|CHRS: CP850 2|TID: tandemoor-mail 1.0|PATH: 9999/2|")) << k;
    // This message brought its own tear and origin lines, so SEEN-BY must follow them directly.
    // Nodes of one net share its number: "9999/1 2" is the hub and us.
    EXPECT_TRUE(Has(t, "Hello hub.\r\r--- Tandemoor 1.1\r * Origin: The board (2:9999/2)\rSEEN-BY: 9999/1 2\r\1PATH: 9999/2\r")) << t;
    /* A message without them gets a MSGID, a tear line and an origin line. */
    const std::string& bare = msgs[1].text;
    EXPECT_TRUE(Has(Kludges(bare), "MSGID: 2:9999/2 ")) << bare;
    EXPECT_TRUE(Has(bare, "No kludges, no origin.\r--- tandemoor-mail\r * Origin: A Tandemoor board (2:9999/2)\rSEEN-BY: 9999/1 2\r"))
        << bare;

    std::vector<Stored> s = b.area();
    EXPECT_EQ(s[0].h.attr & MSGSENT, MSGSENT);
    EXPECT_EQ(s[1].h.attr & MSGSENT, 0u);
    EXPECT_EQ(s[2].h.attr & MSGSENT, MSGSENT);
    /* Sent once: a second scan adds nothing; a new message joins the waiting packet. */
    ASSERT_EQ(b.run({"scan"}).code, 0);
    // The whole file is compared, so neither a message added nor a changed header would pass.
    EXPECT_EQ(b.tmp.read("mail/out/270f0001.out"), pkt);
    Write(b.path("msgbase/tandem_test"), "Later", "", "Later.\r");
    ASSERT_EQ(b.run({"scan"}).code, 0);
    ASSERT_TRUE(ReadPacket(b.tmp.read("mail/out/270f0001.out"), &msgs));
    // The vector still held two messages before this read: a count of 3 also shows that ReadPacket
    // replaces what was in it.
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[2].subj, "Later");
    EXPECT_TRUE(Has(b.log(), "scan: 2 messages sent to 2:9999/1")) << b.log();
}

TEST(Scan, SeenByIsFoldedAt80ColumnsAndSorted)
{
    std::string links, area = "area     WIDE.ECHO msgbase/wide";
    std::vector<std::string> want;
    // Nets run from 105 down to 100, so the order of the configuration is not the order expected
    // in SEEN-BY. 6 nets of 12 nodes make 72 links.
    for (int net = 105; net >= 100; net--)
        for (int node = 1; node <= 12; node++) {
            links += "link     2:" + std::to_string(net) + "/" + std::to_string(node * 100) + "\n";
            area += " 2:" + std::to_string(net) + "/" + std::to_string(node * 100);
        }
    MailBoard b(links + area + "\n");
    Write(b.path("msgbase/wide"), "Wide", "", "To many.\r");
    ASSERT_EQ(b.run({"scan"}).code, 0) << b.log();
    std::vector<Packed> msgs;
    ASSERT_TRUE(ReadPacket(b.tmp.read("mail/out/00640064.out"), &msgs)) << "one packet per link";
    // 105 is 0069 in hex and 1200 is 04b0: the link with the highest address.
    ASSERT_TRUE(ReadPacket(b.tmp.read("mail/out/006904b0.out"), &msgs));
    ASSERT_EQ(msgs.size(), 1u);
    std::vector<std::string> lines;
    const std::string& t = msgs[0].text;
    for (size_t i = 0; (i = t.find("SEEN-BY:", i)) != std::string::npos; i++)
        lines.push_back(t.substr(i, t.find('\r', i) - i));
    ASSERT_GE(lines.size(), 3u);
    std::string all;
    for (const std::string& l : lines) {
        // The \r was cut off above, so 79 characters here are 80 with it.
        EXPECT_LE(l.size(), 79u) << l;
        // "SEEN-BY: " is 9 characters long, so this takes the first address of the line. The short
        // form without a net is good only within a line.
        EXPECT_NE(l.substr(9, l.find(' ', 9) - 9).find('/'), std::string::npos) << "a line starts with a full net/node: " << l;
        // Cutting 8 characters keeps the space before the first address, which joins the lines
        // into one list.
        all += l.substr(8);
    }
    // Nodes are sorted as numbers: sorted as text, 1000 would come before 200.
    EXPECT_EQ(all.substr(0, 30), " 100/100 200 300 400 500 600 7");
    EXPECT_TRUE(Has(all, " 105/100 200")) << all;
    EXPECT_TRUE(Has(all, " 1200 9999/2")) << all;
}

TEST(Scan, NetmailAndAreaFixGoToTheUplink)
{
    MailBoard b;
    // Only the message for the point needs a TOPT; the packed header has the node alone.
    Write(b.path("msgbase/netmail"), "To a point", "\1MSGID: 2:9999/2 00000a01", "Hello point.\r", true, {2, 9999, 1, 5},
          MSGPRIVATE);
    Write(b.path("msgbase/netmail"), "Far away", "", "Hello zone 1.\r", true, {1, 234, 5, 0}, MSGPRIVATE);
    Write(b.path("msgbase/netmail"), "Came in", "", "Tossed here.\r", false, {2, 9999, 2, 0});
    // No separate scan is run: this one command has to write the request and pack the waiting
    // netmail too.
    RunResult r = b.run({"areafix", "2:9999/1", "+TANDEM.TEST", "-OLD.ECHO", "%LIST"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<Packed> msgs;
    ASSERT_TRUE(ReadPacket(b.tmp.read("mail/out/270f0001.out"), &msgs)) << b.log();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].dnode, 1);
    EXPECT_EQ(msgs[0].attr & MSGPRIVATE, MSGPRIVATE);
    // INTL names the destination first, then the origin, both without points; the point 5 follows
    // in TOPT.
    EXPECT_EQ(Kludges(msgs[0].text).substr(0, 37), "INTL 2:9999/1 2:9999/2|TOPT 5|MSGID: ") << msgs[0].text;
    EXPECT_TRUE(Has(msgs[0].text, "\rHello point.\r"));
    EXPECT_FALSE(Has(msgs[0].text, "AREA:"));
    // The message keeps its final destination, though the packet holding it is for the hub.
    EXPECT_EQ(msgs[1].dnet, 234);
    EXPECT_TRUE(Has(Kludges(msgs[1].text), "INTL 1:234/5 2:9999/2|")) << msgs[1].text;
    EXPECT_EQ(msgs[2].to, "AreaFix");
    // AreaFix takes its password from the subject line.
    EXPECT_EQ(msgs[2].subj, "AFPW");
    EXPECT_EQ(msgs[2].from, "Jane Sysop");
    EXPECT_TRUE(Has(msgs[2].text, "\r+TANDEM.TEST\r-OLD.ECHO\r%LIST\r---\r")) << msgs[2].text;
    // Three messages written above and the request.
    EXPECT_EQ(b.area("netmail").size(), 4u) << "the request stays in the netmail area";
}
