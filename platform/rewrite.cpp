/* The safe file rewrite (see rewrite.h).
 *
 * Order: the complete new file is on disk (fflush, fsync, fclose all checked) before the old
 * one is touched; the backup is a hard link to the old file, made before the rename, so that
 * <path> always names either the old or the new complete file. */
#include "platform/rewrite.h"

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

int PLT_RewriteFile(const char* path, bool keepBak, const std::function<bool(FILE*)>& write)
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
