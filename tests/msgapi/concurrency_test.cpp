/* Several programs on one base: processes writing and reading at the same moment, a lock
 * held by another program, and a second handle seeing what the first one changed. */
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "msgtest.h"

namespace {

/* Children start together when the parent closes the pipe they wait on. */
struct StartGate {
    int fds[2];
    StartGate() { EXPECT_EQ(pipe(fds), 0); }
    void wait()
    {
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) > 0) {
        }
    }
    void open() { close(fds[1]); close(fds[0]); }
};

int ExitCode(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string Subject(int proc, int i)
{
    return "p" + std::to_string(proc) + " m" + std::to_string(i);
}

std::string Body(int proc, int i)
{
    return Subject(proc, i) + "\r" + std::string((size_t)(i * 7 % 300), (char)('a' + proc)) + "\r";
}

/* A writer child: creates the area if it is not there yet, stores its messages. */
int Writer(const std::string& path, int proc, int count, StartGate& gate)
{
    gate.wait();
    MsgApiInit init{1, 0, 0};
    MsgOpenApi(&init);
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    if (!a) {
        fprintf(stderr, "writer %d: %s\n", proc, MsgErrorText());
        return 1;
    }
    for (int i = 0; i < count; i++) {
        MsgHeader h = MakeHeader("Writer", "All", Subject(proc, i).c_str());
        if (WriteMsg(a, h, Body(proc, i)) != 0) {
            fprintf(stderr, "writer %d message %d: %s\n", proc, i, MsgErrorText());
            return 2;
        }
    }
    MsgCloseArea(a);
    return 0;
}

/* A reader child: reads everything over and over while the writers work; every message it
 * can open must read whole and match its subject. */
int Reader(const std::string& path, StartGate& gate)
{
    gate.wait();
    MsgApiInit init{1, 0, 0};
    MsgOpenApi(&init);
    HAREA a = nullptr;
    for (int tries = 0; !a && tries < 2000; tries++) {
        a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        if (!a)
            usleep(1000);
    }
    if (!a)
        return 1;
    for (int round = 0; round < 30; round++) {
        uint32_t n = MsgGetNumMsg(a);
        for (uint32_t i = 1; i <= n; i++) {
            ReadBack r = ReadMsg(a, i);
            if (!r.ok) {
                fprintf(stderr, "reader: message %u: %s\n", i, MsgErrorText());
                return 2;
            }
            int proc = 0, k = 0;
            if (sscanf(r.h.subj, "p%d m%d", &proc, &k) != 2 || r.text != Body(proc, k)) {
                fprintf(stderr, "reader: message %u does not match its subject\n", i);
                return 3;
            }
        }
    }
    MsgCloseArea(a);
    return 0;
}

}  // namespace

using Sharing = MsgApiTest;

TEST_F(Sharing, TwoProcessesWritingAtOnceLoseNothing)
{
    TempDir dir;
    std::string path = dir.file("shared");
    const int kEach = 150;
    StartGate gate;
    std::vector<pid_t> kids;
    for (int proc = 1; proc <= 3; proc++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(proc <= 2 ? Writer(path, proc, kEach, gate) : Reader(path, gate));
        kids.push_back(pid);
    }
    gate.open();
    for (size_t i = 0; i < kids.size(); i++)
        EXPECT_EQ(ExitCode(kids[i]), 0) << "child " << i + 1;

    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorText();
    ASSERT_EQ(a->num_msg, 2u * kEach);
    std::set<std::string> seen;
    int last[3] = {-1, -1, -1};
    for (uint32_t n = 1; n <= a->num_msg; n++) {
        ReadBack r = ReadMsg(a, n);
        ASSERT_TRUE(r.ok) << n << ": " << MsgErrorText();
        int proc = 0, k = 0;
        ASSERT_EQ(sscanf(r.h.subj, "p%d m%d", &proc, &k), 2);
        EXPECT_EQ(r.text, Body(proc, k));
        EXPECT_EQ(MsgMsgnToUid(a, n), n); /* uids handed out once each, in order */
        EXPECT_GT(k, last[proc]) << "each writer's messages stay in its order";
        last[proc] = k;
        seen.insert(r.h.subj);
    }
    EXPECT_EQ(seen.size(), 2u * kEach);
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    EXPECT_EQ(dir.read("shared.sqi").size(), 2u * kEach * SQ_IDX_LEN);
    MsgCloseArea(a);
}

