/* Messages written and read back through the library: headers, text and control bytes,
 * numbers and uids across reopening and deletion, header rewrites, reuse of freed frames,
 * the area limit, and the refusals of wrong calls. */
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "msgtest.h"

class RoundTrip : public MsgApiTest {
protected:
    TempDir dir;
    std::string path = dir.file("area");
    HAREA Open(int mode = MSGAREA_CRIFNEC)
    {
        HAREA a = MsgOpenArea(path.c_str(), mode, MSGTYPE_SQUISH);
        EXPECT_NE(a, nullptr) << MsgErrorText();
        return a;
    }
    uint32_t HeaderField(const SqField& f) { return Field(dir.read("area.sqd"), 0, f); }
};

TEST_F(RoundTrip, HeaderTextAndControlSurviveReopening)
{
    HAREA a = Open();
    ASSERT_NE(a, nullptr);
    MsgHeader h = MakeHeader("Anna Sysop", "Bertil User", "Test subject");
    h.attr = MSGLOCAL | MSGPRIVATE;
    h.orig = {2, 201, 3, 4};
    h.dest = {1, 0xFFFF, 7, 0};
    h.date_written = {(uint16_t)(5 | (6 << 5) | (44 << 9)), (uint16_t)(7 | (8 << 5) | (9 << 11))};
    h.replyto = 77;
    h.replies[0] = 5;
    h.replies[8] = 9;
    std::string ctrl = std::string("\x01MSGID: 2:201/3 12345678\x01PID: Tandemoor") + '\0';
    std::string text = "First line\rSecond line\r";
    ASSERT_EQ(WriteMsg(a, h, text, ctrl), 0) << MsgErrorText();
    ASSERT_EQ(WriteSimple(a, "no control", "Plain\r"), 0) << MsgErrorText();
    EXPECT_EQ(a->num_msg, 2u);
    EXPECT_EQ(a->high_msg, 2u);
    ASSERT_EQ(MsgCloseArea(a), 0);

    a = Open(MSGAREA_NORMAL);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->num_msg, 2u);
    ReadBack r = ReadMsg(a, 1);
    ASSERT_TRUE(r.ok) << MsgErrorText();
    EXPECT_EQ(r.h.attr, MSGLOCAL | MSGPRIVATE | MSGUID);
    EXPECT_STREQ(r.h.from, "Anna Sysop");
    EXPECT_STREQ(r.h.to, "Bertil User");
    EXPECT_STREQ(r.h.subj, "Test subject");
    EXPECT_EQ(r.h.orig.zone, 2);
    EXPECT_EQ(r.h.orig.net, 201);
    EXPECT_EQ(r.h.orig.node, 3);
    EXPECT_EQ(r.h.orig.point, 4);
    EXPECT_EQ(r.h.dest.zone, 1);
    EXPECT_EQ(r.h.dest.net, 0xFFFF);
    EXPECT_EQ(r.h.dest.node, 7);
    EXPECT_EQ(r.h.date_written.date, h.date_written.date);
    EXPECT_EQ(r.h.date_written.time, h.date_written.time);
    EXPECT_STREQ(r.h.ftsc_date, "05 Jun 24  09:08:14");
    EXPECT_EQ(r.h.replyto, 77u);
    EXPECT_EQ(r.h.replies[0], 5u);
    EXPECT_EQ(r.h.replies[1], 0u);
    EXPECT_EQ(r.h.replies[8], 9u);
    EXPECT_EQ(r.h.umsgid, 1u);
    EXPECT_NE(r.h.date_arrived.date, 0); /* stamped when stored */
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.ctrl, ctrl);

    ReadBack r2 = ReadMsg(a, 2);
    ASSERT_TRUE(r2.ok);
    EXPECT_EQ(r2.text, "Plain\r");
    EXPECT_EQ(r2.ctrl, "");
    EXPECT_EQ(MsgMsgnToUid(a, 1), 1u);
    EXPECT_EQ(MsgMsgnToUid(a, 2), 2u);

    /* Text from an offset, clamped at the end; control bytes cut to the buffer, unterminated. */
    HMSG m = MsgOpenMsg(a, MOPEN_READ, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MsgGetCtrlLen(m), (int32_t)ctrl.size());
    EXPECT_EQ(MsgGetTextLen(m), (int32_t)text.size());
    char buf[64];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(MsgReadMsg(m, nullptr, 11, sizeof buf, buf, 0, nullptr), (int32_t)text.size() - 11);
    EXPECT_EQ(std::string(buf, text.size() - 11), "Second line\r");
    EXPECT_EQ(buf[text.size() - 11], 'Z');
    EXPECT_EQ(MsgReadMsg(m, nullptr, 1000, sizeof buf, buf, 0, nullptr), 0);
    EXPECT_EQ(MsgReadMsg(m, nullptr, 0, 5, buf, 0, nullptr), 5);
    char cb[4] = {'Q', 'Q', 'Q', 'Q'};
    EXPECT_EQ(MsgReadMsg(m, nullptr, 0, 0, nullptr, 3, cb), 0);
    EXPECT_EQ(std::string(cb, 4), "\x01MSQ");
    EXPECT_EQ(MsgCloseMsg(m), 0);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
}

