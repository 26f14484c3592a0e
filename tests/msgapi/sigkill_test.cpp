/* Real kills: a child writes and deletes messages on one area and tells the parent each
 * change the library reported done; the parent kills it with SIGKILL at a random moment,
 * opens the area (which, as in every program, finishes a change the kill interrupted), runs
 * `sqfix check` (which reads only, so the files stay byte for byte as they were) and compares
 * the area with what was reported: no reported write or delete may be undone, and only the
 * one change under way may have gone either way. Then
 * the next run goes on with the same area. The area holds several pages of index records,
 * so a kill can cut the index move short.
 *
 * SQ_SIGKILL_RUNS sets the number of runs (a few by default; run by hand with 200 or more). */
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "msgtest.h"

namespace {

struct Note {
    char what;   /* 'w' about to write, 'W' written, 'k' about to delete, 'K' deleted */
    uint32_t uid; /* the deleted uid, the written one */
    uint32_t seq; /* the write's sequence number (its subject is "m<seq>") */
};

std::string Text(uint32_t seq)
{
    return "text " + std::to_string(seq) + "\r" + std::string(seq % 700, 'x') + "\r";
}

/* The child: changes until it is killed. */
[[noreturn]] void Changer(const std::string& path, int fd, uint32_t seed, uint32_t seq)
{
    MsgApiInit init{1, 0, 0};
    MsgOpenApi(&init);
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a)
        _exit(3);
    std::mt19937 rng(seed);
    auto tell = [&](Note n) {
        if (write(fd, &n, sizeof n) != (ssize_t)sizeof n)
            _exit(4);
    };
    for (;; seq++) {
        uint32_t count = MsgGetNumMsg(a);
        if (count < 400 || rng() % 2) {
            tell({'w', 0, seq});
            MsgHeader h = MakeHeader("Sysop", "All", ("m" + std::to_string(seq)).c_str());
            if (WriteMsg(a, h, Text(seq)) != 0)
                _exit(5);
            tell({'W', MsgMsgnToUid(a, MsgGetNumMsg(a)), seq});
        } else {
            uint32_t n = 1 + rng() % count;
            uint32_t uid = MsgMsgnToUid(a, n);
            tell({'k', uid, 0});
            if (MsgKillMsg(a, n) != 0)
                _exit(6);
            tell({'K', uid, 0});
        }
    }
}

}  // namespace

using SigKill = MsgApiTest;

TEST_F(SigKill, NoReportedChangeIsUndone)
{
    const char* env = getenv("SQ_SIGKILL_RUNS");
    const int runs = env ? atoi(env) : 12;
    TempDir dir;
    std::string path = dir.file("killed");
    std::map<uint32_t, uint32_t> want; /* uid -> seq of every message reported there */
    {
        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr);
        for (uint32_t seq = 1; seq <= 500; seq++) {
            MsgHeader h = MakeHeader("Sysop", "All", ("m" + std::to_string(seq)).c_str());
            ASSERT_EQ(WriteMsg(a, h, Text(seq)), 0);
            want[seq] = seq;
        }
        MsgCloseArea(a);
    }
    std::mt19937 rng(4711);
    uint32_t seq = 1000;
    unsigned writes = 0, deletes = 0, open_writes = 0, open_deletes = 0;
    for (int run = 0; run < runs; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            Changer(path, fds[1], (uint32_t)rng(), seq);
        }
        close(fds[1]);
        /* Kill after a random number of reported changes, a random moment into the next. */
        unsigned acks = 1 + rng() % 40, seen = 0, spin = rng() % 3000;
        std::vector<Note> notes;
        Note n;
        while (seen < acks && read(fds[0], &n, sizeof n) == (ssize_t)sizeof n) {
            notes.push_back(n);
            seen += n.what == 'W' || n.what == 'K';
        }
        for (unsigned i = 0; i < spin; i++)
            sched_yield();
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << WEXITSTATUS(status);
        while (read(fds[0], &n, sizeof n) == (ssize_t)sizeof n)
            notes.push_back(n);
        close(fds[0]);

        /* What must be there, and the one change that may have gone either way. */
        Note open{0, 0, 0};
        for (const Note& x : notes) {
            if (x.what == 'W')
                want[x.uid] = x.seq, writes++;
            else if (x.what == 'K')
                want.erase(x.uid), deletes++;
            open = x.what == 'w' || x.what == 'k' ? x : Note{0, 0, 0};
            if (x.what == 'w')
                seq = x.seq + 1;
        }
        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << MsgErrorText();
        std::string out, sqd = dir.read("killed.sqd"), sqi = dir.read("killed.sqi");
        ASSERT_EQ(RunSqfix("check", path, &out), 0) << out;
        ASSERT_EQ(dir.read("killed.sqd"), sqd) << "check changed the data file";
        ASSERT_EQ(dir.read("killed.sqi"), sqi) << "check changed the index";
        ASSERT_EQ(FrameAccount(sqd, sqi), "");
        std::map<uint32_t, uint32_t> have;
        for (uint32_t i = 1; i <= a->num_msg; i++) {
            ReadBack r = ReadMsg(a, i);
            ASSERT_TRUE(r.ok) << "message " << i << ": " << MsgErrorText();
            uint32_t s = (uint32_t)atoi(r.h.subj + 1);
            ASSERT_EQ(r.text, Text(s)) << "message " << i;
            have[MsgMsgnToUid(a, i)] = s;
        }
        MsgCloseArea(a);
        for (const auto& [uid, s] : want) {
            if (!(open.what == 'k' && open.uid == uid)) {
                ASSERT_TRUE(have.count(uid) && have[uid] == s)
                    << "reported message uid " << uid << " (m" << s << ") is lost";
            }
        }
        for (const auto& [uid, s] : have)
            if (!want.count(uid)) {
                ASSERT_TRUE(open.what == 'w' && s == open.seq)
                    << "message uid " << uid << " (m" << s << ") was deleted or never written";
                open_writes++;
            }
        if (open.what == 'k' && !have.count(open.uid))
            open_deletes++;
        want = have;
    }
    printf("SIGKILL runs: %d; changes reported and kept: %u writes, %u deletes; interrupted "
           "changes found done: %u writes, %u deletes\n",
           runs, writes, deletes, open_writes, open_deletes);
}
