/* Batches of new messages: stored together by one commit, seen by nobody before it, reply
 * links both ways, the area limit, and the area handle held while the batch is open. */
#include "msgtest.h"

namespace {

// Each test starts with one stored message, number 1 and uid 1, so the messages a batch adds are
// numbered from 2.
class Batch : public MsgApiTest {
protected:
    TempDir dir;
    HAREA area = nullptr;

    void SetUp() override
    {
        MsgApiTest::SetUp();
        area = MsgOpenArea(dir.file("b").c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH | MSGTYPE_ECHO);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(WriteSimple(area, "stored", "stored\r"), 0);
    }

    // Returns the uid, which is handed out before the commit, so that a later message can name it
    // in replyto. A failed add is only recorded by EXPECT, because ASSERT cannot be used in a
    // function that returns a value. The 7 is the length of the control text without its closing
    // null.
    uint32_t Add(HBATCH b, const std::string& subj, const std::string& text, uint32_t replyto = 0)
    {
        MsgHeader h = MakeHeader("Tosser", "All", subj.c_str());
        h.replyto = replyto;
        uint32_t uid = 0;
        EXPECT_EQ(MsgBatchAdd(b, &h, text.data(), (uint32_t)text.size(), "\1PID: t", 7, &uid), 0)
            << MsgErrorText();
        return uid;
    }
};

}  // namespace

