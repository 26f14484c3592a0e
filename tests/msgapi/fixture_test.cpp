/* The real echo area written by other Squish tools: read in place (its files are read-only),
 * every message compared with what a plain walk over the raw bytes finds, and a copy written
 * to, which must leave it a sound base with its old messages untouched. */
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "msgtest.h"
#include "platform/textfile.h"
#include "shared.h"

namespace fs = std::filesystem;

// Holds the message library against one fixed area of 1834 messages, named without an extension
// because .sqd and .sqi are added where they are needed. RawMessages decodes both files through
// the layout tables alone, and its list is the yardstick for what ReadMsg returns. Tests that can
// use the shared files as they are open them directly, while those needing other permissions or
// changes work on copies in a TempDir. Fixture has the library open before a test body starts, so
// the tests go straight to MsgOpenArea.
static const std::string& kFixture = kSharedEchoArea;

/* One message straight from the files, without the library. */
struct RawMsg {
    // The offset is that of the frame header in .sqd, and the hash is kept as the index has it,
    // read flag in the top bit included.
    uint32_t ofs, uid, hash;
    std::string xmsg, ctrl, text;
};

static std::vector<RawMsg> RawMessages(const std::string& sqd, const std::string& sqi)
{
    std::vector<RawMsg> out;
    uint32_t n = Field(sqd, 0, SQB_NUM_MSG);
    // Index record i belongs to message i + 1 and gives the offset of its frame, so the frame
    // links are not followed here.
    for (uint32_t i = 0; i < n; i++) {
        RawMsg r;
        r.ofs = Field(sqi, i * SQ_IDX_LEN, SQI_OFS);
        r.uid = Field(sqi, i * SQ_IDX_LEN, SQI_UID);
        r.hash = Field(sqi, i * SQ_IDX_LEN, SQI_HASH);
        uint32_t msg_len = Field(sqd, r.ofs, SQF_MSG_LENGTH), clen = Field(sqd, r.ofs, SQF_CLEN);
        size_t x = r.ofs + SQ_FRAME_LEN;
        r.xmsg = sqd.substr(x, SQ_XMSG_LEN);
        r.ctrl = sqd.substr(x + SQ_XMSG_LEN, clen);
        // The stored message length covers header, control bytes and text but not the 28-byte
        // frame header, so the text is what remains: a length of 267 with 23 control bytes leaves
        // 267 - 238 - 23 = 6.
        r.text = sqd.substr(x + SQ_XMSG_LEN + clen, msg_len - SQ_XMSG_LEN - clen);
        out.push_back(r);
    }
    return out;
}

/* The file's bytes; empty when it cannot be read. */
static std::string Slurp(const std::string& path)
{
    std::string s;
    PLT_ReadBytes(path.c_str(), &s);
    return s;
}

/* Every test here reads the echo area; a clone without the shared folder skips them. */
class Fixture : public MsgApiTest {
protected:
    void SetUp() override
    {
        // The library is opened before the possible skip because gtest runs TearDown after a
        // skipped SetUp too, and that closes the library.
        MsgApiTest::SetUp();
        SKIP_WITHOUT_SHARED_ECHO_AREA();
    }
};

TEST_F(Fixture, OpensInPlaceWithItsCountsAndPassesTheCheck)
{
    HAREA a = MsgOpenArea(kFixture.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH | MSGTYPE_ECHO);
    ASSERT_NE(a, nullptr) << MsgErrorText();
    EXPECT_EQ(a->num_msg, 1834u);
    EXPECT_EQ(a->high_msg, 1834u);
    EXPECT_EQ(MsgGetNumMsg(a), 1834u);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    EXPECT_EQ(MsgMsgnToUid(a, 1), 1u);
    EXPECT_EQ(MsgMsgnToUid(a, 1834), 1834u);
    // One past the last message, a lookup answers 0 in either direction, which no real number or
    // uid uses.
    EXPECT_EQ(MsgMsgnToUid(a, 1835), 0u);
    EXPECT_EQ(MsgUidToMsgn(a, 917, UID_EXACT), 917u);
    EXPECT_EQ(MsgUidToMsgn(a, 1835, UID_EXACT), 0u);
    EXPECT_EQ(MsgCloseArea(a), 0);
}

