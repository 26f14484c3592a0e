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
 * and a change made to the old ones would be lost with them. */
#include <cerrno>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msgapi/sq_int.h"
#include "msgapi/sq_io.h"
#include "platform/system.h"

static unsigned sq_LockTimeoutMs = 5000;

/* ==== File I/O ==== */

const SqIo sq_SystemIo = {pread, pwrite, fdatasync, fsync, ftruncate, close};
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
        if (!sq_PRead(sq->fd_sqd, b.raw, SQ_BASE_LEN, 0)) {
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
    if (!sq_PRead(sq->fd_sqd, now, SQ_BASE_LEN, 0) || memcmp(now, sq->base.raw, SQ_BASE_LEN) != 0 ||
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

static int sq_LockCmd(int fd, short type, bool ofd)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    return fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &fl);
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

/* Waits in growing steps up to the time-out: another writer's change takes milliseconds. */
int sq_LockFiles(SqArea* sq)
{
    uint32_t start = PLT_Milliseconds();
    unsigned step = 1;
    for (;;) {
        int rc = sq_LockOnce(sq);
        if (rc == 0)
            return 0;
        if (rc < 0)
            return sq_Fail(sq, MERR_SHARE, "locking the base failed: %s", strerror(errno));
        if (PLT_Milliseconds() - start >= sq_LockTimeoutMs)
            return sq_Fail(sq, MERR_SHARE,
                           "in use by another program: the base stayed locked for %u ms",
                           sq_LockTimeoutMs);
        PLT_Sleep(step);
        if (step < 20)
            step *= 2;
    }
}

static int sq_OpenFiles(SqArea* sq);
static void sq_CloseFiles(SqArea* sq);

/* The data file under the area's name is no longer the one open here: a pack put new files
 * in place. Changes made through the old descriptors would be lost with the old files. */
static bool sq_Replaced(SqArea* sq)
{
    struct stat now, open_;
    return stat((sq->path + ".sqd").c_str(), &now) == 0 && fstat(sq->fd_sqd, &open_) == 0 &&
           (now.st_ino != open_.st_ino || now.st_dev != open_.st_dev);
}

int sq_Lock(MsgArea* area)
{
    SqArea* sq = area->sq;
    if (sq_CheckWritable(sq) != 0)
        return -1;
    for (int tries = 0;; tries++) {
        if (sq_LockFiles(sq) != 0)
            return -1;
        if (tries >= 3 || !sq_Replaced(sq))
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
    sq->fd_sqd = open(sqd.c_str(), O_RDWR | O_CLOEXEC);
    if (sq->fd_sqd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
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
    return 0;
}

static void sq_CloseFiles(SqArea* sq)
{
    if (sq->fd_sqd >= 0)
        sq_Io.close(sq->fd_sqd);
    if (sq->fd_sqi >= 0)
        sq_Io.close(sq->fd_sqi);
    sq->fd_sqd = sq->fd_sqi = -1;
}

static HAREA sq_OpenArea(const char* path, int mode, int type)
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
    try {
        return sq_OpenArea(path, mode, type);
    } catch (const std::bad_alloc&) {
        sq_Fail(nullptr, MERR_NOMEM, "out of memory");
        return nullptr;
    }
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
    if (!sq_CheckArea(area) || sq_ReadBase(area) != 0)
        return 0;
    return area->num_msg;
}

uint32_t MsgGetHighMsg(HAREA area)
{
    if (!sq_CheckArea(area) || sq_ReadBase(area) != 0)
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