TEST_F(RoundTrip, UidsStayAndNumbersCloseUpAfterDeletion)
{
    HAREA a = Open();
    ASSERT_NE(a, nullptr);
    for (int i = 1; i <= 6; i++)
        ASSERT_EQ(WriteSimple(a, "m" + std::to_string(i), "text " + std::to_string(i)), 0);
    ASSERT_EQ(MsgKillMsg(a, 2), 0) << MsgErrorText();
    EXPECT_EQ(a->num_msg, 5u);
    EXPECT_EQ(a->high_msg, 5u);
    EXPECT_EQ(MsgUidToMsgn(a, 2, UID_EXACT), 0u);
    EXPECT_EQ(MsgUidToMsgn(a, 2, UID_NEXT), 2u);
    EXPECT_EQ(MsgUidToMsgn(a, 2, UID_PREV), 1u);
    EXPECT_EQ(MsgUidToMsgn(a, 3, UID_EXACT), 2u);
    EXPECT_EQ(MsgUidToMsgn(a, 99, UID_NEXT), 0u);
    EXPECT_EQ(MsgUidToMsgn(a, 0, UID_EXACT), 0u);
    EXPECT_EQ(ReadMsg(a, 2).text, "text 3");
    ASSERT_EQ(MsgKillMsg(a, 1), 0);
    ASSERT_EQ(MsgKillMsg(a, 4), 0); /* the last one */
    EXPECT_EQ(MsgKillMsg(a, 4), -1);
    EXPECT_EQ(MsgLastError(), MERR_NOENT);
    EXPECT_EQ(MsgKillMsg(a, 0), -1);
    ASSERT_EQ(MsgCloseArea(a), 0);

    a = Open(MSGAREA_NORMAL);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->num_msg, 3u);
    const uint32_t uids[] = {3, 4, 5};
    for (uint32_t n = 1; n <= 3; n++) {
        EXPECT_EQ(MsgMsgnToUid(a, n), uids[n - 1]);
        EXPECT_EQ(MsgUidToMsgn(a, uids[n - 1], UID_EXACT), n);
        EXPECT_EQ(ReadMsg(a, n).text, "text " + std::to_string(uids[n - 1]));
    }
    EXPECT_EQ(MsgUidToMsgn(a, 6, UID_EXACT), 0u);
    ASSERT_EQ(WriteSimple(a, "new", "after"), 0);
    EXPECT_EQ(MsgMsgnToUid(a, 4), 7u); /* uids are never given again */
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    EXPECT_EQ(dir.read("area.sqi").size(), 4u * SQ_IDX_LEN);
    /* Killing everything empties both chains ends in the header. */
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(MsgKillMsg(a, 1), 0);
    EXPECT_EQ(a->num_msg, 0u);
    EXPECT_EQ(HeaderField(SQB_BEGIN_FRAME), 0u);
    EXPECT_EQ(HeaderField(SQB_LAST_FRAME), 0u);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
}

