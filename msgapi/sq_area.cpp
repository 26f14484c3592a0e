/* msgapi: areas. Opening and creating a base's files, reading and checking its 256-byte
 * header, the write lock that every change takes, closing, and the area limit setting.
 *
 * The lock is the one other Squish tools use: an exclusive record lock on byte 0 of the data
 * file. We take it as an open-file-description lock, which conflicts with the classic record
 * locks of other programs and with our own other handles on the same base, and is not lost
 * when some other descriptor of the file is closed. Readers take no lock, but for a shared
 * one, when it is free at once, for a last look at a base they saw changing (sq_msg.cpp),
 * and a header or file length seen while a change runs is read again. Having the lock,
 * a writer makes sure the files it holds open are still the area's: a pack replaces them,
 * and a change made to the old ones would be lost with them; an area whose files were
 * removed is gone, and nothing is written into the removed files. */
#include <cerrno>
#include <cstring>
#include <new>
#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "msgapi/sq_int.h"
#include "msgapi/sq_io.h"
#include "platform/system.h"

static unsigned sq_LockTimeoutMs = 5000;

/* ==== File I/O ==== */

/* The second flush runs in a thread of its own, started with every signal blocked so that
 * the process's signals keep going to the threads that expect them. Without a thread the
 * two run one after the other. */
struct sq_FlushJob {
    int fd, rc, err;
};

static void* sq_FlushThread(void* arg)
{
    auto* job = (sq_FlushJob*)arg;
    while ((job->rc = fdatasync(job->fd)) != 0 && errno == EINTR) {
    }
    job->err = errno;
    return nullptr;
}

static int sq_Fdatasync2(int fd_a, int fd_b)
{
    sq_FlushJob job{fd_b, 0, 0};
    sigset_t all, old;
    sigfillset(&all);
    pthread_t t;
    pthread_sigmask(SIG_BLOCK, &all, &old);
    bool started = pthread_create(&t, nullptr, sq_FlushThread, &job) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    int rc;
    while ((rc = fdatasync(fd_a)) != 0 && errno == EINTR) {
    }
    int err = errno;
    if (started)
        pthread_join(t, nullptr);
    else
        sq_FlushThread(&job);
    if (rc != 0) {
        errno = err;
        return -1;
    }
    if (job.rc != 0) {
        errno = job.err;
        return -1;
    }
    return 0;
}

const SqIo sq_SystemIo = {pread, pwrite, fdatasync, sq_Fdatasync2, fsync, ftruncate, close};
SqIo sq_Io = sq_SystemIo;

bool sq_PRead(int fd, void* buf, size_t n, uint64_t ofs)
{
    uint8_t* p = (uint8_t*)buf;
    while (n > 0) {
        ssize_t r = sq_Io.pread(fd, p, n, (off_t)ofs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (r == 0)
                errno = 0; /* end of file: a short file, not an I/O error */
            return false;
        }
        p += r;
        n -= (size_t)r;
        ofs += (uint64_t)r;
    }
    return true;
}

uint64_t sq_SyncCount = 0, sq_CommitCount = 0;