/* A reader racing deletions: a message deleted under it is "no such message", never a
 * damaged frame, and whatever it does read is whole and matches its subject. */
TEST_F(Sharing, AReaderRacingDeletesSeesNoDamage)
{
    TempDir dir;
    std::string path = dir.file("race");
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    const int kCount = 400;
    for (int i = 0; i < kCount; i++) {
        MsgHeader h = MakeHeader("Writer", "All", Subject(1, i).c_str());
        ASSERT_EQ(WriteMsg(a, h, Body(1, i)), 0) << MsgErrorText();
    }
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    StartGate gate;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(done[0]);
        gate.wait();
        MsgApiInit init{1, 0, 0};
        MsgOpenApi(&init);
        HAREA k = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        int rc = 0;
        /* Middle and last messages go, and a new one now and then reuses a freed frame. */
        for (int i = 0; k && rc == 0 && i < kCount - 20; i++) {
            uint32_t n = MsgGetNumMsg(k);
            if (MsgKillMsg(k, i % 3 ? n / 2 : n) != 0)
                rc = 1;
            MsgHeader h = MakeHeader("Writer", "All", Subject(2, i).c_str());
            if (i % 4 == 0 && WriteMsg(k, h, Body(2, i)) != 0)
                rc = 2;
        }
        if (rc)
            fprintf(stderr, "deleter: %s\n", MsgErrorText());
        _exit(k ? rc : 3);
    }
    close(done[1]);
    gate.open();
    int other = 0;
    std::string firstOther;
    bool deleting = true;
    while (deleting) {
        pollfd pf{done[0], POLLIN, 0};
        deleting = poll(&pf, 1, 0) == 0;
        uint32_t n = MsgGetNumMsg(a);
        for (uint32_t i = 1; i <= n; i++) {
            ReadBack r = ReadMsg(a, i);
            if (!r.ok) {
                if (MsgLastError() != MERR_NOENT && other++ == 0)
                    firstOther = MsgErrorText();
                continue;
            }
            int proc = 0, k = 0;
            ASSERT_EQ(sscanf(r.h.subj, "p%d m%d", &proc, &k), 2);
            ASSERT_EQ(r.text, Body(proc, k)) << "message " << i;
        }
    }
    EXPECT_EQ(ExitCode(pid), 0);
    EXPECT_EQ(other, 0) << firstOther;
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
}

TEST_F(Sharing, ALockHeldElsewhereFailsInBoundedTimeAndReadsGoOn)
{
    TempDir dir;
    std::string path = dir.file("locked");
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(WriteSimple(a, "1", "one"), 0);

    /* Another program holds byte 0 of the data file the classic way, as other tools lock. */
    LockHolder holder(path + ".sqd");
    ASSERT_TRUE(holder.held());

    /* The write gives up after the lock time-out instead of waiting for ever (the test ends
     * only because it does); how long it took is not checked, the machine may be busy. */
    MsgSetLockTimeout(300);
    EXPECT_EQ(WriteSimple(a, "2", "two"), -1);
    EXPECT_EQ(MsgLastError(), MERR_SHARE);
    EXPECT_NE(std::string(MsgErrorText()).find("in use by another program"), std::string::npos)
        << MsgErrorText();
    EXPECT_EQ(MsgKillMsg(a, 1), -1);
    EXPECT_EQ(MsgLastError(), MERR_SHARE);
    EXPECT_EQ(ReadMsg(a, 1).text, "one"); /* readers take no lock */
    EXPECT_EQ(a->num_msg, 1u);

    holder.release();
    EXPECT_EQ(WriteSimple(a, "2", "two"), 0) << MsgErrorText();
    MsgSetLockTimeout(5000);
    EXPECT_EQ(a->num_msg, 2u);
    MsgCloseArea(a);
}