TEST_F(RoundTrip, HeaderRewriteKeepsTextAndControl)
{
    HAREA a = Open();
    ASSERT_NE(a, nullptr);
    std::string ctrl = std::string("\x01MSGID: 1:1/1 1") + '\0';
    ASSERT_EQ(WriteMsg(a, MakeHeader("A", "Reader", "s"), "the body\r", ctrl), 0);
    ASSERT_EQ(WriteSimple(a, "second", "two"), 0);
    std::string before = dir.read("area.sqd");

    HMSG m = MsgOpenMsg(a, MOPEN_RW, 1);
    ASSERT_NE(m, nullptr) << MsgErrorText();
    MsgHeader h;
    ASSERT_EQ(MsgReadMsg(m, &h, 0, 0, nullptr, 0, nullptr), 0);
    h.attr |= MSGREAD;
    h.replies[0] = 2;
    h.umsgid = 999; /* the library keeps the real uid */
    ASSERT_EQ(MsgWriteMsg(m, 0, &h, nullptr, 0, 0, 0, nullptr), 0) << MsgErrorText();
    /* Text and control of a stored message are not rewritten. */
    EXPECT_EQ(MsgWriteMsg(m, 0, &h, "x", 1, 1, 0, nullptr), -1);
    EXPECT_EQ(MsgLastError(), MERR_BADA);
    ASSERT_EQ(MsgCloseMsg(m), 0);

    ReadBack r = ReadMsg(a, 1);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "the body\r");
    EXPECT_EQ(r.ctrl, ctrl);
    EXPECT_EQ(r.h.attr & MSGREAD, MSGREAD);
    EXPECT_EQ(r.h.replies[0], 2u);
    EXPECT_EQ(r.h.umsgid, 1u);
    std::string after = dir.read("area.sqd");
    ASSERT_EQ(after.size(), before.size());
    /* Only the 238 header bytes of the first frame changed. */
    for (size_t i = 0; i < after.size(); i++) {
        if (i < SQ_BASE_LEN + SQ_FRAME_LEN || i >= SQ_BASE_LEN + SQ_FRAME_LEN + SQ_XMSG_LEN) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    std::string sqi = dir.read("area.sqi");
    EXPECT_EQ(Field(sqi, 0, SQI_HASH), SquishHash("Reader") | 0x80000000u);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
}

TEST_F(RoundTrip, NewMessageTextCanBeAddedInParts)
{
    HAREA a = Open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(WriteSimple(a, "old", std::string(20, 'X')), 0);
    ASSERT_EQ(MsgKillMsg(a, 1), 0); /* its room is reused below */
    HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    ASSERT_NE(m, nullptr);
    MsgHeader h = MakeHeader("A", "B", "parts");
    EXPECT_EQ(MsgReadMsg(m, nullptr, 0, 0, nullptr, 0, nullptr), -1); /* not readable */
    EXPECT_EQ(MsgGetCtrlLen(m), -1);
    ASSERT_EQ(MsgWriteMsg(m, 0, &h, "Hello, ", 7, 12, 0, nullptr), 0) << MsgErrorText();
    EXPECT_EQ(HeaderField(SQB_FREE_FRAME), 0u); /* the freed frame was taken */
    EXPECT_EQ(ReadMsg(a, 1).text, std::string("Hello, \0\0\0\0\0", 12)); /* nothing old shows */
    ASSERT_EQ(MsgWriteMsg(m, 1, nullptr, "world!!!", 8, 0, 0, nullptr), 0) << MsgErrorText();
    ASSERT_EQ(MsgCloseMsg(m), 0);
    EXPECT_EQ(ReadMsg(a, 1).text, "Hello, world"); /* cut at the room reserved */
    MsgCloseArea(a);
}

