/* The index of user names (see names.h).
 *
 * The file: a head (a mark, the stamp of the users folder it describes, the table's size),
 * then a hash table of slots (the hash of a name in upper case and where the name lies, 0 for
 * an empty slot, at most half of them used), then the names, each a length byte and its
 * bytes. A lookup reads the head, a few slots and one name: the same few reads at ten or ten
 * thousand users.
 *
 * Why it stays true. The stamp is the users folder's device, inode, modification and change
 * times, which every entry added, removed or renamed in the folder moves. Every writer that
 * knows the index changes the folder under the folder's lock (USR_ChangeFolder) and, when
 * the index was in step before its change, puts it in step after: a new name is added (the
 * index rewritten through index.new and a rename inside users/..names, which leaves the
 * users folder's times alone); a record replaced under its old name only gets the new stamp,
 * written in place. Any other change (a record copied in or deleted by hand, a program that
 * does not know the index) leaves a stamp that no longer matches, and the next lookup
 * rebuilds the index under the lock from one read of the folder. Readers take no lock: they
 * see the old or the new index, and one that finds the stamp out of step takes the lock and
 * looks again before it rebuilds, so two hosts never rebuild the same state twice. The one
 * change that can go unseen is one made by hand while an index-aware writer holds the lock,
 * or in the same clock tick as such a writer on a file system with coarse times. */
#include "users/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/rewrite.h"
#include "text/mystring.h"

static const char* const usr_IndexDir = "users/..names";
static const char* const usr_IndexPath = "users/..names/index";
static const char usr_Mark[8] = {'T', 'M', 'N', 'A', 'M', 'E', 'S', '1'};

/* ==== The file ==== */

struct UsrStamp {
    uint64_t dev, ino;
    int64_t mtime, mtimeNs, ctime, ctimeNs;
};

struct UsrHead {
    char mark[8];
    UsrStamp stamp;
    uint32_t slots; /* a power of two */
    uint32_t count; /* names */
    uint32_t size;  /* bytes of the whole file */
    uint32_t spare;
};

struct UsrSlot {
    uint32_t hash;
    uint32_t at; /* offset of the name's length byte; 0: an empty slot */
};

/* The users folder as it is now; false when there is none. */
static bool usr_Stamp(UsrStamp* s)
{
    struct stat st;
    if (stat(USR_DIR, &st) != 0)
        return false;
    *s = {(uint64_t)st.st_dev, (uint64_t)st.st_ino, (int64_t)st.st_mtim.tv_sec, (int64_t)st.st_mtim.tv_nsec,
          (int64_t)st.st_ctim.tv_sec, (int64_t)st.st_ctim.tv_nsec};
    return true;
}

static bool usr_SameStamp(const UsrStamp& a, const UsrStamp& b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

/* FNV-1a over the name in upper case. */
static uint32_t usr_Hash(const std::string& folded)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : folded)
        h = (h ^ c) * 16777619u;
    return h;
}

/* The index's bytes for these names (the first of names alike in upper case stands for all
 * of them) and stamp. */
static std::string usr_Build(const std::vector<std::string>& names, const UsrStamp& stamp)
{
    uint32_t slots = 16;
    while (slots < 2 * names.size())
        slots *= 2;
    std::vector<UsrSlot> table(slots, UsrSlot{0, 0});
    std::string text;
    std::unordered_set<std::string> seen;
    uint32_t start = (uint32_t)(sizeof(UsrHead) + slots * sizeof(UsrSlot));
    for (const std::string& name : names) {
        std::string folded = STR_FoldName(name);
        if (!seen.insert(folded).second)
            continue;
        uint32_t h = usr_Hash(folded), i = h & (slots - 1);
        while (table[i].at != 0)
            i = (i + 1) & (slots - 1);
        table[i] = {h, start + (uint32_t)text.size()};
        text += (char)name.size();
        text += name;
    }
    UsrHead head = {};
    memcpy(head.mark, usr_Mark, sizeof usr_Mark);
    head.stamp = stamp;
    head.slots = slots;
    head.count = (uint32_t)seen.size();
    head.size = start + (uint32_t)text.size();
    std::string file((const char*)&head, sizeof head);
    file.append((const char*)table.data(), slots * sizeof(UsrSlot));
    return file + text;
}

/* Exactly n bytes at offset; false for a short file or a failed read. */
static bool usr_ReadAt(int fd, void* buf, size_t n, uint32_t offset)
{
    return pread(fd, buf, n, offset) == (ssize_t)n;
}

