/* Rewriting a file safely: the new content goes to <path>.new, is flushed, synced and closed,
 * and only then renamed over <path> in one step. A failure at any point removes <path>.new
 * and leaves <path> as it was, so no moment is without a complete file and nothing is left
 * behind. Writers of one folder take turns (a lock on the folder), so two processes saving
 * the same file never mix their bytes: the last complete save wins. The caller reports the failure in its own words with the system's error (errno,
 * strerror) the helper leaves. */
#pragma once

#include <cstdio>
#include <functional>

enum {
    PLT_REWRITE_OK = 0,
    PLT_REWRITE_OPEN = -1,  /* <path>.new could not be created */
    PLT_REWRITE_WRITE = -2, /* writing, flush, sync, close, the backup or the rename failed */
};

/* Writes a new <path> through write(f), which gives false (errno set) when a write failed.
 * With keepBak the file it replaces stays as <path>.bak (an older .bak goes; <path> itself is
 * never missing: the backup is a second name of the old file). Result PLT_REWRITE_OK, or the
 * step that failed with errno set. */
int PLT_RewriteFile(const char* path, bool keepBak, const std::function<bool(FILE*)>& write);

/* The lock on a folder that every rewrite of a file in it takes (an exclusive flock on the
 * folder itself), for a caller that has more to do under it than one rewrite. Result: the
 * lock's descriptor, or -1 with errno set. Waits while another process holds it. */
int PLT_LockFolder(const char* dir);

/* Ends a lock of PLT_LockFolder, keeping errno. */
void PLT_UnlockFolder(int lock);

/* PLT_RewriteFile for a caller that already holds the lock of the file's folder (taking it
 * again would wait for itself). */
int PLT_RewriteFileLocked(const char* path, bool keepBak, const std::function<bool(FILE*)>& write);