/* What a base whose files may not be written allows: reading, and changes refused with a
 * reason. Result 0, or the number of the check that failed. */
static int ReadOnlyChecks(const std::string& path)
{
    // Each failing check has its own number, because in the forked child an exit status is all
    // that gets back to the parent. An early return leaves the area open, to be closed with the
    // library.
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    if (!a)
        return 1;
    if (!ReadMsg(a, 1834).ok)
        return 2;
    // WriteSimple gives -1 whether opening or writing is refused, so the error code and the text
    // are tested as well to pin down the reason.
    if (WriteSimple(a, "x", "y") != -1 || MsgLastError() != MERR_EACCES ||
        !strstr(MsgErrorText(), "read-only"))
        return 3;
    // Opening a message for rewriting must already fail here, with a null handle, before any
    // header is written.
    if (MsgKillMsg(a, 1) != -1 || MsgOpenMsg(a, MOPEN_RW, 1) || SquishSetMaxMsg(a, 10, 0, 0) != -1)
        return 4;
    return MsgCloseArea(a) == 0 ? 0 : 5;
}

/* Root may write any file, so as root the checks run in a child that has become nobody. */
TEST_F(Fixture, ReadOnlyFilesOpenForReadingOnly)
{
    TempDir dir;
    for (const char* ext : {".sqd", ".sqi"}) {
        fs::copy_file(kFixture + ext, dir.file(std::string("ro") + ext));
        // The permissions are replaced, not added to, so nobody has a write bit, the owner
        // included.
        fs::permissions(dir.file(std::string("ro") + ext), fs::perms::owner_read |
                        fs::perms::group_read | fs::perms::others_read);
    }
    std::string before = Slurp(dir.file("ro.sqd"));
    if (geteuid() != 0) {
        EXPECT_EQ(ReadOnlyChecks(dir.file("ro")), 0) << MsgErrorText();
    } else {
        // Once it has given up root, the child needs read and search permission on the folder to
        // reach the copies; it gets no write permission there.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        pid_t pid = fork();
        if (pid == 0) {
            // The group goes first, since a process that has given up root's user id may no longer
            // change its group. Exit code 90 lies outside the checks' 0 to 5, so a failed switch
            // is not taken for a failed check.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(90);
            MsgApiInit init{1, 0, 0};
            MsgOpenApi(&init);
            int rc = ReadOnlyChecks(dir.file("ro"));
            if (rc)
                fprintf(stderr, "check %d: %s\n", rc, MsgErrorText());
            // _exit ends the child without running destructors or the remaining tests, which
            // belong to the parent. The message above is not lost, as stderr is unbuffered.
            _exit(rc);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The exit status has a meaning only after a normal exit, so a child killed by a signal
        // must stop the test here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(Slurp(dir.file("ro.sqd")), before);
}

TEST_F(Fixture, FirstMessageHeaderTextAndControl)
{
    HAREA a = MsgOpenArea(kFixture.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorText();
    ReadBack r = ReadMsg(a, 1);
    ASSERT_TRUE(r.ok) << MsgErrorText();
    EXPECT_STREQ(r.h.from, "Denis Chernayev");
    EXPECT_STREQ(r.h.to, "Kostya Pakhomov");
    EXPECT_EQ(r.h.attr & MSGUID, MSGUID);
    EXPECT_EQ(r.h.umsgid, 1u);
    EXPECT_EQ(r.h.orig.zone, 2);
    EXPECT_EQ(r.h.orig.net, 5030);
    EXPECT_EQ(r.h.orig.node, 830);
    EXPECT_EQ(r.h.orig.point, 57);
    EXPECT_EQ(r.h.dest.net, 5020);
    EXPECT_EQ(r.h.dest.node, 9696);
    // The date packs day, month and years since 1980 from the low bits up: 0x4093 is 19, 4 and 32,
    // so 19 April 2012. The time packs half seconds, minutes and hours: 0x9E61 is 1, 51 and 19, so
    // 19:51:02.
    EXPECT_EQ(r.h.date_written.date, 0x4093);
    EXPECT_EQ(r.h.date_written.time, 0x9E61);
    EXPECT_STREQ(r.h.ftsc_date, "19 Apr 12  19:51:02");
    EXPECT_EQ(r.h.replyto, 0u);
    EXPECT_EQ(r.ctrl.substr(0, 26), "\x01REPLY: 2:4625/46 4f8dc814");
    EXPECT_EQ(r.ctrl.find('\r'), std::string::npos);
    EXPECT_EQ(r.text.substr(0, 13), "Hi, Kostya!\r\r");

    /* From an offset, and a part of the control bytes. */
    HMSG m = MsgOpenMsg(a, MOPEN_READ, 1);
    ASSERT_NE(m, nullptr);
    char buf[8], cbuf[6];
    // The result counts text bytes only, 8 here and not 14, though 6 control bytes are copied too.
    // Neither buffer gets a terminator, hence the explicit lengths below.
    EXPECT_EQ(MsgReadMsg(m, nullptr, 4, sizeof buf, buf, sizeof cbuf, cbuf), 8);
    EXPECT_EQ(std::string(buf, 8), r.text.substr(4, 8));
    EXPECT_EQ(std::string(cbuf, 6), "\x01REPLY");
    EXPECT_EQ(MsgCloseMsg(m), 0);
    MsgCloseArea(a);
}

TEST_F(Fixture, EveryMessageReadsAsTheFilesHoldIt)
{
    std::string sqd = Slurp(kFixture + ".sqd"), sqi = Slurp(kFixture + ".sqi");
    // The size is checked before the walk because Field reads without bounds checks; an unreadable
    // file, which Slurp turns into an empty string, stops here.
    ASSERT_EQ(sqd.size(), 0x345B6Bu);
    std::vector<RawMsg> raw = RawMessages(sqd, sqi);
    ASSERT_EQ(raw.size(), 1834u);

    HAREA a = MsgOpenArea(kFixture.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorText();
    for (uint32_t n = 1; n <= raw.size(); n++) {
        const RawMsg& w = raw[n - 1];
        ReadBack r = ReadMsg(a, n);
        ASSERT_TRUE(r.ok) << "message " << n << ": " << MsgErrorText();
        EXPECT_EQ(r.text, w.text) << n;
        EXPECT_EQ(r.ctrl, w.ctrl) << n;
        EXPECT_EQ(r.h.attr, Field(w.xmsg, 0, SQX_ATTR)) << n;
        EXPECT_EQ(std::string(r.h.to), std::string(w.xmsg.c_str() + SQX_TO.ofs)) << n;
        // The subject is first limited to its field's width and then cut at the first zero, so
        // bytes of the next field cannot run into it.
        EXPECT_EQ(std::string(r.h.subj), w.xmsg.substr(SQX_SUBJ.ofs, SQX_SUBJ.size).c_str()) << n;
        EXPECT_EQ(r.h.replyto, Field(w.xmsg, 0, SQX_REPLYTO)) << n;
        EXPECT_EQ(r.h.replies[0], Field(w.xmsg, 0, SQX_REPLIES)) << n;
        EXPECT_EQ(r.h.date_written.date, Field(w.xmsg, 0, SQX_WRITTEN_DATE)) << n;
        EXPECT_EQ(r.h.date_written.time, Field(w.xmsg, 0, SQX_WRITTEN_TIME)) << n;
        // The top bit of the index hash mirrors the message's read flag: a hash of 0x682C is
        // stored as 0x8000682C once the message is read.
        EXPECT_EQ(SquishHash(r.h.to) | ((r.h.attr & MSGREAD) ? 0x80000000u : 0), w.hash) << n;
        EXPECT_EQ(MsgMsgnToUid(a, n), w.uid);
        EXPECT_EQ(MsgUidToMsgn(a, w.uid, UID_EXACT), n);
    }
    MsgCloseArea(a);
    /* Reading in place changed nothing. */
    EXPECT_EQ(Slurp(kFixture + ".sqd"), sqd);
    EXPECT_EQ(Slurp(kFixture + ".sqi"), sqi);
}

TEST_F(Fixture, ACopyTakesNewMessagesAndDeletionsAndStaysSound)
{
    TempDir dir;
    for (const char* ext : {".sqd", ".sqi"}) {
        fs::copy_file(kFixture + ext, dir.file(std::string("area") + ext));
        // copy_file carries over the source's read-only mode, so the copy must be made writable
        // before the area is opened for changes.
        fs::permissions(dir.file(std::string("area") + ext), fs::perms::owner_read | fs::perms::owner_write);
    }
    std::string before = Slurp(kFixture + ".sqd");
    std::vector<RawMsg> raw = RawMessages(before, Slurp(kFixture + ".sqi"));

    HAREA a = MsgOpenArea(dir.file("area").c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorText();
    ASSERT_EQ(WriteSimple(a, "ours", "Written here.\r"), 0) << MsgErrorText();
    EXPECT_EQ(a->num_msg, 1835u);
    EXPECT_EQ(MsgMsgnToUid(a, 1835), 1835u);
    ASSERT_EQ(MsgKillMsg(a, 10), 0) << MsgErrorText();
    // Numbers close up after the first deletion, so the same call now removes the old message 11.
    // That leaves 1835 - 2 = 1833 messages, with uid 12 at number 10.
    ASSERT_EQ(MsgKillMsg(a, 10), 0) << MsgErrorText();
    EXPECT_EQ(a->num_msg, 1833u);
    EXPECT_EQ(MsgUidToMsgn(a, 12, UID_EXACT), 10u);
    ASSERT_EQ(WriteSimple(a, "short", "x\r"), 0) << MsgErrorText(); /* reuses a freed frame */
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);

    // Opening the area anew makes the checks below rest on what reached the disk, not on the state
    // of the earlier handle.
    a = MsgOpenArea(dir.file("area").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->num_msg, 1834u);
    for (uint32_t n = 1; n <= 1832; n++) {
        // Numbers below 10 are unmoved and later ones skip the two deleted: number 9 is raw[8],
        // number 10 is raw[11], the old message 12, and number 1832 is raw[1833], the last old
        // one.
        const RawMsg& w = raw[n < 10 ? n - 1 : n + 1];
        ReadBack r = ReadMsg(a, n);
        ASSERT_TRUE(r.ok) << n << ": " << MsgErrorText();
        ASSERT_EQ(r.text, w.text) << n;
        ASSERT_EQ(MsgMsgnToUid(a, n), w.uid);
    }
    EXPECT_EQ(ReadMsg(a, 1833).text, "Written here.\r");
    EXPECT_EQ(ReadMsg(a, 1834).text, "x\r");
    // Deletion gives no uid back: the two new messages got 1835 and 1836, though they now stand at
    // numbers 1833 and 1834.
    EXPECT_EQ(MsgMsgnToUid(a, 1834), 1836u);
    MsgCloseArea(a);
    /* The data file only grew by the appended message: the short one went into freed room. */
    std::string after = Slurp(dir.file("area.sqd"));
    // One new frame is 28 + 238 + 14 = 280 bytes, the 14 being the first new text with its
    // carriage return and no control bytes.
    EXPECT_EQ(after.size(), before.size() + SQ_FRAME_LEN + SQ_XMSG_LEN + 14);
}