TEST_F(RoundTrip, FreedFramesAreReusedSmallestFirst)
{
    HAREA a = Open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(WriteSimple(a, "1", std::string(500, 'a')), 0);
    ASSERT_EQ(WriteSimple(a, "2", std::string(100, 'b')), 0);
    ASSERT_EQ(WriteSimple(a, "3", std::string(300, 'c')), 0);
    ASSERT_EQ(WriteSimple(a, "4", "keep"), 0);
    size_t size = dir.read("area.sqd").size();
    uint32_t frame1 = SQ_BASE_LEN, frame3 = SQ_BASE_LEN + SQ_FRAME_LEN + 738 + SQ_FRAME_LEN + 338;

    ASSERT_EQ(MsgKillMsg(a, 3), 0);
    ASSERT_EQ(MsgKillMsg(a, 1), 0);
    EXPECT_EQ(HeaderField(SQB_FREE_FRAME), frame3); /* free chain: 3 then 1 */
    EXPECT_EQ(HeaderField(SQB_LAST_FREE), frame1);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();

    /* 200 text bytes fit both; the smaller room (message 3's) is taken. */
    ASSERT_EQ(WriteSimple(a, "5", std::string(200, 'd')), 0);
    EXPECT_EQ(dir.read("area.sqd").size(), size);
    EXPECT_EQ(HeaderField(SQB_FREE_FRAME), frame1);
    EXPECT_EQ(HeaderField(SQB_LAST_FRAME), frame3); /* it is the last message now */
    std::string sqd = dir.read("area.sqd");
    EXPECT_EQ(Field(sqd, frame3, SQF_FRAME_LENGTH), SQ_XMSG_LEN + 300); /* frame keeps its length */
    EXPECT_EQ(Field(sqd, frame3, SQF_MSG_LENGTH), SQ_XMSG_LEN + 200);   /* in use */
    /* 450 bytes fit only message 1's room; then nothing is free and 600 bytes go at the end. */
    ASSERT_EQ(WriteSimple(a, "6", std::string(450, 'e')), 0);
    EXPECT_EQ(HeaderField(SQB_FREE_FRAME), 0u);
    EXPECT_EQ(HeaderField(SQB_LAST_FREE), 0u);
    EXPECT_EQ(dir.read("area.sqd").size(), size);
    ASSERT_EQ(WriteSimple(a, "7", std::string(600, 'f')), 0);
    EXPECT_EQ(dir.read("area.sqd").size(), size + SQ_FRAME_LEN + 838);

    EXPECT_EQ(ReadMsg(a, 1).text, std::string(100, 'b'));
    EXPECT_EQ(ReadMsg(a, 2).text, "keep");
    EXPECT_EQ(ReadMsg(a, 3).text, std::string(200, 'd'));
    EXPECT_EQ(ReadMsg(a, 4).text, std::string(450, 'e'));
    EXPECT_EQ(ReadMsg(a, 5).text, std::string(600, 'f'));
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
}

TEST_F(RoundTrip, AreaLimitTrimsOldestAndKeepsSkipped)
{
    HAREA a = Open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(SquishSetMaxMsg(a, 5, 2, 0), 0);
    EXPECT_EQ(HeaderField(SQB_MAX_MSG), 5u);
    EXPECT_EQ(HeaderField(SQB_SKIP_MSG), 2u);
    for (int i = 1; i <= 10; i++)
        ASSERT_EQ(WriteSimple(a, std::to_string(i), "text " + std::to_string(i)), 0);
    ASSERT_EQ(a->num_msg, 5u);
    const uint32_t kept[] = {1, 2, 8, 9, 10};
    for (uint32_t n = 1; n <= 5; n++) {
        EXPECT_EQ(MsgMsgnToUid(a, n), kept[n - 1]);
        EXPECT_EQ(ReadMsg(a, n).text, "text " + std::to_string(kept[n - 1]));
    }
    /* The purged frames were reused: the file holds six frames, not ten. */
    EXPECT_EQ(dir.read("area.sqd").size(), SQ_BASE_LEN + 6 * (SQ_FRAME_LEN + SQ_XMSG_LEN + 6) + 1);

    /* The host's call (max, 0, 0) also clears skip and age and deletes nothing by itself. */
    ASSERT_EQ(SquishSetMaxMsg(a, 0xFFFFFFFF, 0xFFFFFFFF, 30), 0);
    EXPECT_EQ(HeaderField(SQB_KEEP_DAYS), 30u);
    ASSERT_EQ(SquishSetMaxMsg(a, 3, 0, 0), 0);
    EXPECT_EQ(MsgGetNumMsg(a), 5u);
    EXPECT_EQ(HeaderField(SQB_SKIP_MSG), 0u);
    EXPECT_EQ(HeaderField(SQB_KEEP_DAYS), 0u);
    ASSERT_EQ(WriteSimple(a, "11", "text 11"), 0);
    ASSERT_EQ(a->num_msg, 3u);
    EXPECT_EQ(MsgMsgnToUid(a, 1), 9u);
    EXPECT_EQ(MsgMsgnToUid(a, 3), 11u);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
}