bool sq_PWrite(int fd, const void* buf, size_t n, uint64_t ofs)
{
    const uint8_t* p = (const uint8_t*)buf;
    while (n > 0) {
        ssize_t r = sq_Io.pwrite(fd, p, n, (off_t)ofs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
        ofs += (uint64_t)r;
    }
    return true;
}

bool sq_SyncBoth(SqArea* sq)
{
    if (sq_Io.fdatasync2(sq->fd_sqd, sq->fd_sqi) != 0) {
        sq_Fail(sq, MERR_NODS, "flushing to disk failed: %s", strerror(errno));
        return false;
    }
    sq_SyncCount += 2;
    return true;
}

bool sq_Sync(SqArea* sq, int fd)
{
    while (sq_Io.fdatasync(fd) != 0) {
        if (errno != EINTR) {
            sq_Fail(sq, MERR_NODS, "flushing to disk failed: %s", strerror(errno));
            return false;
        }
    }
    sq_SyncCount++;
    return true;
}

/* ==== Base header ==== */

static uint64_t sq_FileSize(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? (uint64_t)st.st_size : 0;
}

/* The checks other tools make when they open a base, and the two file sizes: a header that
 * passes them can be used without any further bound on its numbers. */
static int sq_CheckBase(SqArea* sq, const SqBase& b)
{
    if (b.len < SQ_BASE_LEN || b.len >= 1024)
        return sq_Fail(sq, MERR_BADF, "base header length %u is impossible", (unsigned)b.len);
    if (b.sz_sqhdr != SQ_FRAME_LEN)
        return sq_Fail(sq, MERR_BADF, "frame header size %u: not a version 1 Squish base",
                       (unsigned)b.sz_sqhdr);
    if (b.num_msg != b.high_msg)
        return sq_Fail(sq, MERR_BADF, "message count %u differs from highest number %u",
                       b.num_msg, b.high_msg);
    if (b.num_msg > SQ_MAX_MSGS || (uint64_t)b.num_msg > (uint64_t)b.uid + 1)
        return sq_Fail(sq, MERR_BADF, "message count %u is impossible (next uid %u)", b.num_msg,
                       b.uid);
    if (b.end_frame < b.len)
        return sq_Fail(sq, MERR_BADF, "end of frames %u lies inside the header", b.end_frame);
    const uint32_t links[] = {b.begin_frame, b.last_frame, b.free_frame, b.last_free};
    for (uint32_t l : links)
        if (l != 0 && (l < b.len || l >= b.end_frame))
            return sq_Fail(sq, MERR_BADF, "chain end %u lies outside the frames (%u..%u)", l,
                           (unsigned)b.len, b.end_frame);
    return 0;
}

/* The files must hold what the header counts. A delete cuts the index file after it lowers
 * the count, so a header read just before that and a size taken just after disagree for a
 * moment: the caller reads the header again before it believes this. */
static int sq_CheckSizes(SqArea* sq, const SqBase& b, uint64_t* dsize_, uint64_t* isize_)
{
    uint64_t dsize = *dsize_ = sq_FileSize(sq->fd_sqd);
    if (dsize < b.end_frame)
        return sq_Fail(sq, MERR_BADF, "data file is %llu bytes, its header says %u (truncated)",
                       (unsigned long long)dsize, b.end_frame);
    uint64_t isize = *isize_ = sq_FileSize(sq->fd_sqi);
    if (isize < (uint64_t)b.num_msg * SQ_IDX_LEN)
        return sq_Fail(sq, MERR_BADF, "index holds %llu records, the header counts %u",
                       (unsigned long long)(isize / SQ_IDX_LEN), b.num_msg);
    return 0;
}

/* A header that fails its checks is read again too: a reader can catch the 256 bytes half
 * written. Only a failure that repeats on the same bytes counts.
 * The same 256 bytes as last checked need no new look at the file lengths: every change
 * that shortens a file changes the header first (a delete lowers the count before it cuts
 * the index; a write moves the next uid), and files that only grew still hold what the
 * header counts. A file cut by something else is met by the short read that follows. */
int sq_ReadBase(MsgArea* area)
{
    SqArea* sq = area->sq;
    SqBase b{};
    uint64_t dsize = 0, isize = 0;
    for (int look = 0;; look++) {
        uint8_t was[SQ_BASE_LEN];
        memcpy(was, b.raw, SQ_BASE_LEN);
        if (sq->map)
            memcpy(b.raw, sq->map, SQ_BASE_LEN);
        else if (!sq_PRead(sq->fd_sqd, b.raw, SQ_BASE_LEN, 0)) {
            if (errno)
                return sq_Fail(sq, MERR_BADF, "reading the base header failed: %s", strerror(errno));
            return sq_Fail(sq, MERR_BADF, "data file is shorter than its 256-byte header");
        }
        if (sq->sized && memcmp(b.raw, sq->sized_base, SQ_BASE_LEN) == 0) {
            sq_DecodeBase(&b);
            dsize = sq->sqd_size;
            isize = sq->sqi_size;
            break;
        }
        sq_DecodeBase(&b);
        if (sq_CheckBase(sq, b) == 0 && sq_CheckSizes(sq, b, &dsize, &isize) == 0) {
            memcpy(sq->sized_base, b.raw, SQ_BASE_LEN);
            sq->sized = true;
            break;
        }
        if (look >= 8 || (look > 0 && memcmp(was, b.raw, SQ_BASE_LEN) == 0))
            return -1;
    }
    if (memcmp(b.raw, sq->base.raw, SQ_BASE_LEN) != 0)
        sq->gen++;
    sq->base = b;
    sq->sqd_size = dsize;
    sq->sqi_size = isize;
    area->num_msg = b.num_msg;
    area->high_msg = b.high_msg;
    return 0;
}

bool sq_Moving(MsgArea* area)
{
    SqArea* sq = area->sq;
    uint8_t now[SQ_BASE_LEN];
    if (sq->map)
        memcpy(now, sq->map, SQ_BASE_LEN);
    if ((!sq->map && !sq_PRead(sq->fd_sqd, now, SQ_BASE_LEN, 0)) || memcmp(now, sq->base.raw, SQ_BASE_LEN) != 0 ||
        sq_FileSize(sq->fd_sqd) != sq->sqd_size || sq_FileSize(sq->fd_sqi) != sq->sqi_size)
        return true;
    SqError kept = sq_KeepError();
    bool marked = sq_NeedsMend(sq);
    sq_PutError(kept);
    return marked;
}

int sq_WriteBase(SqArea* sq)
{
    sq_EncodeBase(&sq->base);
    if (!sq_PWrite(sq->fd_sqd, sq->base.raw, SQ_BASE_LEN, 0))
        return sq_Fail(sq, MERR_NODS, "writing the base header failed: %s", strerror(errno));
    return 0;
}

/* ==== Lock ==== */

static int sq_LockCmd(int fd, short type, bool ofd, bool wait = false)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    return fcntl(fd, ofd ? (wait ? F_OFD_SETLKW : F_OFD_SETLK) : (wait ? F_SETLKW : F_SETLK), &fl);
}

