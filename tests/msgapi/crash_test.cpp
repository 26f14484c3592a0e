/* Crashes at every moment of a change. Each change is run once to count its writes and
 * flushes; then, for every k, a child process makes the change on a fresh copy of the base
 * and dies just before its k-th write or flush (as if the program or the machine had stopped
 * there), once keeping every write made so far and then once for each mix of the writes not
 * yet flushed being lost, as a stopped machine may lose them. The base left behind must open,
 * hold exactly the messages of the state before or after the change (or of a step of it),
 * every one of them readable, keep the message chain whole for tools that follow it, and
 * take new messages and deletions. */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_io.h"
#include "msgtest.h"

namespace fs = std::filesystem;

namespace {

/* What a base holds: uid -> subject and text. */
using State = std::map<uint32_t, std::pair<std::string, std::string>>;

std::string Body(int i)
{
    return "body " + std::to_string(i) + "\r" + std::string((size_t)(40 * i), 'x') + "\r";
}

struct Scenario {
    const char* name;
    std::function<int(const std::string& path, HAREA a)> change;
    std::vector<State> states; /* allowed outcomes, before first, after last */
    bool deletes = false;      /* an interrupted delete may leave a blank last record */
};

/* Reads everything; false when a message other than a trailing blank one does not read. */
bool Snapshot(HAREA a, bool blank_ok, State* out, std::string* why)
{
    out->clear();
    uint32_t n = a->num_msg;
    for (uint32_t i = 1; i <= n; i++) {
        ReadBack r = ReadMsg(a, i);
        if (!r.ok) {
            if (blank_ok && i == n && MsgMsgnToUid(a, i) == 0)
                continue;
            *why = "message " + std::to_string(i) + ": " + MsgErrorText();
            return false;
        }
        (*out)[MsgMsgnToUid(a, i)] = {r.h.subj, r.text};
    }
    return true;
}

/* What other tools rely on besides the index: walking the message chain forward from the
 * header's first frame passes message frames only and reaches every message of the index in
 * order (an index is rebuilt that way), and the header's last frame is on that walk at or
 * after the last message (a tool links its new message there). "" or the fault found. */
std::string ChainFault(const std::string& sqd, const std::string& sqi)
{
    if (sqd.size() < SQ_BASE_LEN)
        return "no header";
    uint32_t count = Field(sqd, 0, SQB_NUM_MSG), last = Field(sqd, 0, SQB_LAST_FRAME);
    std::vector<uint32_t> walk;
    for (uint32_t at = Field(sqd, 0, SQB_BEGIN_FRAME); at != 0; at = Field(sqd, at, SQF_NEXT)) {
        if (walk.size() > 100 || (uint64_t)at + SQ_FRAME_LEN > sqd.size())
            return "the message chain leaves the file or loops";
        if (Field(sqd, at, SQF_ID) != SQ_FRAME_ID || Field(sqd, at, SQF_TYPE) != SQ_FRAME_NORMAL)
            return "the message chain passes frame " + std::to_string(at) + ", not a message";
        walk.push_back(at);
    }
    size_t pos = 0, last_msg = 0;
    for (uint32_t i = 0; i < count && (i + 1) * SQ_IDX_LEN <= sqi.size(); i++) {
        uint32_t ofs = Field(sqi, i * SQ_IDX_LEN, SQI_OFS);
        if (ofs == 0)
            continue;
        while (pos < walk.size() && walk[pos] != ofs)
            pos++;
        if (pos == walk.size())
            return "message " + std::to_string(i + 1) + " is not reached by the message chain";
        last_msg = pos++;
    }
    if (count > 0) {
        auto at = std::find(walk.begin() + (long)last_msg, walk.end(), last);
        if (at == walk.end())
            return "the header's last frame " + std::to_string(last) +
                   " is not on the chain at or after the last message";
    }
    return "";
}

/* A reply slot naming a message that is not an answer to the one holding the slot (a uid
 * that was linked before its message was committed, and then given to another message). A
 * slot naming a uid no message has is allowed: the answer was deleted. "" or the fault. */
std::string ReplyFault(HAREA a)
{
    for (uint32_t n = 1; n <= MsgGetNumMsg(a); n++) {
        ReadBack r = ReadMsg(a, n);
        for (uint32_t u : r.h.replies) {
            uint32_t m = u ? MsgUidToMsgn(a, u, UID_EXACT) : 0;
            if (m && ReadMsg(a, m).h.replyto != MsgMsgnToUid(a, n))
                return "message " + std::to_string(n) + " names uid " + std::to_string(u) +
                       " as its reply, which answers another";
        }
    }
    return "";
}

/* Runs `crash` in a child process (which must end as a crash does, exit 77); its exit code. */
int InChild(const std::function<void()>& crash)
{
    pid_t pid = fork();
    if (pid == 0) {
        crash();
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

class Crash : public MsgApiTest {
protected:
    TempDir dir;
    State before;

    /* The base every change starts from: uids 1, 2, 4, 5, 6 (3 deleted, its frame free);
     * 6 answers 2. */
    void SetUp() override
    {
        MsgApiTest::SetUp();
        crash_Install();
        HAREA a = MsgOpenArea(dir.file("t").c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr);
        for (int i = 1; i <= 5; i++)
            ASSERT_EQ(WriteSimple(a, "s" + std::to_string(i), Body(i)), 0);
        ASSERT_EQ(Reply(a, 2, "s6", Body(6)), 0);
        ASSERT_EQ(MsgKillMsg(a, 3), 0);
        std::string why;
        ASSERT_TRUE(Snapshot(a, false, &before, &why));
        MsgCloseArea(a);
    }
    void TearDown() override
    {
        crash_Uninstall();
        MsgApiTest::TearDown();
    }

    static int Reply(HAREA a, uint32_t to, const std::string& subj, const std::string& text)
    {
        MsgHeader h = MakeHeader("Sysop", "All", subj.c_str());
        h.replyto = to;
        MsgStored st;
        return MsgStoreMsg(a, &h, text.data(), (uint32_t)text.size(), 0, nullptr, &st);
    }

    std::string Copy(const std::string& name)
    {
        for (const char* ext : {".sqd", ".sqi"})
            fs::copy_file(dir.file(std::string("t") + ext), dir.file(name + ext));
        return dir.file(name);
    }

    static int Run(const Scenario& s, const std::string& path)
    {
        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        if (!a)
            return -1;
        int rc = s.change(path, a);
        MsgCloseArea(a);
        return rc;
    }

    void CheckAfterCrash(const Scenario& s, const std::string& path, int k, uint32_t lost)
    {
        SCOPED_TRACE(std::string(s.name) + ", crash before event " + std::to_string(k) +
                     ", unflushed writes lost: mask " + std::to_string(lost));
        std::string file = fs::path(path).filename().string();
        std::string sqd = dir.read(file + ".sqd"), sqi = dir.read(file + ".sqi");
        std::string fault = ChainFault(sqd, sqi);
        if (!fault.empty()) {
            /* Only a committed message whose forward link did not reach the disk, with the
             * write's mark still past the count: the first program to open the area relinks. */
            uint32_t count = Field(sqd, 0, SQB_NUM_MSG);
            EXPECT_EQ(fault, "message " + std::to_string(count) + " is not reached by the message chain");
            EXPECT_GE(sqi.size(), (count + 1) * SQ_IDX_LEN) << "no mark is left to mend it";
        }
        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << MsgErrorText();
        EXPECT_EQ(ChainFault(dir.read(file + ".sqd"), dir.read(file + ".sqi")), "") << "after the open";
        State now;
        std::string why;
        ASSERT_TRUE(Snapshot(a, s.deletes, &now, &why)) << why;
        bool known = false;
        for (const State& st : s.states)
            known = known || st == now;
        EXPECT_TRUE(known) << "the base holds " << now.size() << " messages in no expected state";

        /* It goes on working: a new message, every message readable, everything deletable. */
        ASSERT_EQ(SquishSetMaxMsg(a, 0, 0, 0), 0) << MsgErrorText();
        ASSERT_EQ(WriteSimple(a, "later", "later\r"), 0) << MsgErrorText();
        State later;
        ASSERT_TRUE(Snapshot(a, false, &later, &why)) << why;
        EXPECT_EQ(later.size(), now.size() + 1);
        EXPECT_EQ(ReplyFault(a), "");
        /* One write and one delete on: index, chains and every frame agree again. */
        ASSERT_EQ(MsgKillMsg(a, 2), 0) << MsgErrorText();
        EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
        EXPECT_EQ(FrameAccount(dir.read(file + ".sqd"), dir.read(file + ".sqi")), "");
        while (a->num_msg > 0)
            ASSERT_EQ(MsgKillMsg(a, 1), 0) << MsgErrorText();
        ASSERT_EQ(WriteSimple(a, "last", "last\r"), 0) << MsgErrorText();
        EXPECT_EQ(ReadMsg(a, 1).text, "last\r");
        MsgCloseArea(a);
    }

    void CrashEverywhere(const Scenario& s)
    {
        crash_Events = 0;
        ASSERT_EQ(Run(s, Copy(std::string(s.name) + "-whole")), 0) << MsgErrorText();
        unsigned runs = 0;
        unsigned writes = crash_Events;
        ASSERT_GT(writes, 0u);
        std::string whole = std::string(s.name) + "-whole";
        EXPECT_EQ(ChainFault(dir.read(whole + ".sqd"), dir.read(whole + ".sqi")), "");
        for (unsigned k = 0; k < writes; k++) {
            for (uint32_t lost = 0;; lost++) {
                std::string path = Copy(std::string(s.name) + "-" + std::to_string(k) + "-" +
                                        std::to_string(lost));
                pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
                    crash_Countdown = (int)k;
                    crash_Lose = lost;
                    s.change(path, a);
                    _exit(0); /* should not get here: the change has more events */
                }
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                ASSERT_TRUE(WIFEXITED(status));
                if (lost > 0 && WEXITSTATUS(status) == 78)
                    break; /* every mix of the pending writes has been tried */
                ASSERT_EQ(WEXITSTATUS(status), 77) << "the change ran to its end before event " << k;
                CheckAfterCrash(s, path, (int)k, lost);
                runs++;
                ASSERT_LT(lost, 1u << 12) << "too many writes left unflushed";
            }
        }
        printf("crash sweep %s: %u write and flush positions, %u crashed runs\n", s.name, writes, runs);
    }

    State Without(State st, std::initializer_list<uint32_t> uids)
    {
        for (uint32_t u : uids)
            st.erase(u);
        return st;
    }
    State With(State st, uint32_t uid, const std::string& subj, const std::string& text)
    {
        st[uid] = {subj, text};
        return st;
    }
};

TEST_F(Crash, NewMessageAtTheEnd)
{
    std::string big(2000, 'B');
    CrashEverywhere({"append", [&](const std::string&, HAREA a) { return WriteSimple(a, "new", big); },
                     {before, With(before, 7, "new", big)}});
}

TEST_F(Crash, NewMessageIntoAFreedFrame)
{
    CrashEverywhere({"reuse", [](const std::string&, HAREA a) { return WriteSimple(a, "new", "small\r"); },
                     {before, With(before, 7, "new", "small\r")}});
}

TEST_F(Crash, AReplyAndItsLink)
{
    CrashEverywhere({"reply", [](const std::string&, HAREA a) { return Reply(a, 4, "new", "answer\r"); },
                     {before, With(before, 7, "new", "answer\r")}});
}

TEST_F(Crash, DeletingByUidTakesTheLinkOut)
{
    CrashEverywhere({"kill-uid", [](const std::string&, HAREA a) { return MsgKillUid(a, 6); },
                     {before, Without(before, {6})}, true});
}

TEST_F(Crash, DeletingFirstMiddleAndLast)
{
    for (uint32_t n : {1u, 2u, 5u}) {
        uint32_t uid = n == 1 ? 1 : n == 2 ? 2 : 6;
        CrashEverywhere({n == 1 ? "kill-first" : n == 2 ? "kill-middle" : "kill-last",
                         [n](const std::string&, HAREA a) { return MsgKillMsg(a, n); },
                         {before, Without(before, {uid})}, true});
    }
}

TEST_F(Crash, HeaderRewrite)
{
    CrashEverywhere({"rewrite",
                     [](const std::string&, HAREA a) {
                         HMSG m = MsgOpenMsg(a, MOPEN_RW, 2);
                         MsgHeader h;
                         if (!m || MsgReadMsg(m, &h, 0, 0, nullptr, 0, nullptr) < 0)
                             return -1;
                         h.attr |= MSGREAD;
                         h.replies[0] = 6;
                         int rc = MsgWriteMsg(m, 0, &h, nullptr, 0, 0, 0, nullptr);
                         return MsgCloseMsg(m) == 0 ? rc : -1;
                     },
                     {before}});
}

TEST_F(Crash, LimitPurgesThenAdds)
{
    CrashEverywhere({"limit",
                     [](const std::string&, HAREA a) {
                         if (SquishSetMaxMsg(a, 4, 1, 0) != 0)
                             return -1;
                         return WriteSimple(a, "new", "limited\r");
                     },
                     {before, Without(before, {2}), Without(before, {2, 4}),
                      With(Without(before, {2, 4}), 7, "new", "limited\r")},
                     true});
}

TEST_F(Crash, CreatingAnArea)
{
    unsigned writes = 0;
    {
        crash_Events = 0;
        HAREA a = MsgOpenArea(dir.file("fresh-whole").c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr);
        writes = crash_Events;
        MsgCloseArea(a);
    }
    ASSERT_GT(writes, 0u);
    for (unsigned k = 0; k < writes; k++) {
        std::string path = dir.file("fresh-" + std::to_string(k));
        pid_t pid = fork();
        if (pid == 0) {
            crash_Countdown = (int)k;
            MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_EQ(WEXITSTATUS(status), 77);
        /* Not there yet, and made whole by the next opening. */
        EXPECT_EQ(MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH), nullptr);
        EXPECT_EQ(MsgLastError(), MERR_NOENT);
        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << MsgErrorText();
        EXPECT_EQ(WriteSimple(a, "1", "one"), 0);
        EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
        MsgCloseArea(a);
    }
}

/* A delete of a middle message stopped at each of its writes, then five new messages and a
 * delete of the last: the deleted frame must not stay on the message chain (where a tool
 * rebuilding the index from the chain would bring the message back), nor on no chain. */
TEST_F(Crash, AnInterruptedDeleteIsFinishedByTheNextChanges)
{
    TempDir small;
    auto fresh = [&](const std::string& name) {
        std::string path = small.file(name);
        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        for (int i = 1; i <= 3; i++)
            EXPECT_EQ(WriteSimple(a, "s" + std::to_string(i), Body(i)), 0);
        MsgCloseArea(a);
        return path;
    };
    crash_Events = 0;
    {
        HAREA a = MsgOpenArea(fresh("whole").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        unsigned from = crash_Events;
        ASSERT_EQ(MsgKillMsg(a, 2), 0);
        crash_Events -= from;
        MsgCloseArea(a);
    }
    unsigned writes = crash_Events;
    for (unsigned k = 0; k < writes; k++) {
        SCOPED_TRACE("stopped before event " + std::to_string(k));
        std::string path = fresh("k" + std::to_string(k));
        ASSERT_EQ(InChild([&] {
                      HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
                      crash_Countdown = (int)k;
                      MsgKillMsg(a, 2);
                  }),
                  77);
        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << MsgErrorText();
        for (int i = 0; i < 5; i++)
            ASSERT_EQ(WriteSimple(a, "n" + std::to_string(i), "new\r"), 0) << MsgErrorText();
        ASSERT_EQ(MsgKillMsg(a, MsgGetNumMsg(a)), 0) << MsgErrorText();
        EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
        std::string name = fs::path(path).filename().string();
        EXPECT_EQ(FrameAccount(small.read(name + ".sqd"), small.read(name + ".sqi")), "");
        EXPECT_EQ(ReadMsg(a, 1).h.subj, std::string("s1"));
        MsgCloseArea(a);
    }
}

/* A SIGKILL cuts the one large write that moves the index records up short at a page
 * boundary: at the cut, one record is half old and half new and a message is listed under two
 * numbers. The next open mends the index and finishes the delete: every uid once, the
 * deleted one gone, chains whole; deleting any number then deletes that message. */
TEST_F(Crash, AnIndexMoveCutShortIsMendedOnOpen)
{
    TempDir big;
    std::string base = big.file("base");
    {
        HAREA a = MsgOpenArea(base.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr);
        for (int i = 1; i <= 1000; i++)
            ASSERT_EQ(WriteSimple(a, "s" + std::to_string(i), "t\r"), 0);
        MsgCloseArea(a);
    }
    const uint32_t victim = 10;
    for (uint32_t page : {4096u, 8192u}) { /* the cut falls 4 and 8 bytes into a record */
        SCOPED_TRACE("cut at file offset " + std::to_string(page));
        std::string path = big.file("cut" + std::to_string(page));
        for (const char* ext : {".sqd", ".sqi"})
            fs::copy_file(base + ext, path + ext);
        ASSERT_EQ(InChild([&] {
                      HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
                      crash_Cut = page - (victim - 1) * SQ_IDX_LEN;
                      MsgKillMsg(a, victim);
                  }),
                  77);
        std::string sqi = big.read("cut" + std::to_string(page) + ".sqi");
        bool twice = false;
        for (size_t at = SQ_IDX_LEN; at + SQ_IDX_LEN <= 1000 * SQ_IDX_LEN; at += SQ_IDX_LEN)
            twice = twice || Field(sqi, at, SQI_UID) == Field(sqi, at - SQ_IDX_LEN, SQI_UID);
        ASSERT_TRUE(twice) << "the cut left no uid twice";

        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << MsgErrorText();
        ASSERT_EQ(MsgGetNumMsg(a), 999u);
        for (uint32_t n = 1; n <= 999; n++)
            ASSERT_EQ(MsgMsgnToUid(a, n), n < victim ? n : n + 1) << "message " << n;
        EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
        std::string name = "cut" + std::to_string(page);
        EXPECT_EQ(FrameAccount(big.read(name + ".sqd"), big.read(name + ".sqi")), "");
        uint32_t n = page / SQ_IDX_LEN;
        uint32_t uid = MsgMsgnToUid(a, n);
        ASSERT_EQ(MsgKillMsg(a, n), 0) << MsgErrorText();
        EXPECT_EQ(MsgUidToMsgn(a, uid, UID_EXACT), 0u) << "a delete reported done left the message";
        EXPECT_EQ(MsgGetNumMsg(a), 998u);
        MsgCloseArea(a);
    }
}

/* A batch of three new messages, one of them answering a stored message: the base holds all
 * three or none, whatever moment the crash came at. */
TEST_F(Crash, BatchOfNewMessages)
{
    std::string big(3000, 'B');
    CrashEverywhere({"batch",
                     [&](const std::string&, HAREA a) {
                         HBATCH b = MsgBeginBatch(a);
                         if (!b)
                             return -1;
                         MsgHeader h = MakeHeader("Sysop", "All", "b1");
                         uint32_t uid = 0;
                         MsgBatchAdd(b, &h, "one\r", 4, "\1MSGID: 2:1/1 1", 15, &uid);
                         h = MakeHeader("Sysop", "All", "b2");
                         h.replyto = 2;
                         MsgBatchAdd(b, &h, big.data(), (uint32_t)big.size(), nullptr, 0, &uid);
                         MsgBatchReply(b, 2, uid);
                         h = MakeHeader("Sysop", "All", "b3");
                         MsgBatchAdd(b, &h, "three\r", 6, nullptr, 0, nullptr);
                         return MsgCommitBatch(b);
                     },
                     {before, With(With(With(before, 7, "b1", "one\r"), 8, "b2", big), 9, "b3", "three\r")}});
}