TEST_F(RoundTrip, NamesAreBoundedAndZeroFilled)
{
    HAREA a = Open();
    ASSERT_NE(a, nullptr);
    MsgHeader h{};
    memset(h.from, 'F', sizeof h.from);      /* fills its field: no terminator */
    strcpy(h.to, "To");
    memset(h.to + 3, 'x', sizeof h.to - 3);  /* bytes after the terminator */
    ASSERT_EQ(WriteMsg(a, h, "t"), 0);
    std::string sqd = dir.read("area.sqd");
    EXPECT_EQ(sqd.substr(SQ_BASE_LEN + SQ_FRAME_LEN + SQX_FROM.ofs, SQX_FROM.size), std::string(36, 'F'));
    EXPECT_EQ(sqd.substr(SQ_BASE_LEN + SQ_FRAME_LEN + SQX_TO.ofs, SQX_TO.size), std::string("To") + std::string(34, '\0'));
    ReadBack r = ReadMsg(a, 1);
    EXPECT_EQ(std::string(r.h.from), std::string(35, 'F'));
    EXPECT_EQ(std::string(r.h.to), "To");
    MsgCloseArea(a);
}

/* An addressee that fills all 36 bytes is stored whole, and other tools hash all of it; the
 * index must carry that hash after a new message and after a header rewrite alike, and the
 * check must accept it (a rewrite once hashed 36 bytes and the check 35, so marking such a
 * message read made a sound base look damaged). */
TEST_F(RoundTrip, AnAddresseeFillingItsFieldIsHashedWhole)
{
    HAREA a = Open();
    ASSERT_NE(a, nullptr);
    MsgHeader h = MakeHeader("From", "", "full");
    for (size_t i = 0; i < sizeof h.to; i++)
        h.to[i] = (char)('A' + i % 26); /* no terminator */
    char whole[sizeof h.to + 1] = {};
    memcpy(whole, h.to, sizeof h.to);
    ASSERT_EQ(WriteMsg(a, h, "t"), 0) << MsgErrorText();
    EXPECT_EQ(Field(dir.read("area.sqi"), 0, SQI_HASH), SquishHash(whole));
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();

    HMSG m = MsgOpenMsg(a, MOPEN_RW, 1);
    ASSERT_NE(m, nullptr) << MsgErrorText();
    h.attr |= MSGREAD;
    ASSERT_EQ(MsgWriteMsg(m, 0, &h, nullptr, 0, 0, 0, nullptr), 0) << MsgErrorText();
    ASSERT_EQ(MsgCloseMsg(m), 0);
    EXPECT_EQ(Field(dir.read("area.sqi"), 0, SQI_HASH), SquishHash(whole) | 0x80000000u);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
}

/* Fields filling their whole width (as other tools store them) come back cut by one
 * character, so a header read and written back must not cut them on disk: marking a message
 * read or linking a reply keeps the stored bytes of every text field the caller left as it
 * read it, and a field the caller changed is stored as given. */
