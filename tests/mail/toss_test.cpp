/* The tosser through the real program: packets of every kind and what each message becomes
 * in the Squish areas, character sets, dupes, reply links, netmail, bundles, passwords. */
#include "mailtest.h"

TEST(Toss, EveryPacketKindGivesTheSameStoredMessage)
{
    struct Case {
        Kind kind;
        const char* logged;
    } cases[] = {{Kind::Type2, "(type 2)"}, {Kind::Type22, "(type 2.2)"}, {Kind::Type2Plus, "(type 2+)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        MailBoard b;
        Packed m = Echo("Kinds", "2:9999/1.3 0000abcd", "Line one.\rLine two.\r");
        // PID goes in before MSGID so that the check of the control data below also covers the
        // order of the kludges.
        m.text.insert(m.text.find("\1MSGID"), "\1PID: Test 1\r");
        m.from = "Hub Sysop";
        m.to = "Jane Sysop";
        b.drop("0001.pkt", Packet({m}, "PKTPW", c.kind));
        RunResult r = b.toss();
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        std::vector<Stored> s = b.area();
        ASSERT_EQ(s.size(), 1u) << b.log();
        EXPECT_STREQ(s[0].h.from, "Hub Sysop");
        EXPECT_STREQ(s[0].h.to, "Jane Sysop");
        EXPECT_STREQ(s[0].h.subj, "Kinds");
        // The date is kept twice: as the text from the packet and, below, packed into DOS date and
        // time words.
        EXPECT_STREQ(s[0].h.ftsc_date, "21 Dec 26  10:00:00");
        EXPECT_EQ(s[0].h.date_written.date, (uint16_t)(21 | (12 << 5) | ((2026 - 1980) << 9)));
        EXPECT_EQ(s[0].h.date_written.time, (uint16_t)(10 << 11));
        /* The origin from the MSGID, the point too; we are the destination. */
        EXPECT_EQ(s[0].h.orig.zone, 2);
        EXPECT_EQ(s[0].h.orig.net, 9999);
        EXPECT_EQ(s[0].h.orig.node, 1);
        EXPECT_EQ(s[0].h.orig.point, 3);
        EXPECT_EQ(s[0].h.dest.node, 2);
        EXPECT_EQ(s[0].h.attr & MSGLOCAL, 0u) << "not written here: never sent back";
        // The kludges ahead of the text become control data, each with its ^A but without its \r;
        // the AREA line is gone, since the area itself now says it.
        EXPECT_EQ(s[0].ctrl, "\1PID: Test 1\1MSGID: 2:9999/1.3 0000abcd");
        // SEEN-BY and PATH stay at the end of the text, PATH with its ^A, and are not moved to the
        // control data like the other kludges.
        EXPECT_EQ(s[0].text, "Line one.\rLine two.\r--- test\r * Origin: The hub (2:9999/1)\rSEEN-BY: 9999/1 2\r\1PATH: 9999/1\r");
        EXPECT_TRUE(Has(b.log(), c.logged)) << b.log();
        EXPECT_TRUE(b.inbound().empty()) << "a tossed packet goes";
    }
}

TEST(Toss, CharacterSetsBecomeCodePage850)
{
    /* "Grüße, é" in each set, and what code page 850 holds. */
    const std::string cp850 = "Gr\x81\xE1" "e, \x82";
    // The literals are split after \xE1, \xDF and the like because a hex escape takes every hex
    // digit that follows, and the "e" is one. The three letters have the same bytes in code pages
    // 437 and 850, so those rows expect the text unchanged.
    struct Case {
        const char* chrs;
        std::string text;
    } cases[] = {
        {"", "Gr\x81\xE1" "e, \x82"},                   /* no CHRS: CP437 */
        {"CP437 2", "Gr\x81\xE1" "e, \x82"},
        {"IBMPC 2", "Gr\x81\xE1" "e, \x82"},
        {"CP850 2", "Gr\x81\xE1" "e, \x82"},
        {"LATIN-1 2", "Gr\xFC\xDF" "e, \xE9"},
        {"UTF-8 4", "Gr\xC3\xBC\xC3\x9F" "e, \xC3\xA9"},
        {"UTF-8 2", "Gr\xC3\xBC\xC3\x9F" "e, \xC3\xA9"},  /* a wrong level is ignored */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chrs);
        MailBoard b;
        // An empty set name leaves the CHRS line out altogether rather than sending one without a
        // value.
        std::string chrs = *c.chrs ? std::string("\1CHRS: ") + c.chrs + "\r" : "";
        Packed m;
        // The subject comes before the text in the packed message, but only the CHRS line within
        // the text tells its character set, so it can be converted only once the text's kludges
        // are known.
        m.subj = c.text;
        m.text = EchoText("TANDEM.TEST", "2:9999/1 00000001", c.text + "\r", chrs);
        b.drop("0001.pkt", Packet({m}));
        ASSERT_EQ(b.toss().code, 0);
        std::vector<Stored> s = b.area();
        ASSERT_EQ(s.size(), 1u) << b.log();
        EXPECT_EQ(std::string(s[0].h.subj), cp850);
        // One byte more than the converted text is compared, the \r, so a leftover byte of a
        // longer encoding would show.
        EXPECT_EQ(s[0].text.substr(0, cp850.size() + 1), cp850 + "\r");
        /* The control lines say what the text is now, once. */
        size_t at = s[0].ctrl.find("\1CHRS: CP850 2");
        EXPECT_NE(at, std::string::npos) << s[0].ctrl;
        // The search starts 5 bytes on, past "\1CHRS" of the line just found, so any hit is a
        // second one, such as the sender's own line kept beside the new one.
        EXPECT_EQ(s[0].ctrl.find("CHRS", at + 5), std::string::npos) << s[0].ctrl;
    }
}