TEST_F(Sharing, EveryCallSeesWhatAnotherHandleChanged)
{
    TempDir dir;
    std::string path = dir.file("two");
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    HAREA b = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_TRUE(a && b);
    for (int i = 1; i <= 4; i++)
        ASSERT_EQ(WriteSimple(a, std::to_string(i), "text " + std::to_string(i)), 0);
    EXPECT_EQ(b->num_msg, 0u); /* not looked at since */
    EXPECT_EQ(MsgMsgnToUid(b, 1), 1u);
    EXPECT_EQ(b->num_msg, 4u);
    EXPECT_EQ(b->high_msg, 4u);
    EXPECT_EQ(MsgUidToMsgn(b, 3, UID_EXACT), 3u); /* b now holds the index's uids */

    /* b holds message 3 open; a deletes message 1 (numbers move) and then message 3's own. */
    HMSG m = MsgOpenMsg(b, MOPEN_RW, 3);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(MsgKillMsg(a, 1), 0);
    EXPECT_EQ(MsgUidToMsgn(b, 3, UID_EXACT), 2u) << "the uids held are read again";
    EXPECT_EQ(MsgUidToMsgn(b, 1, UID_EXACT), 0u);
    EXPECT_EQ(MsgMsgnToUid(b, 1), 2u);
    EXPECT_EQ(MsgGetNumMsg(b), 3u);
    MsgHeader h;
    ASSERT_EQ(MsgReadMsg(m, &h, 0, 0, nullptr, 0, nullptr), 0) << MsgErrorText();
    EXPECT_STREQ(h.subj, "3");
    h.attr |= MSGREAD;
    ASSERT_EQ(MsgWriteMsg(m, 0, &h, nullptr, 0, 0, 0, nullptr), 0) << MsgErrorText();
    ReadBack r = ReadMsg(a, 2); /* message uid 3 is number 2 now */
    EXPECT_STREQ(r.h.subj, "3");
    EXPECT_EQ(r.h.attr & MSGREAD, MSGREAD);

    ASSERT_EQ(MsgKillMsg(a, 2), 0);
    EXPECT_EQ(MsgReadMsg(m, &h, 0, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(MsgWriteMsg(m, 0, &h, nullptr, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(MsgLastError(), MERR_NOENT);
    EXPECT_EQ(MsgCloseMsg(m), 0);
    /* Its frame is freed (and the room may be taken by the next message): reads now fail. */
    HMSG m4 = MsgOpenMsg(b, MOPEN_READ, 2);
    ASSERT_NE(m4, nullptr);
    ASSERT_EQ(MsgKillMsg(a, 2), 0);
    ASSERT_EQ(WriteSimple(a, "5", "text 5"), 0);
    EXPECT_EQ(MsgUidToMsgn(b, 5, UID_EXACT), 2u) << "a new message is found at once";
    EXPECT_EQ(MsgReadMsg(m4, &h, 0, 0, nullptr, 0, nullptr), -1) << "reads someone else's frame";
    MsgCloseMsg(m4);
    EXPECT_EQ(MsgCheckArea(b), 0) << MsgErrorText();
    MsgCloseArea(a);
    MsgCloseArea(b);
}

/* A program that only reads follows a pack at its next look: the new files, and what is
 * written into them, not the old files the pack let go. An area whose files are removed is
 * gone for a writer: nothing is written into files no name reaches. */
TEST_F(Sharing, AReaderFollowsAPackAndAWriterSeesARemovedArea)
{
    TempDir dir;
    std::string path = dir.file("packed"), out;
    HAREA reader = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(reader, nullptr);
    for (int i = 1; i <= 3; i++)
        ASSERT_EQ(WriteSimple(reader, std::to_string(i), "text " + std::to_string(i)), 0);
    ASSERT_EQ(MsgKillMsg(reader, 1), 0);
    EXPECT_EQ(MsgGetNumMsg(reader), 2u);
    ASSERT_EQ(RunSqfix("pack", path, &out), 0) << out;
    HAREA writer = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(WriteSimple(writer, "4", "text 4"), 0);
    EXPECT_EQ(MsgGetNumMsg(reader), 3u) << "the reader still looks at the old files";
    EXPECT_EQ(ReadMsg(reader, 3).text, "text 4");
    EXPECT_EQ(MsgUidToMsgn(reader, 4, UID_EXACT), 3u);

    unlink((path + ".sqd").c_str());
    unlink((path + ".sqi").c_str());
    EXPECT_EQ(WriteSimple(writer, "5", "text 5"), -1);
    EXPECT_EQ(MsgLastError(), MERR_NOENT);
    EXPECT_NE(std::string(MsgErrorText()).find("gone"), std::string::npos) << MsgErrorText();
    MsgCloseArea(writer);
    MsgCloseArea(reader);
}
