/* File status and directory search on POSIX (see fileinfo.h). */
#include "platform/fileinfo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

#include "platform/port.h"

/* ==== File status ==== */

static void fi_PackTime(time_t t, PltFileInfo* info)
{
    struct tm tm = {};
    localtime_r(&t, &tm);
    int year = tm.tm_year + 1900;
    // The year has seven bits counted from 1980, so 1980 to 2107 is all it can hold; a time
    // outside becomes the nearest end of that range instead of wrapping round.
    if (year < 1980) {
        tm = {};
        tm.tm_mday = 1;
        year = 1980;
    } else if (year > 2107) {
        tm = {};
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
        year = 2107;
    }
    // 15 March 2024 packs as 15 | 3 << 5 | 44 << 9 = 22639.
    info->dateLastWrite = (uint16_t)(tm.tm_mday | ((tm.tm_mon + 1) << 5) | ((year - 1980) << 9));
    // Seconds are halved to fit five bits, so an odd second is lost: 31 is stored as 15 and reads
    // back as 30.
    info->timeLastWrite = (uint16_t)((tm.tm_sec / 2) | (tm.tm_min << 5) | (tm.tm_hour << 11));
}

static void fi_FromStat(const struct stat& st, const char* name, PltFileInfo* info)
{
    fi_PackTime(st.st_mtime, info);
    info->size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (uint32_t)st.st_size;
    unsigned a = 0;
    if (S_ISDIR(st.st_mode))
        a |= PLT_ATTR_DIRECTORY;
    else if (S_ISREG(st.st_mode))
        a |= PLT_ATTR_ARCHIVED;
    if (!(st.st_mode & S_IWUSR))
        a |= PLT_ATTR_READONLY;
    if (name[0] == '.')
        a |= PLT_ATTR_HIDDEN;
    info->attributes = a;
}

static int fi_Rc(int err)
{
    if (err == ENOENT)
        return PLT_RC_FILE_NOT_FOUND;
    if (err == ENOTDIR)
        return PLT_RC_PATH_NOT_FOUND;
    // An errno of 0 still gives an error code, since 0 would tell the caller of success.
    return err ? err : PLT_RC_FILE_NOT_FOUND;
}

int PLT_QueryPathInfo(const char* path, PltFileInfo* info)
{
    struct stat st;
    if (path == nullptr || path[0] == '\0')
        return PLT_RC_FILE_NOT_FOUND;
    if (stat(path, &st) != 0)
        return fi_Rc(errno);
    const char* base = path;
    // A slash at the very end starts no new name: "a/.b/" gives ".b/", whose leading dot marks it
    // hidden.
    for (const char* p = path; *p; p++)
        if (*p == '/' && p[1] != '\0')
            base = p + 1;
    fi_FromStat(st, base, info);
    return 0;
}

/* ==== Directory search ==== */

static bool fi_Glob(const char* pat, const char* name)
{
    /* Iterative match with one backtrack point for the last "*". */
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pat == '*') {
            star = pat++;
            resume = name;
        } else if (*pat == '?' ||
                   (*pat && tolower((unsigned char)*pat) == tolower((unsigned char)*name))) {
            pat++;
            name++;
        } else if (star) {
            // On a mismatch the last star swallows one more character and matching restarts behind
            // it. "*ab" on "aab" fails at the second "a", resumes there and matches.
            pat = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pat == '*')
        pat++;
    return *pat == '\0';
}

/* The old file systems let "NAME.*" (and "*.*") find names without any dot as well. */
static bool fi_Match(const std::string& pat, const char* name)
{
    if (fi_Glob(pat.c_str(), name))
        return true;
    size_t n = pat.size();
    if (n >= 2 && pat[n - 2] == '.' && pat[n - 1] == '*') {
        for (const char* p = name; *p; p++)
            if (*p == '.')
                return false;
        // Only a name without a dot gets here, and it is tried against the pattern less its ".*":
        // "read*.*" finds "README" through "read*".
        return fi_Glob(pat.substr(0, n - 2).c_str(), name);
    }
    return false;
}

static bool fi_Allowed(unsigned have, unsigned attr)
{
    // The low byte lists the attributes an entry may have, the high byte those it must have. With
    // 0x1012, entries of 0x10 and 0x12 pass; 0x02 lacks a required bit and 0x11 has one not
    // permitted.
    unsigned may = attr & 0xFF, must = (attr >> 8) & 0xFF;
    return (have & ~may) == 0 && (have & must) == must;
}

// There is one search for the whole process: a new PLT_FindFirst discards the results still unread
// from the one before.
static std::vector<PltFindEntry> fi_Found;
static size_t fi_Next = 0;
static bool fi_Open = false;

int PLT_FindFirst(const char* pattern, unsigned attr, PltFindEntry* entry)
{
    fi_Found.clear();
    fi_Next = 0;
    fi_Open = true;
    std::string pat = pattern ? pattern : "";
    std::string folder = ".";
    size_t slash = pat.rfind('/');
    if (slash != std::string::npos) {
        folder = slash == 0 ? "/" : pat.substr(0, slash);
        pat = pat.substr(slash + 1);
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return PLT_RC_PATH_NOT_FOUND;
    while (struct dirent* d = readdir(dir)) {
        if (!fi_Match(pat, d->d_name))
            continue;
        std::string path = folder + "/" + d->d_name;
        struct stat st;
        // A link whose target is gone fails stat but is still listed, with the status of the link
        // itself.
        if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0)
            continue;
        PltFindEntry e;
        fi_FromStat(st, d->d_name, &e.info);
        if (!fi_Allowed(e.info.attributes, attr))
            continue;
        e.name = d->d_name;
        fi_Found.push_back(std::move(e));
    }
    closedir(dir);
    // readdir promises no order; sorting by byte value makes results repeatable, with "B" before
    // "a".
    std::sort(fi_Found.begin(), fi_Found.end(),
              [](const PltFindEntry& a, const PltFindEntry& b) { return a.name < b.name; });
    // When nothing matched, this returns PLT_RC_NO_MORE_FILES and leaves the entry untouched.
    return PLT_FindNext(entry);
}

int PLT_FindNext(PltFindEntry* entry)
{
    if (!fi_Open)
        return PLT_RC_INVALID_HANDLE;
    if (fi_Next >= fi_Found.size())
        return PLT_RC_NO_MORE_FILES;
    *entry = fi_Found[fi_Next++];
    return 0;
}
