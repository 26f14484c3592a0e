/* The safe file rewrite (see rewrite.h).
 *
 * Order: the complete new file is on disk (fflush, fsync, fclose all checked) before the old
 * one is touched; the backup is a hard link to the old file, made before the rename, so that
 * <path> always names either the old or the new complete file. The whole sequence runs under
 * a lock on the folder, so concurrent writers never share <path>.new. */
#include "platform/rewrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

/* The backup: <bak> becomes a second name of the current <path>. A missing <path> (a first
 * save) needs none. */
static bool plt_LinkBackup(const std::string& path, const std::string& bak)
{
    if (access(path.c_str(), F_OK) != 0)
        return errno == ENOENT;
    if (unlink(bak.c_str()) != 0 && errno != ENOENT)
        return false;
    return link(path.c_str(), bak.c_str()) == 0;
}

/* The folder a path lies in: "." for a bare name, "/" for a name in the root. */
static std::string plt_FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

/* The lock makes <path>.new the private file of one writer, held until the rename is done:
 * two processes saving one record (or two records of one folder) take turns, so each renames
 * its own complete file and the last save wins. Readers need no lock: they see the old or
 * the new file. */
int PLT_LockFolder(const char* dir)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
    }
    return fd;
}

void PLT_UnlockFolder(int lock)
{
    int err = errno;
    close(lock);
    errno = err;
}

int PLT_RewriteFile(const char* path, bool keepBak, const std::function<bool(FILE*)>& write)
{
    int lock = PLT_LockFolder(plt_FolderOf(path).c_str());
    if (lock < 0)
        return PLT_REWRITE_OPEN;
    int rc = PLT_RewriteFileLocked(path, keepBak, write);
    PLT_UnlockFolder(lock);
    return rc;
}

int PLT_RewriteFileLocked(const char* path, bool keepBak, const std::function<bool(FILE*)>& write)
{
    std::string target = path;
    std::string newPath = target + ".new";
    FILE* f = fopen(newPath.c_str(), "wb");
    if (!f)
        return PLT_REWRITE_OPEN;
    bool ok = write(f);
    /* Buffered bytes meet a full disk only at the flush: that, too, is a failed write. */
    if (ok && (fflush(f) != 0 || ferror(f) || fsync(fileno(f)) != 0))
        ok = false;
    int err = errno;
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && keepBak && !plt_LinkBackup(target, target + ".bak")) {
        ok = false;
        err = errno;
    }
    if (ok && rename(newPath.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        remove(newPath.c_str());
        errno = err;
        return PLT_REWRITE_WRITE;
    }
    return PLT_REWRITE_OK;
}