TEST_F(Batch, CommitStoresAllAtOnceWithOneCommit)
{
    // A second handle on the same base, opened before the batch begins, shows what other users of
    // the area see while it is open.
    HAREA reader = MsgOpenArea(dir.file("b").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(reader, nullptr);
    MsgStats before, after;
    // The counters keep running, so only the difference between the two readings says what this
    // batch cost.
    MsgGetStats(&before);
    HBATCH b = MsgBeginBatch(area);
    ASSERT_NE(b, nullptr) << MsgErrorText();
    std::vector<uint32_t> uids;
    // The texts grow by 7 filler bytes a message, from none in m0 to 1393 in m199, so the frames
    // differ in size.
    for (int i = 0; i < 200; i++)
        uids.push_back(Add(b, "m" + std::to_string(i), "text " + std::string((size_t)i * 7, 'x') + "\r"));
    /* Nobody sees them yet; the batch's own handle is refused. */
    EXPECT_EQ(MsgGetNumMsg(reader), 1u);
    EXPECT_EQ(MsgOpenMsg(area, MOPEN_CREATE, 0), nullptr);
    EXPECT_EQ(MsgLastError(), MERR_EOPEN);
    ASSERT_EQ(MsgCommitBatch(b), 0) << MsgErrorText();
    MsgGetStats(&after);
    EXPECT_EQ(after.commits - before.commits, 1u);
    EXPECT_LE(after.flushes - before.flushes, 4u) << "the flushes do not grow with the messages";

    ASSERT_EQ(MsgGetNumMsg(reader), 201u);
    for (int i = 0; i < 200; i++) {
        // The stored message is number 1, so m0 is number 2 and m199 is number 201.
        ReadBack r = ReadMsg(reader, (uint32_t)i + 2);
        ASSERT_TRUE(r.ok) << i;
        EXPECT_EQ(std::string(r.h.subj), "m" + std::to_string(i));
        EXPECT_EQ(r.text, "text " + std::string((size_t)i * 7, 'x') + "\r");
        EXPECT_EQ(r.ctrl, "\1PID: t");
        // The uid that Add returned before the commit must be the one the message really has
        // afterwards.
        EXPECT_EQ(MsgMsgnToUid(reader, (uint32_t)i + 2), uids[(size_t)i]);
    }
    EXPECT_EQ(MsgCheckArea(reader), 0) << MsgErrorText();
    EXPECT_EQ(FrameAccount(dir.read("b.sqd"), dir.read("b.sqi")), "");
    /* The area goes on as before: a single write after the batch. */
    ASSERT_EQ(WriteSimple(area, "after", "after\r"), 0) << MsgErrorText();
    EXPECT_EQ(ReadMsg(reader, 202).text, "after\r");
    MsgCloseArea(reader);
}

TEST_F(Batch, AbortAndEmptyCommitStoreNothing)
{
    // The abort pass comes first, so the second pass also shows that a new batch can begin on the
    // same area after an abort.
    for (bool abort : {true, false}) {
        HBATCH b = MsgBeginBatch(area);
        ASSERT_NE(b, nullptr);
        if (abort) {
            Add(b, "gone", "gone\r");
            EXPECT_EQ(MsgAbortBatch(b), 0);
        } else {
            EXPECT_EQ(MsgCommitBatch(b), 0);
        }
        EXPECT_EQ(MsgGetNumMsg(area), 1u);
        EXPECT_EQ(MsgCommitBatch(b), -1) << "the handle is gone";
    }
    ASSERT_EQ(WriteSimple(area, "next", "next\r"), 0) << MsgErrorText();
    // Number 2 follows directly on the stored message: neither the aborted message nor the empty
    // commit used up a number.
    EXPECT_EQ(ReadMsg(area, 2).text, "next\r");
    EXPECT_EQ(MsgCheckArea(area), 0) << MsgErrorText();
    EXPECT_EQ(FrameAccount(dir.read("b.sqd"), dir.read("b.sqi")), "");
}

TEST_F(Batch, ReplyLinksToStoredAndToBatchMessages)
{
    HBATCH b = MsgBeginBatch(area);
    ASSERT_NE(b, nullptr);
    // Add sets only the link from an answer back to its original, through replyto. The link from
    // the original to its answer is made separately by MsgBatchReply, which takes the original's
    // uid first and then the answer's.
    uint32_t first = Add(b, "answer to stored", "a\r", 1);
    uint32_t second = Add(b, "answer to the answer", "b\r", first);
    ASSERT_EQ(MsgBatchReply(b, 1, first), 0);
    ASSERT_EQ(MsgBatchReply(b, first, second), 0);
    ASSERT_EQ(MsgBatchReply(b, 1, first), 0); /* twice: linked once */
    ASSERT_EQ(MsgBatchReply(b, 999, second), 0); /* no such message: left out */
    ASSERT_EQ(MsgCommitBatch(b), 0) << MsgErrorText();
    ReadBack stored = ReadMsg(area, 1), a = ReadMsg(area, 2), c = ReadMsg(area, 3);
    EXPECT_EQ(stored.h.replies[0], first);
    // The second slot stays empty although the same link was asked for twice.
    EXPECT_EQ(stored.h.replies[1], 0u);
    EXPECT_EQ(a.h.replyto, 1u);
    EXPECT_EQ(a.h.replies[0], second);
    EXPECT_EQ(c.h.replyto, first);
    EXPECT_EQ(MsgCheckArea(area), 0) << MsgErrorText();
}

// With a limit of 5, the one stored message and the 8 added make 9, so the oldest four go:
// "stored", m0, m1 and m2. That leaves m3 as number 1 and m7 as number 5.
TEST_F(Batch, TheAreaLimitHoldsAfterTheBatch)
{
    ASSERT_EQ(SquishSetMaxMsg(area, 5, 0, 0), 0);
    HBATCH b = MsgBeginBatch(area);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 8; i++)
        Add(b, "m" + std::to_string(i), "t\r");
    ASSERT_EQ(MsgCommitBatch(b), 0) << MsgErrorText();
    ASSERT_EQ(MsgGetNumMsg(area), 5u);
    EXPECT_STREQ(ReadMsg(area, 1).h.subj, "m3");
    EXPECT_STREQ(ReadMsg(area, 5).h.subj, "m7");
    EXPECT_EQ(MsgCheckArea(area), 0) << MsgErrorText();
}