TEST(Toss, LongSubjectsHugeKludgesZeroLengthBodies)
{
    MailBoard b;
    Packed longsubj = Echo(std::string(200, 'S'), "2:9999/1 00000001");
    Packed kludge = Echo("Big kludge", "2:9999/1 00000002");
    std::string big = "X-LONG: " + std::string(10 * 1024, 'k');
    // The kludge is put after the body and before the tear line, so the tosser has to find it in
    // the middle of the text and not just at the start.
    kludge.text.insert(kludge.text.find("--- "), "\1" + big + "\r");
    Packed empty = Echo("Empty", "");
    // Without even an AREA line the message counts as netmail, so the echo below holds three of
    // the four.
    empty.text = "";
    Packed emptyecho = Echo("Empty echo", "");
    emptyecho.text = "AREA:TANDEM.TEST\r";
    b.drop("0001.pkt", Packet({longsubj, kludge, empty, emptyecho}));
    ASSERT_EQ(b.toss().code, 0);
    std::vector<Stored> s = b.area();
    ASSERT_EQ(s.size(), 3u) << b.log();
    // The subject field of a stored message has 72 bytes, the closing zero included: 71 of the 200
    // characters fit.
    EXPECT_EQ(std::string(s[0].h.subj), std::string(71, 'S'));
    EXPECT_STREQ(s[2].h.subj, "Empty echo");
    // Nothing is added to an empty text, no tear line and no origin.
    EXPECT_EQ(s[2].text, "");
    EXPECT_EQ(s[2].ctrl, "");
    EXPECT_TRUE(Has(s[1].ctrl, "\1" + big)) << "the whole kludge, in the control lines";
    EXPECT_FALSE(Has(s[1].text, "X-LONG"));
    /* The empty netmail (no AREA line) is for 2:9999/2: the netmail area. */
    std::vector<Stored> net = b.area("netmail");
    ASSERT_EQ(net.size(), 1u);
    EXPECT_STREQ(net[0].h.subj, "Empty");
    EXPECT_EQ(net[0].text, "");
    EXPECT_STREQ(s[1].h.subj, "Big kludge");
}

