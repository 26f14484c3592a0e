/* msgapi internals: the calls that read, write, flush, cut and close the base's files. The
 * library makes them through this one table, which holds the system's calls, so a test can
 * put a disk of its own in their place (the crash tests stop the program at each write and
 * take back writes that were not yet flushed). Opening, creating and renaming files are
 * plain system calls. */
#pragma once

#include <cstddef>
#include <sys/types.h>

struct SqIo {
    ssize_t (*pread)(int fd, void* buf, size_t n, off_t ofs);
    ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t ofs);
    int (*fdatasync)(int fd);
    /* Both files' data flushed, the two flushes under way at the same time; 0 when both
     * succeeded, else -1 with errno of a failed one. */
    int (*fdatasync2)(int fd_a, int fd_b);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t len);
    int (*close)(int fd);
};

/* The calls in use; the system's (sq_SystemIo) unless a test has put others in. */
extern SqIo sq_Io;
extern const SqIo sq_SystemIo;
