/* The crash tests' stand-in for a crash (see crash_io.h). Writes since a file's last flush
 * are remembered with the bytes they replaced, so that a crash can go back to the flushed
 * state and forward again without the writes it loses. A flush, or closing the file, ends
 * what a crash can take back. */
#include "crash_io.h"

#include <algorithm>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "msgapi/sq_io.h"

int crash_Countdown = -1;
uint32_t crash_Lose = 0;
size_t crash_Cut = 0;
unsigned crash_Events = 0;

namespace {

struct Pending {
    int fd;
    uint64_t ofs, old_size;
    std::string old, data;
};
std::vector<Pending> pending;

void CrashPoint()
{
    crash_Events++;
    if (crash_Countdown < 0 || crash_Countdown-- != 0)
        return;
    if (pending.size() < 32 && (crash_Lose >> pending.size()) != 0)
        _exit(78);
    /* Back to the last flushed state, then forward again without the lost writes. */
    for (size_t i = pending.size(); i-- > 0;) {
        const Pending& w = pending[i];
        (void)!pwrite(w.fd, w.old.data(), w.old.size(), (off_t)w.ofs);
        (void)!ftruncate(w.fd, (off_t)w.old_size);
    }
    for (size_t i = 0; i < pending.size(); i++) {
        const Pending& w = pending[i];
        if (i >= 32 || !(crash_Lose & (1u << i)))
            (void)!pwrite(w.fd, w.data.data(), w.data.size(), (off_t)w.ofs);
    }
    _exit(77);
}

void Remember(int fd, const void* buf, size_t n, uint64_t ofs)
{
    if (crash_Countdown < 0)
        return;
    struct stat st;
    uint64_t size = fstat(fd, &st) == 0 ? (uint64_t)st.st_size : 0;
    Pending w{fd, ofs, size, std::string(ofs < size ? (size_t)std::min<uint64_t>(n, size - ofs) : 0, '\0'),
              std::string((const char*)buf, n)};
    (void)!pread(fd, w.old.data(), w.old.size(), (off_t)ofs);
    pending.push_back(std::move(w));
}

void Flushed(int fd)
{
    pending.erase(std::remove_if(pending.begin(), pending.end(), [fd](const Pending& w) { return w.fd == fd; }),
                  pending.end());
}

ssize_t CrashPWrite(int fd, const void* buf, size_t n, off_t ofs)
{
    if (crash_Cut > 0 && n > crash_Cut) {
        (void)!pwrite(fd, buf, crash_Cut, ofs);
        _exit(77);
    }
    CrashPoint();
    Remember(fd, buf, n, (uint64_t)ofs);
    return sq_SystemIo.pwrite(fd, buf, n, ofs);
}

int CrashFdatasync(int fd)
{
    CrashPoint();
    int rc = sq_SystemIo.fdatasync(fd);
    if (rc == 0)
        Flushed(fd);
    return rc;
}

/* The two flushes are one event: a crash before it may lose the pending writes of both files
 * in any mix, which covers either flush ending first. */
int CrashFdatasync2(int fd_a, int fd_b)
{
    CrashPoint();
    int rc = sq_SystemIo.fdatasync2(fd_a, fd_b);
    if (rc == 0) {
        Flushed(fd_a);
        Flushed(fd_b);
    }
    return rc;
}

int CrashFsync(int fd)
{
    int rc = sq_SystemIo.fsync(fd);
    Flushed(fd);
    return rc;
}

int CrashClose(int fd)
{
    Flushed(fd);
    return sq_SystemIo.close(fd);
}

}  // namespace

void crash_Install()
{
    sq_Io = sq_SystemIo;
    sq_Io.pwrite = CrashPWrite;
    sq_Io.fdatasync = CrashFdatasync;
    sq_Io.fdatasync2 = CrashFdatasync2;
    sq_Io.fsync = CrashFsync;
    sq_Io.close = CrashClose;
}

void crash_Uninstall()
{
    sq_Io = sq_SystemIo;
}