TEST(Toss, DupesAreDroppedWithOrWithoutMsgid)
{
    MailBoard b;
    Packed noid = Echo("No id", "", "Same text.\r");
    Packed withid = Echo("With id", "2:9999/1 00000042");
    Packed other = Echo("No id", "", "Other text.\r");
    // The third message repeats the first within one packet, so a key must count as soon as its
    // message is stored, not only after the packet.
    b.drop("0001.pkt", Packet({noid, withid, noid}));
    ASSERT_EQ(b.toss().code, 0);
    // This is a new run of the program, so the keys have to come from what the first one saved.
    // "other" differs from "noid" in its text alone: without a MSGID the text must be part of the
    // key.
    b.drop("0002.pkt", Packet({noid, withid, other}));
    ASSERT_EQ(b.toss().code, 0);
    std::vector<Stored> s = b.area();
    ASSERT_EQ(s.size(), 3u) << b.log();
    EXPECT_STREQ(s[0].h.subj, "No id");
    EXPECT_STREQ(s[1].h.subj, "With id");
    EXPECT_EQ(s[2].text.substr(0, 12), "Other text.\r");
    EXPECT_TRUE(Has(b.log(), "packet 0001.pkt from 2:9999/1 (type 2+): 2 tossed, 1 dupes, 0 bad")) << b.log();
    EXPECT_TRUE(Has(b.log(), "packet 0002.pkt from 2:9999/1 (type 2+): 1 tossed, 2 dupes, 0 bad")) << b.log();
    /* The same id in another area is another message. */
    b.drop("0003.pkt", Packet({Echo("With id", "2:9999/1 00000042", "Text.\r", "OTHER.ECHO")}));
    ASSERT_EQ(b.toss().code, 0);
    // The id was already stored twice over as a dupe elsewhere, so the area has to be part of the
    // key.
    EXPECT_EQ(b.area("other").size(), 1u);
}

TEST(Toss, RepliesLinkBothWaysAcrossPackets)
{
    MailBoard b;
    b.drop("0001.pkt", Packet({Echo("Question", "2:9999/1 00000010")}));
    ASSERT_EQ(b.toss().code, 0);
    Packed answer = Echo("Re: Question", "2:9999/3 00000020");
    // The REPLY line goes ahead of the body, where it stands among the kludges after MSGID.
    answer.text.insert(answer.text.find("Text."), "\1REPLY: 2:9999/1 00000010\r");
    Packed again = Echo("Re: Re: Question", "2:9999/1 00000030");
    again.text.insert(again.text.find("Text."), "\1REPLY: 2:9999/3 00000020\r");
    b.drop("0002.pkt", Packet({answer, again}));
    ASSERT_EQ(b.toss().code, 0);
    std::vector<Stored> s = b.area();
    ASSERT_EQ(s.size(), 3u);
    // The links hold the lasting uid of a message, not its number in the area.
    EXPECT_EQ(s[1].h.replyto, s[0].uid);
    // The question was stored by an earlier run, so the tosser has to go back and change the
    // header of a message already in the area.
    EXPECT_EQ(s[0].h.replies[0], s[1].uid);
    EXPECT_EQ(s[2].h.replyto, s[1].uid) << "a reply to a message of the same packet";
    EXPECT_EQ(s[1].h.replies[0], s[2].uid);
}

TEST(Toss, NetmailForUsUnknownAreasAndOtherNodes)
{
    MailBoard b;
    Packed forus;
    forus.to = "Jane Sysop";
    forus.subj = "Private";
    forus.attr = MSGPRIVATE;
    forus.dnode = 77; /* INTL, not the 2D header, names the destination */
    // INTL has the destination first and the origin second, and FMPT adds the origin's point:
    // together they make 3:50/7.4, checked below.
    forus.text = "\1INTL 2:9999/2 3:50/7\r\1FMPT 4\r\1MSGID: 3:50/7.4 00000001\rHello Jane.\r";
    Packed other = forus;
    other.subj = "Not ours";
    // The copied header still says node 77; only the INTL line differs, and it decides that this
    // is for node 5.
    other.text = "\1INTL 2:9999/5 3:50/7\r\1MSGID: 3:50/7 00000002\rFor someone else.\r";
    Packed point = forus;
    point.subj = "For a point";
    // INTL alone would make this ours; TOPT 9 turns the address into 2:9999/2.9, which is not the
    // board.
    point.text = "\1INTL 2:9999/2 3:50/7\r\1TOPT 9\r\1MSGID: 3:50/7 00000003\rFor a point of ours.\r";
    Packed unknown = Echo("Lost", "2:9999/1 00000004", "Text.\r", "NO.SUCH.AREA");
    b.drop("0001.pkt", Packet({forus, other, point, unknown}));
    ASSERT_EQ(b.toss().code, 0);
    std::vector<Stored> net = b.area("netmail");
    ASSERT_EQ(net.size(), 1u);
    EXPECT_STREQ(net[0].h.subj, "Private");
    EXPECT_EQ(net[0].h.orig.zone, 3);
    EXPECT_EQ(net[0].h.orig.net, 50);
    EXPECT_EQ(net[0].h.orig.node, 7);
    EXPECT_EQ(net[0].h.orig.point, 4);
    EXPECT_EQ(net[0].h.dest.node, 2);
    EXPECT_EQ(net[0].h.attr & MSGPRIVATE, MSGPRIVATE);
    EXPECT_EQ(net[0].text, "Hello Jane.\r");
    std::vector<Stored> bad = b.area("bad");
    // The bad area takes all three kinds in the order of the packet: another node, a point and an
    // unknown area.
    ASSERT_EQ(bad.size(), 3u) << "we are a leaf: nothing is routed";
    EXPECT_STREQ(bad[0].h.subj, "Not ours");
    EXPECT_STREQ(bad[1].h.subj, "For a point");
    // "AREA:NO.SUCH.AREA" and its \r are 18 characters. The tag is kept here because the bad
    // area's own name does not tell where the message belonged.
    EXPECT_EQ(bad[2].text.substr(0, 18), "AREA:NO.SUCH.AREA\r") << "the tag on the first line";
    EXPECT_TRUE(Has(b.log(), "1 tossed, 0 dupes, 3 bad")) << b.log();
}