static bool sq_Ofd_B = true; /* false once the kernel has refused open-file-description locks */

int sq_CheckWritable(SqArea* sq)
{
    if (sq->read_only)
        return sq_Fail(sq, MERR_EACCES, "the base's files are read-only");
    return 0;
}

/* One try: 0 taken, 1 held by another program, -1 failure (errno kept). */
static int sq_LockOnce(SqArea* sq, short type = F_WRLCK)
{
    for (;;) {
        if (sq_LockCmd(sq->fd_sqd, type, sq_Ofd_B) == 0)
            return 0;
        if (errno == EINVAL && sq_Ofd_B) {
            sq_Ofd_B = false;
            continue;
        }
        return errno == EAGAIN || errno == EACCES || errno == EINTR ? 1 : -1;
    }
}

int sq_ShareLockOnce(SqArea* sq)
{
    return sq_LockOnce(sq, F_RDLCK) == 0 ? 0 : 1;
}

/* The wake-up of a lock wait: a one-shot timer of this thread whose signal does nothing but
 * interrupt the waiting request. Its handler is put in place once, without SA_RESTART. */
static void sq_OnLockTimer(int) {}

static int sq_LockSignal()
{
    static int sig = 0;
    if (sig == 0) {
        struct sigaction sa = {};
        sa.sa_handler = sq_OnLockTimer;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGRTMIN + MSGAPI_LOCK_SIGNAL, &sa, nullptr) != 0)
            return -1;
        sig = SIGRTMIN + MSGAPI_LOCK_SIGNAL;
    }
    sigset_t now;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &now) != 0 || sigismember(&now, sig))
        return -1; /* blocked here: it could not end the wait */
    return sig;
}