/* A sound head: the mark, a table that fits in the file as it says. */
static bool usr_ReadHead(int fd, UsrHead* h)
{
    return usr_ReadAt(fd, h, sizeof *h, 0) && memcmp(h->mark, usr_Mark, sizeof usr_Mark) == 0 && h->slots > 0 &&
           (h->slots & (h->slots - 1)) == 0 && h->slots <= (1u << 26) && h->count <= h->slots / 2 &&
           sizeof(UsrHead) + (uint64_t)h->slots * sizeof(UsrSlot) <= h->size;
}

/* The name at offset at (a length byte and the name); false when the file is damaged. */
static bool usr_NameAt(int fd, const UsrHead& h, uint32_t at, std::string* name)
{
    unsigned char buf[256];
    if (at >= h.size)
        return false;
    size_t n = h.size - at < sizeof buf ? h.size - at : sizeof buf;
    if (!usr_ReadAt(fd, buf, n, at) || buf[0] == 0 || (size_t)buf[0] + 1 > n)
        return false;
    name->assign((const char*)buf + 1, buf[0]);
    return true;
}

/* Looks folded up in the table: 1 with *name, 0 when it is not there, -1 when the file is
 * damaged (a slot pointing outside the names, no empty slot). Slots are read eight at a time
 * along the probe. */
static int usr_Probe(int fd, const UsrHead& h, const std::string& folded, std::string* name)
{
    uint32_t hash = usr_Hash(folded), i = hash & (h.slots - 1);
    uint32_t names = (uint32_t)(sizeof(UsrHead) + h.slots * sizeof(UsrSlot));
    for (uint32_t looked = 0; looked < h.slots;) {
        UsrSlot run[8];
        uint32_t n = h.slots - i < 8 ? h.slots - i : 8;
        if (!usr_ReadAt(fd, run, n * sizeof(UsrSlot), (uint32_t)(sizeof(UsrHead) + i * sizeof(UsrSlot))))
            return -1;
        for (uint32_t k = 0; k < n; k++) {
            if (run[k].at == 0)
                return 0;
            if (run[k].at < names || run[k].at >= h.size)
                return -1;
            if (run[k].hash == hash) {
                if (!usr_NameAt(fd, h, run[k].at, name))
                    return -1;
                if (STR_FoldName(*name) == folded)
                    return 1;
            }
        }
        looked += n;
        i = (i + n) & (h.slots - 1);
    }
    return -1; /* at most half the slots are used */
}

/* Every name of the index, in its order; false when the file is damaged. */
static bool usr_AllNames(int fd, const UsrHead& h, std::vector<std::string>* names)
{
    std::string text(h.size, '\0');
    if (!usr_ReadAt(fd, text.data(), text.size(), 0))
        return false;
    size_t at = sizeof(UsrHead) + (size_t)h.slots * sizeof(UsrSlot);
    for (uint32_t i = 0; i < h.count; i++) {
        if (at >= text.size() || at + 1 + (unsigned char)text[at] > text.size())
            return false;
        size_t n = (unsigned char)text[at];
        names->push_back(text.substr(at + 1, n));
        at += 1 + n;
    }
    return true;
}

/* Writes the index through index.new and a rename, which the users folder does not see.
 * False when it cannot be written (the lookups then go on without it). */
static bool usr_WriteIndex(const std::string& bytes)
{
    std::string tmp = std::string(usr_IndexPath) + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size() && fdatasync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), usr_IndexPath) == 0)
        return true;
    unlink(tmp.c_str());
    return false;
}

/* ==== Lookups ==== */

/* The index opened for writing, with its head, when it is sound and in step with the folder
 * as stamped; -1 when it is missing, damaged or out of step. */