TEST(Toss, WrongOrMissingPasswordsAndStrangersMoveAside)
{
    // The message is the same sound one in each case, so only the password and the addresses in
    // the packet header can cause the refusal. The last two cases have the right password and must
    // fail on an address.
    struct Case {
        std::string pw;
        Node from, to;
        const char* why;
    } cases[] = {
        {"WRONG", kHub, kUs, "wrong password from 2:9999/1"},
        {"", kHub, kUs, "no password from 2:9999/1"},
        {"PKTPW", {2, 9999, 8, 0}, kUs, "from 2:9999/8, which is not a link"},
        {"PKTPW", kHub, {2, 9999, 3, 0}, "addressed to 2:9999/3, not to us"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MailBoard b;
        std::string pkt = Packet({Echo("Refused", "2:9999/1 00000001")}, c.pw, Kind::Type2Plus, c.from, c.to);
        b.drop("0001.pkt", pkt);
        // A refused packet is not a failed run: the exit code stays 0 and only the log tells.
        ASSERT_EQ(b.toss().code, 0);
        EXPECT_TRUE(b.area().empty());
        EXPECT_EQ(b.tmp.read("mail/in/bad/0001.pkt"), pkt) << "kept as it came";
        EXPECT_TRUE(Has(b.log(), std::string("packet 0001.pkt moved to bad/0001.pkt: ") + c.why)) << b.log();
    }
}

TEST(Toss, TheSamePacketTwiceAddsNothing)
{
    MailBoard b;
    std::string pkt = Packet({Echo("One", "2:9999/1 00000001"), Echo("Two", ""), Echo("Three", "2:9999/1 00000003")});
    b.drop("0001.pkt", pkt);
    ASSERT_EQ(b.toss().code, 0);
    // The name is free again because the first toss removed the packet. "Two" has no MSGID, so
    // both ways of making a key are tried.
    b.drop("0001.pkt", pkt);
    ASSERT_EQ(b.toss().code, 0);
    EXPECT_EQ(b.area().size(), 3u);
    EXPECT_TRUE(Has(b.log(), "0 tossed, 3 dupes")) << b.log();
}

TEST(Toss, ABundleOfThreePackets)
{
    MailBoard b;
    // The last packet holds two messages, one without a MSGID, so four are expected from three
    // packets.
    std::string zip = Zip({{"a1.pkt", Packet({Echo("From a1", "2:9999/1 000000a1")})},
                           {"a2.pkt", Packet({Echo("From a2", "2:9999/1 000000a2")})},
                           {"a3.pkt", Packet({Echo("From a3", "2:9999/1 000000a3"), Echo("Also a3", "")})}});
    b.drop("0000fffe.mo0", zip);
    ASSERT_EQ(b.toss().code, 0) << b.log();
    std::vector<Stored> s = b.area();
    ASSERT_EQ(s.size(), 4u) << b.log();
    // The first and the last message show that the packets were tossed in the order a1 to a3.
    EXPECT_STREQ(s[0].h.subj, "From a1");
    EXPECT_STREQ(s[3].h.subj, "Also a3");
    EXPECT_TRUE(b.inbound().empty()) << "the bundle and its packets are gone";
}