/* Waits for the lock in the kernel for at most ms: 0 taken, 1 not (yet): the time ran out or
 * another signal came, -1 failure (errno kept), -2 no timer to be had. */
static int sq_LockWait(SqArea* sq, unsigned ms)
{
    int sig = sq_LockSignal();
    if (sig < 0)
        return -2;
    struct sigevent ev = {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = sig;
    ev._sigev_un._tid = (pid_t)syscall(SYS_gettid);
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0)
        return -2;
    struct itimerspec at = {};
    at.it_value.tv_sec = ms / 1000;
    at.it_value.tv_nsec = (long)(ms % 1000) * 1000000L + 1;
    int rc = timer_settime(timer, 0, &at, nullptr) == 0 ? sq_LockCmd(sq->fd_sqd, F_WRLCK, sq_Ofd_B, true) : -1;
    int err = errno;
    timer_delete(timer); /* a signal already sent has been handled by now */
    errno = err;
    if (rc == 0)
        return 0;
    if (err == EINTR || err == EDEADLK) /* EDEADLK: two processes' classic locks cross */
        return 1;
    return -1;
}

/* The wait is a request the kernel holds until the lock is let go, so a waiter gets in as soon
 * as the holder is done instead of at its next poll (where a busy base would keep it out
 * every time). Only where no timer can end the wait does it poll, in growing steps. One
 * deadline counts from `start` for the whole change. */
static int sq_LockUntil(SqArea* sq, uint32_t start)
{
    unsigned step = 1;
    for (;;) {
        int rc = sq_LockOnce(sq);
        if (rc == 0)
            return 0;
        if (rc < 0)
            return sq_Fail(sq, MERR_SHARE, "locking the base failed: %s", strerror(errno));
        uint32_t waited = PLT_Milliseconds() - start;
        if (waited >= sq_LockTimeoutMs)
            return sq_Fail(sq, MERR_SHARE,
                           "in use by another program: the base stayed locked for %u ms",
                           sq_LockTimeoutMs);
        rc = sq_LockWait(sq, sq_LockTimeoutMs - waited);
        if (rc == 0)
            return 0;
        if (rc == -1 && errno == EINVAL && sq_Ofd_B) {
            sq_Ofd_B = false;
            continue;
        }
        if (rc == -1)
            return sq_Fail(sq, MERR_SHARE, "locking the base failed: %s", strerror(errno));
        if (rc == -2) {
            PLT_Sleep(step);
            if (step < 20)
                step *= 2;
        }
    }
}

int sq_LockFiles(SqArea* sq)
{
    return sq_LockUntil(sq, PLT_Milliseconds());
}

static int sq_OpenFiles(SqArea* sq);
static void sq_CloseFiles(SqArea* sq);

/* Whether the data file under the area's name is the one open here: 0 it is, 1 a pack put
 * new files in place (changes made through the old descriptors would be lost with the old
 * files), -1 the name is gone (the area was removed). */
static int sq_Replaced(SqArea* sq)
{
    struct stat now, open_;
    if (stat((sq->path + ".sqd").c_str(), &now) != 0)
        return errno == ENOENT || errno == ENOTDIR ? -1 : 0;
    if (fstat(sq->fd_sqd, &open_) != 0)
        return 0;
    return now.st_ino != open_.st_ino || now.st_dev != open_.st_dev ? 1 : 0;
}

int sq_Lock(MsgArea* area)
{
    SqArea* sq = area->sq;
    if (sq_CheckWritable(sq) != 0)
        return -1;
    uint32_t start = PLT_Milliseconds();
    for (int tries = 0;; tries++) {
        if (sq_LockUntil(sq, start) != 0)
            return -1;
        int replaced = sq_Replaced(sq);
        if (replaced < 0) {
            sq_Unlock(sq);
            return sq_Fail(sq, MERR_NOENT, "the area's files are gone (removed by another program)");
        }
        if (tries >= 3 || replaced == 0)
            break;
        sq_Unlock(sq);
        sq_CloseFiles(sq);
        if (sq_OpenFiles(sq) != 0)
            return sq_Fail(sq, MERR_NOENT, "the area was replaced and cannot be opened again");
    }
    if (sq_ReadBase(area) != 0) {
        sq_Unlock(sq);
        return -1;
    }
    return 0;
}