static int usr_OpenInStep(const UsrStamp& now, UsrHead* h)
{
    int fd = open(usr_IndexPath, O_RDWR | O_CLOEXEC);
    if (fd >= 0 && !(usr_ReadHead(fd, h) && usr_SameStamp(h->stamp, now))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

/* The index as this process last opened it for a lookup, kept open for the next: a file
 * that has been replaced since never has the stamp the folder has now (the stamp of a
 * replaced index is one the folder has left for good), so it only costs a second open. */
static int usr_ReadFd = -1;

static void usr_ForgetReadFd()
{
    if (usr_ReadFd >= 0)
        close(usr_ReadFd);
    usr_ReadFd = -1;
}

/* Asks the index, if it is in step with the folder as stamped: 1 with *name, 0 when there is
 * no such record, -1 when the index is missing, damaged or out of step. */
static int usr_Ask(const UsrStamp& now, const std::string& folded, std::string* name)
{
    for (int tries = 0; tries < 2; tries++) {
        UsrHead h;
        if (usr_ReadFd < 0)
            usr_ReadFd = open(usr_IndexPath, O_RDONLY | O_CLOEXEC);
        if (usr_ReadFd < 0)
            return -1;
        int r = usr_ReadHead(usr_ReadFd, &h) && usr_SameStamp(h.stamp, now) ? usr_Probe(usr_ReadFd, h, folded, name) : -1;
        if (r >= 0)
            return r;
        usr_ForgetReadFd(); /* perhaps only this file is old: once more with the one there now */
    }
    return -1;
}

/* The record names in the users folder as it is now, in the order it gives them. */
static std::vector<std::string> usr_ReadFolder()
{
    std::vector<std::string> names;
    if (DIR* d = opendir(USR_DIR)) {
        while (struct dirent* e = readdir(d))
            if (STR_IsFileName(e->d_name)) /* not ".", "..", the index, nor a .new or .bak */
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

/* The first of names that is folded in upper case. */
static bool usr_FindIn(const std::vector<std::string>& names, const std::string& folded, std::string* name)
{
    for (const std::string& n : names)
        if (STR_FoldName(n) == folded) {
            *name = n;
            return true;
        }
    return false;
}

/* A new index from one read of the folder (the lock held), and the answer from that read. */
static bool usr_Rebuild(const std::string& folded, std::string* name)
{
    mkdir(usr_IndexDir, 0777); /* before the stamp: it changes the folder */
    UsrStamp now;
    if (!usr_Stamp(&now))
        return false;
    std::vector<std::string> names = usr_ReadFolder();
    usr_WriteIndex(usr_Build(names, now));
    return usr_FindIn(names, folded, name);
}

/* True while this process holds the folder's lock in USR_ChangeFolder: a lookup made then
 * (a creation's check that the name is free) must not wait for the lock it holds itself. */
static bool usr_LockHeld = false;

std::string USR_RecordPath(const char* user)
{
    std::string path = std::string(USR_DIR) + "/" + user;
    struct stat st;
    UsrStamp now;
    if (lstat(path.c_str(), &st) == 0 || !usr_Stamp(&now))
        return path;
    std::string folded = STR_FoldName(user), name;
    int r = usr_Ask(now, folded, &name);
    if (r < 0) {
        int lock = usr_LockHeld ? -1 : PLT_LockFolder(USR_DIR);
        if (lock < 0 && !usr_LockHeld) /* no lock, no index: the folder itself answers */
            return STR_PathNoCase(USR_DIR, user);
        /* Another host may have brought the index in step while this one waited. */
        r = usr_Stamp(&now) ? usr_Ask(now, folded, &name) : 0;
        if (r < 0)
            r = usr_Rebuild(folded, &name) ? 1 : 0;
        if (lock >= 0)
            PLT_UnlockFolder(lock);
    }
    return r == 1 ? std::string(USR_DIR) + "/" + name : path;
}

/* ==== Writers ==== */

/* The index in step again after this host wrote users/<name>, the lock held: the new stamp,
 * and the name when it is new. fd: the index, open for writing, with its head h. */
static void usr_Note(int fd, UsrHead h, const char* name)
{
    UsrStamp now;
    std::string found;
    std::vector<std::string> names;
    int r = usr_Stamp(&now) ? usr_Probe(fd, h, STR_FoldName(name), &found) : -1;
    if (r == 1) { /* the name, or one alike in upper case, is listed: only the stamp moves */
        h.stamp = now;
        if (pwrite(fd, &h, sizeof h, 0) != (ssize_t)sizeof h)
            r = -1;
    } else if (r == 0) {
        if (!usr_AllNames(fd, h, &names))
            r = -1;
        names.push_back(name);
        if (r == 0 && !usr_WriteIndex(usr_Build(names, now)))
            r = -1;
    }
    if (r < 0) /* an index that could not be put in step is rebuilt by the next lookup */
        unlink(usr_IndexPath);
}

bool USR_ChangeFolder(const char* name, const std::function<bool()>& change)
{
    int lock = PLT_LockFolder(USR_DIR);
    if (lock < 0)
        return false;
    UsrStamp before;
    UsrHead h;
    int fd = usr_Stamp(&before) ? usr_OpenInStep(before, &h) : -1;
    usr_LockHeld = true;
    bool ok = change();
    usr_LockHeld = false;
    if (ok && fd >= 0)
        usr_Note(fd, h, name);
    if (fd >= 0)
        close(fd);
    PLT_UnlockFolder(lock);
    return ok;
}