TEST_F(RoundTrip, HeaderRewriteKeepsFullWidthFields)
{
    HAREA a = Open();
    ASSERT_NE(a, nullptr);
    MsgHeader h = MakeHeader("", "", "");
    memset(h.from, 'F', sizeof h.from);
    for (size_t i = 0; i < sizeof h.to; i++)
        h.to[i] = (char)('a' + i % 26);
    memset(h.subj, 'S', sizeof h.subj);
    memcpy(h.ftsc_date, "19 Apr 12  19:51:02x", sizeof h.ftsc_date);
    ASSERT_EQ(WriteMsg(a, h, "full\r"), 0) << MsgErrorText();
    ASSERT_EQ(WriteSimple(a, "reply", "re\r"), 0);
    const size_t x = SQ_BASE_LEN + SQ_FRAME_LEN;
    std::string stored = dir.read("area.sqd").substr(x, SQ_XMSG_LEN);
    uint32_t hash = Field(dir.read("area.sqi"), 0, SQI_HASH);

    struct Step {
        const char* what;
        std::function<void(MsgHeader&)> change;
    } steps[] = {
        {"marked read", [](MsgHeader& r) { r.attr |= MSGREAD; }},
        {"reply linked", [](MsgHeader& r) { r.replies[0] = 2; }},
        {"nothing changed", [](MsgHeader&) {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        HMSG m = MsgOpenMsg(a, MOPEN_RW, 1);
        ASSERT_NE(m, nullptr) << MsgErrorText();
        MsgHeader r;
        ASSERT_EQ(MsgReadMsg(m, &r, 0, 0, nullptr, 0, nullptr), 0);
        ASSERT_EQ(std::string(r.from), std::string(35, 'F'));
        s.change(r);
        ASSERT_EQ(MsgWriteMsg(m, 0, &r, nullptr, 0, 0, 0, nullptr), 0) << MsgErrorText();
        ASSERT_EQ(MsgCloseMsg(m), 0);
        std::string now = dir.read("area.sqd").substr(x, SQ_XMSG_LEN);
        for (size_t at : {4, 40, 76, 218}) /* from, to, subject, text date */
            EXPECT_EQ(now.substr(at, at == 76 ? 72 : at == 218 ? 20 : 36),
                      stored.substr(at, at == 76 ? 72 : at == 218 ? 20 : 36))
                << "field at " << at;
        EXPECT_EQ(Field(dir.read("area.sqi"), 0, SQI_HASH) & 0x7FFFFFFFu, hash);
    }
    EXPECT_EQ(ReadMsg(a, 1).h.attr & MSGREAD, MSGREAD);
    EXPECT_EQ(ReadMsg(a, 1).h.replies[0], 2u);

    /* A field the caller changed is stored as given, zero-filled. */
    HMSG m = MsgOpenMsg(a, MOPEN_RW, 1);
    ASSERT_NE(m, nullptr);
    MsgHeader r;
    ASSERT_EQ(MsgReadMsg(m, &r, 0, 0, nullptr, 0, nullptr), 0);
    strcpy(r.to, "Sysop");
    ASSERT_EQ(MsgWriteMsg(m, 0, &r, nullptr, 0, 0, 0, nullptr), 0);
    MsgCloseMsg(m);
    std::string now = dir.read("area.sqd").substr(x, SQ_XMSG_LEN);
    EXPECT_EQ(now.substr(40, 36), std::string("Sysop") + std::string(31, '\0'));
    EXPECT_EQ(now.substr(4, 36), std::string(36, 'F'));
    EXPECT_EQ(Field(dir.read("area.sqi"), 0, SQI_HASH), SquishHash("Sysop") | 0x80000000u);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
}

TEST_F(RoundTrip, WrongCallsAreRefusedWithAReason)
{
    HAREA a = Open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(WriteSimple(a, "1", "one"), 0);
    struct {
        const char* what;
        std::function<bool()> call; /* true when the call reported failure */
        int code;
    } cases[] = {
        {"message 0", [&] { return !MsgOpenMsg(a, MOPEN_READ, 0); }, MERR_NOENT},
        {"message past the end", [&] { return !MsgOpenMsg(a, MOPEN_READ, 2); }, MERR_NOENT},
        {"replace", [&] { return !MsgOpenMsg(a, MOPEN_CREATE, 1); }, MERR_BADA},
        {"bad mode", [&] { return !MsgOpenMsg(a, 9, 1); }, MERR_BADA},
        {"uid mode", [&] { return MsgUidToMsgn(a, 1, 7) == 0; }, MERR_BADA},
        {"number to uid", [&] { return MsgMsgnToUid(a, 5) == 0; }, MERR_NOENT},
        {"bad area handle", [&] { return MsgKillMsg((HAREA)&cases, 1) == -1; }, MERR_BADH},
        {"null area", [&] { return !MsgOpenMsg(nullptr, MOPEN_READ, 1); }, MERR_BADH},
        {"bad msg handle", [&] { return MsgCloseMsg((HMSG)&cases) == -1; }, MERR_BADH},
        {"missing area", [&] { return !MsgOpenArea(dir.file("none").c_str(), MSGAREA_NORMAL, 2); },
         MERR_NOENT},
        {"existing area", [&] { return !MsgOpenArea(path.c_str(), MSGAREA_CREATE, 2); }, MERR_BADA},
        {"message type", [&] { return !MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SDM); },
         MERR_BADA},
        {"empty path", [&] { return !MsgOpenArea("", MSGAREA_CRIFNEC, 2); }, MERR_BADA},
    };
    for (auto& c : cases) {
        EXPECT_TRUE(c.call()) << c.what;
        EXPECT_EQ(MsgLastError(), c.code) << c.what;
        EXPECT_STRNE(MsgErrorText(), "") << c.what;
    }
    EXPECT_FALSE(dir.exists("none.sqd"));

    HMSG r = MsgOpenMsg(a, MOPEN_READ, 1);
    ASSERT_NE(r, nullptr);
    MsgHeader h = MakeHeader("a", "b", "c");
    EXPECT_EQ(MsgWriteMsg(r, 0, &h, nullptr, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(MsgLastError(), MERR_EACCES);
    EXPECT_NE(std::string(MsgErrorText()).find("reading only"), std::string::npos);
    HMSG c = MsgOpenMsg(a, MOPEN_CREATE, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(MsgWriteMsg(c, 0, nullptr, "x", 1, 1, 0, nullptr), -1);
    EXPECT_EQ(MsgLastError(), MERR_BADA);
    /* Closing the area closes its messages; their handles are then refused. */
    ASSERT_EQ(MsgCloseArea(a), 0);
    EXPECT_EQ(MsgCloseMsg(r), -1);
    EXPECT_EQ(MsgLastError(), MERR_BADH);
    EXPECT_EQ(MsgCloseArea(a), -1);

    ASSERT_EQ(MsgCloseApi(), 0);
    EXPECT_EQ(MsgOpenArea(path.c_str(), MSGAREA_NORMAL, 2), nullptr);
    EXPECT_EQ(MsgLastError(), MERR_BADH);
    EXPECT_EQ(MsgCloseApi(), -1);
    MsgApiInit init{1, 0, 0};
    ASSERT_EQ(MsgOpenApi(&init), 0);
    EXPECT_EQ(init.haveshare, 1);
    MsgApiInit bad{99, 0, 0};
    EXPECT_EQ(MsgOpenApi(&bad), -1);
}

TEST_F(RoundTrip, CreatesMissingFoldersAndClosesAreasLeftOpen)
{
    std::string deep = dir.file("a/b/c/area");
    HAREA a = MsgOpenArea(deep.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH | MSGTYPE_ECHO);
    ASSERT_NE(a, nullptr) << MsgErrorText();
    ASSERT_EQ(WriteSimple(a, "1", "one"), 0);
    EXPECT_TRUE(dir.exists("a/b/c/area.sqd"));
    EXPECT_TRUE(dir.exists("a/b/c/area.sqi"));
    HMSG m = MsgOpenMsg(a, MOPEN_READ, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MsgCloseApi(), 0); /* closes the area and its message */
    MsgApiInit init{0, 0, 0};
    ASSERT_EQ(MsgOpenApi(&init), 0);
}

/* A write the file system refuses (here the file-size limit, as a full disk refuses with
 * ENOSPC) fails with MERR_NODS and takes its traces back: both files are byte for byte what
 * they were, and the next write that fits is stored. */
TEST_F(RoundTrip, AWriteRefusedForRoomLeavesTheFilesAsTheyWere)
{
    TempDir dir;
    std::string path = dir.file("full");
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(WriteSimple(a, "1", "one\r"), 0);
    MsgCloseArea(a);
    std::string sqd = dir.read("full.sqd"), sqi = dir.read("full.sqi");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {sqd.size() + 4096, sqd.size() + 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        MsgApiInit init{1, 0, 0};
        MsgOpenApi(&init);
        HAREA b = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        MsgHeader h = MakeHeader("Sysop", "All", "big");
        std::string big(100000, 'b');
        MsgStored st;
        int rc = b ? MsgStoreMsg(b, &h, big.data(), (uint32_t)big.size(), 0, nullptr, &st) : 0;
        _exit(rc == -1 && MsgLastError() == MERR_NODS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail with MERR_NODS";
    EXPECT_EQ(dir.read("full.sqd"), sqd);
    EXPECT_EQ(dir.read("full.sqi"), sqi);
    a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(WriteSimple(a, "2", "two\r"), 0) << MsgErrorText();
    EXPECT_EQ(ReadMsg(a, 2).text, "two\r");
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
}