int sq_Look(MsgArea* area)
{
    SqArea* sq = area->sq;
    if (sq_ReadBase(area) != 0)
        return -1;
    uint32_t now = PLT_Milliseconds();
    if (memcmp(sq->base.raw, sq->looked, SQ_BASE_LEN) == 0 && now - sq->looked_ms < SQ_RELOOK_MS)
        return 0;
    memcpy(sq->looked, sq->base.raw, SQ_BASE_LEN);
    sq->looked_ms = now;
    if (sq_Replaced(sq) != 1)
        return 0;
    bool was_read_only = sq->read_only;
    sq_CloseFiles(sq);
    sq->read_only = was_read_only;
    sq->sized = sq->idx_valid = false;
    if (sq_OpenFiles(sq) != 0)
        return sq_Fail(sq, MERR_NOENT, "the area was replaced and cannot be opened again");
    return sq_ReadBase(area);
}

int sq_TryLock(MsgArea* area)
{
    SqArea* sq = area->sq;
    int rc = sq_LockOnce(sq);
    if (rc != 0)
        return rc;
    if (sq_ReadBase(area) != 0) {
        sq_Unlock(sq);
        return -1;
    }
    return 0;
}

void sq_Unlock(SqArea* sq)
{
    sq_LockCmd(sq->fd_sqd, F_UNLCK, sq_Ofd_B);
}

void MsgSetLockTimeout(unsigned ms)
{
    sq_LockTimeoutMs = ms;
}

/* ==== The mapped header ==== */

/* Every look starts from the base header, and a reader going through an area looks once
 * per message: reading the 256 bytes with a system call each time would cost as much as
 * reading the message. So the data file's first page is mapped (shared, read-only): it
 * shows what the file holds now, as a read would. A file cut to nothing under the mapping
 * would make touching it a SIGBUS; the library's handler puts a page of zeros in its place
 * instead (the header then reads as damaged) and hands every other SIGBUS to the handler
 * that was there before. An area that cannot be mapped reads its header with pread. */
constexpr size_t SQ_MAP_LEN = 4096;
constexpr int SQ_MAP_SLOTS = 256;
static std::atomic<uintptr_t> sq_Mapped[SQ_MAP_SLOTS];
static struct sigaction sq_OldBus;

static void sq_OnBus(int sig, siginfo_t* si, void* ctx)
{
    uintptr_t at = (uintptr_t)si->si_addr;
    for (auto& slot : sq_Mapped) {
        uintptr_t m = slot.load();
        if (m && at >= m && at < m + SQ_MAP_LEN) {
            mmap((void*)m, SQ_MAP_LEN, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            return;
        }
    }
    if (sq_OldBus.sa_flags & SA_SIGINFO)
        sq_OldBus.sa_sigaction(sig, si, ctx);
    else if (sq_OldBus.sa_handler != SIG_DFL && sq_OldBus.sa_handler != SIG_IGN)
        sq_OldBus.sa_handler(sig);
    else
        signal(SIGBUS, SIG_DFL); /* the fault comes again and ends the program as it would have */
}

static void sq_MapHeader(SqArea* sq)
{
    static bool guarded = false;
    if (!guarded) {
        struct sigaction sa = {};
        sa.sa_sigaction = sq_OnBus;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGBUS, &sa, &sq_OldBus) != 0)
            return;
        guarded = true;
    }
    struct stat st;
    if (fstat(sq->fd_sqd, &st) != 0 || st.st_size < (off_t)SQ_BASE_LEN)
        return;
    void* p = mmap(nullptr, SQ_MAP_LEN, PROT_READ, MAP_SHARED, sq->fd_sqd, 0);
    if (p == MAP_FAILED)
        return;
    for (auto& slot : sq_Mapped) {
        uintptr_t none = 0;
        if (slot.compare_exchange_strong(none, (uintptr_t)p)) {
            sq->map = (const uint8_t*)p;
            return;
        }
    }
    munmap(p, SQ_MAP_LEN); /* every slot taken: this area reads its header */
}

static void sq_UnmapHeader(SqArea* sq)
{
    if (!sq->map)
        return;
    for (auto& slot : sq_Mapped)
        if (slot.load() == (uintptr_t)sq->map)
            slot.store(0);
    munmap((void*)sq->map, SQ_MAP_LEN);
    sq->map = nullptr;
}

/* ==== Opening and creating ==== */

/* Creates the folders above the base, as other tools do when they make a base. */
static void sq_MakeFolders(const std::string& path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/') {
            std::string dir = path.substr(0, i);
            mkdir(dir.c_str(), 0777);
        }
}

void sq_SyncFolder(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        sq_Io.fsync(fd);
        sq_Io.close(fd);
    }
}

/* A new base is an empty index and a data file holding only the header. The index comes
 * first and the data file appears in one step (a finished file linked to its name), so a
 * base is never seen half made, and two programs creating it at once end up sharing one.
 * Result 0 created, 1 someone else's base is there now, -1 failure. */
static int sq_Create(SqArea* sq, bool exclusive)
{
    std::string sqd = sq->path + ".sqd", sqi = sq->path + ".sqi";
    mode_t perms = sq->echo ? 0666 : 0660;
    sq_MakeFolders(sq->path);

    int fi = open(sqi.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, perms);
    if (fi < 0)
        return sq_Fail(sq, MERR_NODS, "cannot create %s: %s", sqi.c_str(), strerror(errno));
    uint64_t isize = sq_FileSize(fi);
    sq_Io.close(fi);
    if (isize > 0) {
        if (access(sqd.c_str(), F_OK) == 0)
            return exclusive ? sq_Fail(sq, MERR_BADA, "the area exists already") : 1;
        return sq_Fail(sq, MERR_BADF, "index file without a data file");
    }

    SqBase b{};
    b.len = SQ_BASE_LEN;
    b.uid = 1;
    b.end_frame = SQ_BASE_LEN;
    b.sz_sqhdr = SQ_FRAME_LEN;
    sq_EncodeBase(&b);

    static unsigned counter = 0;
    std::string tmp = sqd + "." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perms);
    if (fd < 0)
        return sq_Fail(sq, MERR_NODS, "cannot create %s: %s", sqd.c_str(), strerror(errno));
    bool ok = sq_PWrite(fd, b.raw, SQ_BASE_LEN, 0) && sq_Io.fsync(fd) == 0;
    int err = errno;
    sq_Io.close(fd);
    if (!ok) {
        unlink(tmp.c_str());
        return sq_Fail(sq, MERR_NODS, "cannot write %s: %s", sqd.c_str(), strerror(err));
    }
    int rc = 0;
    if (link(tmp.c_str(), sqd.c_str()) != 0) {
        err = errno;
        if (err == EEXIST) {
            rc = exclusive ? sq_Fail(sq, MERR_BADA, "the area exists already") : 1;
        } else {
            /* A file system without hard links: write the file in place. */
            fd = open(sqd.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perms);
            if (fd < 0) {
                err = errno;
                rc = err == EEXIST ? (exclusive ? sq_Fail(sq, MERR_BADA, "the area exists already") : 1)
                                   : sq_Fail(sq, MERR_NODS, "cannot create %s: %s", sqd.c_str(),
                                             strerror(err));
            } else {
                ok = sq_PWrite(fd, b.raw, SQ_BASE_LEN, 0) && sq_Io.fsync(fd) == 0;
                err = errno;
                sq_Io.close(fd);
                if (!ok)
                    rc = sq_Fail(sq, MERR_NODS, "cannot write %s: %s", sqd.c_str(), strerror(err));
            }
        }
    }
    unlink(tmp.c_str());
    sq_SyncFolder(sq->path);
    return rc;
}

/* Opens both files, writable when the files allow it. Result 0, 1 when the data file is
 * missing, -1 failure. */
static int sq_OpenFiles(SqArea* sq)
{
    std::string sqd = sq->path + ".sqd", sqi = sq->path + ".sqi";
    sq->fd_sqd = open(sqd.c_str(), (sq->read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (sq->fd_sqd < 0 && !sq->read_only && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        sq->fd_sqd = open(sqd.c_str(), O_RDONLY | O_CLOEXEC);
        sq->read_only = true;
    }
    if (sq->fd_sqd < 0) {
        if (errno == ENOENT)
            return 1;
        return sq_Fail(sq, MERR_NOENT, "cannot open %s: %s", sqd.c_str(), strerror(errno));
    }
    sq->fd_sqi = open(sqi.c_str(), (sq->read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (sq->fd_sqi < 0 && !sq->read_only && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        sq->fd_sqi = open(sqi.c_str(), O_RDONLY | O_CLOEXEC);
        sq->read_only = true;
    }
    if (sq->fd_sqi < 0) {
        int err = errno;
        sq_Io.close(sq->fd_sqd);
        sq->fd_sqd = -1;
        if (err == ENOENT)
            return sq_Fail(sq, MERR_BADF, "the index file %s is missing", sqi.c_str());
        return sq_Fail(sq, MERR_NOENT, "cannot open %s: %s", sqi.c_str(), strerror(err));
    }
    sq_MapHeader(sq);
    return 0;
}

static void sq_CloseFiles(SqArea* sq)
{
    sq_UnmapHeader(sq);
    if (sq->fd_sqd >= 0)
        sq_Io.close(sq->fd_sqd);
    if (sq->fd_sqi >= 0)
        sq_Io.close(sq->fd_sqi);
    sq->fd_sqd = sq->fd_sqi = -1;
}

/* A base whose first or last counted index record is blank (no frame, uid 0) has lost its
 * index: no change of ours or of other tools leaves such a record within the count (their
 * placeholders carry the message's uid; a delete's blank record carries 0xFFFFFFFF). Its
 * count cannot be believed, so it does not open. */
static int sq_CheckIndexEnds(SqArea* sq)
{
    const SqBase& b = sq->base;
    for (uint32_t n : {1u, b.num_msg}) {
        SqIdx x;
        if (n == 0 || n > b.num_msg)
            continue;
        if (sq_ReadIdx(sq, n, &x) != 0)
            return -1;
        if (x.ofs == 0 && x.uid == 0)
            return sq_Fail(sq, MERR_BADF, "index record %u of %u is blank: the index is lost (sqfix repair)",
                           n, b.num_msg);
    }
    return 0;
}

static HAREA sq_OpenArea(const char* path, int mode, int type, bool look_only = false)
{
    if (!sq_ApiOpen()) {
        sq_Fail(nullptr, MERR_BADH, "the library is not open");
        return nullptr;
    }
    if (!path || !*path || strlen(path) > 4000) {
        sq_Fail(nullptr, MERR_BADA, "bad area path");
        return nullptr;
    }
    if ((type & ~MSGTYPE_ECHO) != MSGTYPE_SQUISH) {
        sq_Fail(nullptr, MERR_BADA, "%s: only Squish areas (type 2) are offered", path);
        return nullptr;
    }
    if (mode < MSGAREA_NORMAL || mode > MSGAREA_CRIFNEC) {
        sq_Fail(nullptr, MERR_BADA, "%s: bad open mode %d", path, mode);
        return nullptr;
    }
    auto* sq = new SqArea;
    sq->path = path;
    sq->echo = (type & MSGTYPE_ECHO) != 0;
    sq->read_only = look_only;

    int rc = mode == MSGAREA_CREATE ? 1 : sq_OpenFiles(sq);
    if (rc == 1 && mode == MSGAREA_NORMAL)
        rc = sq_Fail(sq, MERR_NOENT, "no such area");
    else if (rc == 1) {
        rc = sq_Create(sq, mode == MSGAREA_CREATE);
        if (rc >= 0) {
            rc = sq_OpenFiles(sq);
            if (rc == 1)
                rc = sq_Fail(sq, MERR_NOENT, "the area vanished while it was created");
        }
    }
    auto* area = new MsgArea{MSGAPI_AREA_ID, 0, 0, sq};
    if (rc == 0)
        rc = sq_ReadBase(area);
    /* A change stopped half way is finished now if nobody else is changing the base. */
    if (rc == 0 && !sq->read_only && sq_NeedsMend(sq) && sq_TryLock(area) == 0) {
        rc = sq_Recover(area) == 0 && sq_WriteBase(sq) == 0 && sq_Sync(sq, sq->fd_sqd) ? 0 : -1;
        sq_Unlock(sq);
    }
    if (rc == 0 && !sq_NeedsMend(sq))
        rc = sq_CheckIndexEnds(sq);
    if (rc == 0) {
        memcpy(sq->looked, sq->base.raw, SQ_BASE_LEN);
        sq->looked_ms = PLT_Milliseconds();
    }
    if (rc != 0) {
        sq_CloseFiles(sq);
        delete sq;
        delete area;
        return nullptr;
    }
    sq_RegisterArea(area);
    return area;
}

HAREA MsgOpenArea(const char* path, int mode, int type)
{
    return sq_NoThrow(nullptr, [&] { return sq_OpenArea(path, mode, type); });
}

HAREA sq_OpenToLook(const char* path)
{
    return sq_NoThrow(nullptr, [&] { return sq_OpenArea(path, MSGAREA_NORMAL, MSGTYPE_SQUISH, true); });
}

int MsgCloseArea(HAREA area)
{
    SqArea* sq = sq_CheckArea(area);
    if (!sq)
        return -1;
    for (SqMsg* m : sq->msgs) {
        m->id = 0;
        delete m;
    }
    sq->msgs.clear();
    for (SqMsg* m : sq->spare)
        delete m;
    sq->spare.clear();
    sq_CloseFiles(sq);
    sq_ForgetArea(area);
    area->id = 0;
    area->sq = nullptr;
    delete sq;
    delete area;
    return 0;
}

/* ==== Figures and limits ==== */

uint32_t MsgGetNumMsg(HAREA area)
{
    if (!sq_CheckArea(area) || sq_Look(area) != 0)
        return 0;
    return area->num_msg;
}

uint32_t MsgGetHighMsg(HAREA area)
{
    if (!sq_CheckArea(area) || sq_Look(area) != 0)
        return 0;
    return area->high_msg;
}

int SquishSetMaxMsg(HAREA area, uint32_t max_msgs, uint32_t skip_msgs, uint32_t age)
{
    SqArea* sq = sq_CheckArea(area);
    if (!sq || sq_Lock(area) != 0)
        return -1;
    SqBase& b = sq->base;
    SqBase old = b;
    if (max_msgs != 0xFFFFFFFF)
        b.max_msg = max_msgs;
    if (skip_msgs != 0xFFFFFFFF)
        b.skip_msg = skip_msgs;
    if (age != 0xFFFFFFFF)
        b.keep_days = (uint16_t)(age > 0xFFFF ? 0xFFFF : age);
    int rc = 0;
    if (b.max_msg != old.max_msg || b.skip_msg != old.skip_msg || b.keep_days != old.keep_days)
        rc = (sq_WriteBase(sq) == 0 && sq_Sync(sq, sq->fd_sqd)) ? 0 : -1;
    sq_Unlock(sq);
    return rc;
}
