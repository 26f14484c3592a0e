/* The caller's message map: for every area the caller has touched, which messages are read
 * and whether the caller has joined it, kept in msgmap/<user id>.
 *
 * Positions follow uids: position i stands for uid base + i, and a sync with the area moves
 * the flags by the distance the area's first uid has moved, so marks survive another program
 * deleting messages at the start of the area. A line of the file is
 *
 *     [*]<name>: <uid>,<first>-<last>,...
 *
 * with the runs of read uids in rising order. Damaged lines are skipped whole, each with an
 * error line, so the rest of the map survives them; no line can make an entry grow beyond
 * MSG_MAP_MAX_POSITIONS positions, nor the whole map beyond MSG_MAP_MAX_TOTAL. */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "messages/message.h"
#include "messages/msg_int.h"
#include "platform/rewrite.h"
#include "platform/textfile.h"
#include "terminal/comm.h"
#include "text/mystring.h"

static const char* const ERR_SRC = "message";

std::list<MapEntry> msg_Maps;
MapEntry* msg_CurMap = nullptr;
bool msg_MapLoaded = false;

/* The most positions one entry may have: far more than any area holds, far less than a
 * damaged line could ask for. */
constexpr size_t MSG_MAP_MAX_POSITIONS = 1u << 24;
/* ... and the whole map while it is loaded: many such lines must not add up to gigabytes. */
constexpr size_t MSG_MAP_MAX_TOTAL = 1u << 26;

static const char* const MSG_MAP_DIR = "msgmap";

/* Said once per call: without a user id the map has no file. */
static bool msg_NoUidTold = false;

/* ==== Entries ==== */

MapEntry* msg_FindMap(const std::string& name)
{
    for (MapEntry& e : msg_Maps)
        if (e.name == name)
            return &e;
    return nullptr;
}

int msg_NewMapEntry(const std::string& name)
{
    try {
        MapEntry e;
        e.name = name;
        e.flags.assign(MSG_NEW_ENTRY_POSITIONS, 0);
        msg_Maps.push_front(std::move(e));
    } catch (const std::bad_alloc&) {
        ERROR_LINE((int)MSG_NEW_ENTRY_POSITIONS, "Out of memory!");
        return -1;
    }
    msg_CurMap = &msg_Maps.front();
    return 0;
}

void msg_FreeMap()
{
    msg_Maps.clear();
    msg_CurMap = nullptr;
    msg_MapLoaded = false;
}

int msg_ReloadMap()
{
    std::string name = msg_CurMap ? msg_CurMap->name : "";
    bool hadEntry = msg_CurMap != nullptr;
    msg_FreeMap();
    if (MSG_LoadMap() != 0)
        return -1;
    if (!hadEntry)
        return 0;
    msg_CurMap = msg_FindMap(name);
    if (!msg_CurMap && msg_NewMapEntry(name) != 0)
        return -1;
    msg_SyncMap();
    return 0;
}

/* ==== Sync with the area ==== */

bool msg_MapOutOfStep()
{
    if (!msg_Area || !msg_CurMap)
        return false;
    uint32_t first = MsgMsgnToUid(msg_Area, 1);
    return first != msg_CurMap->base || msg_Area->num_msg != msg_CurMap->flags.size();
}

int msg_SyncMap()
{
    if (!msg_Area || !msg_CurMap)
        return 0;
    MapEntry& e = *msg_CurMap;
    uint32_t first = MsgMsgnToUid(msg_Area, 1);
    uint32_t n = msg_Area->num_msg;
    if (first == e.base && n == e.flags.size())
        return 0;
    if (n == 0) {
        e.flags.clear();
        e.base = first;
        return 0;
    }
    /* A base that cannot be read now must not look like one that moved: every mark would
     * shift out of the entry. */
    if (first == 0) {
        ERROR_LINE(0, "MSGAPI ERROR: MsgMsgnToUid() failed.");
        fprintf(stderr, "%s\n", MsgErrorText());
        return -1;
    }
    std::vector<uint8_t> flags;
    try {
        flags.assign(n, 0);
    } catch (const std::bad_alloc&) {
        ERROR_LINE((int)n, "Out of memory!");
        return -1;
    }
    int64_t shift = (int64_t)first - (int64_t)e.base;
    for (uint32_t i = 0; i < n; i++) {
        int64_t old = i + shift;
        if (old >= 0 && old < (int64_t)e.flags.size())
            flags[i] = e.flags[old];
    }
    e.flags.swap(flags);
    e.base = first;
    return 0;
}

/* ==== Marks and membership ==== */

int MSG_MarkMsg(int32_t n, int action, int* read)
{
    *read = 1;
    if (n == 0)
        return 0;
    if (!msg_NeedArea("markmsg"))
        return -1;
    msg_SyncMap();
    MapEntry& e = *msg_CurMap;
    if (n < 0) {
        ERROR_LINE(n, "Bad message number!");
        return -1;
    }
    if ((uint32_t)n > e.flags.size()) {
        ERROR_LINE(n - 1, "Too high message!");
        return -1;
    }
    if (action != -1) {
        e.flags[n - 1] = action == 1;
        e.touched = true;
    }
    *read = e.flags[n - 1];
    return 0;
}

int msg_MarkUid(uint32_t uid, int action, int* read)
{
    uint32_t n = uid ? MsgUidToMsgn(msg_Area, uid, UID_EXACT) : 0;
    return MSG_MarkMsg((int32_t)n, action, read);
}

int MSG_Member(const std::string& name, int action, int* member)
{
    *member = 0;
    MapEntry* e = msg_FindMap(name);
    if (!e)
        return 0;
    switch (action) {
    case 0: e->member = false; break;
    case 1: e->member = true; break;
    case -1: break;
    default:
        ERROR_LINE(action, "Unsupported command code");
        return -1;
    }
    *member = e->member;
    return 0;
}

/* ==== The file ==== */

/* The marks of one line, gathered before they touch the map so that a damaged line
 * changes nothing. */
struct msg_ParsedLine {
    bool member = false;
    std::string name;
    uint32_t base = 0;
    std::vector<std::pair<uint32_t, uint32_t>> runs; /* positions first..last, read */
};

/* The next number after *p (white space skipped), as the C library reads it. 0 also for no
 * number; false for one no uid can be (negative or beyond 32 bits). */
static bool msg_MapNumber(const char** p, int64_t* value)
{
    char* end;
    errno = 0;
    long long v = strtoll(*p, &end, 10);
    if (end == *p) {
        *value = 0;
        return true;
    }
    *p = end;
    *value = v;
    return errno == 0 && v >= 0 && v <= (int64_t)UINT32_MAX;
}

/* Adds the read positions of uids from..to (those below the line's first uid are left out:
 * files the host writes have none). False when they lie beyond any real area. */
static bool msg_AddRun(msg_ParsedLine* out, int64_t from, int64_t to)
{
    from = std::max<int64_t>(from, out->base);
    if (to < from)
        return true;
    if ((uint64_t)(to - out->base) >= MSG_MAP_MAX_POSITIONS)
        return false;
    out->runs.emplace_back((uint32_t)(from - out->base), (uint32_t)(to - out->base));
    return true;
}

/* Parses a line (without its line end). False when it is damaged. */
static bool msg_ParseLine(const char* line, msg_ParsedLine* out)
{
    const char* p = line;
    if (*p == '*') {
        out->member = true;
        p++;
    }
    const char* colon = strchr(p, ':');
    if (!colon || *p == '*')
        return false;
    out->name.assign(p, colon - p);
    p = colon + 1;
    for (bool first = true;; first = false) {
        int64_t v, w;
        if (!msg_MapNumber(&p, &v))
            return false;
        if (v == 0)
            return true;
        if (first)
            out->base = (uint32_t)v;
        if (!msg_AddRun(out, v, v))
            return false;
        if (*p == '-') {
            p++;
            if (!msg_MapNumber(&p, &w))
                return false;
            if (w == 0)
                return true;
            if (!msg_AddRun(out, v + 1, w))
                return false;
        }
        if (*p == '\0')
            return true;
        p++; /* the "," */
    }
}

/* The size an entry's array of `size` positions grows to for the line's runs: as the
 * original grew it (position × 2 + old size), capped. */
static size_t msg_GrownSize(size_t size, const msg_ParsedLine& l)
{
    for (const auto& run : l.runs)
        if (run.second >= size)
            size = std::min<size_t>((size_t)run.second * 2 + size, MSG_MAP_MAX_POSITIONS);
    return size;
}

/* Applies a parsed line: the entry becomes current, member and touched are set, the array
 * grows. *total counts the positions of the whole map; a line that would take it beyond
 * MSG_MAP_MAX_TOTAL is refused (1) before anything changes. 0, or -1 after an error line. */
static int msg_ApplyLine(const msg_ParsedLine& l, size_t* total)
{
    MapEntry* e = msg_FindMap(l.name);
    size_t old = e ? e->flags.size() : 0;
    size_t want = msg_GrownSize(e ? old : MSG_NEW_ENTRY_POSITIONS, l);
    if (*total - old + want > MSG_MAP_MAX_TOTAL)
        return 1;
    if (!e) {
        if (msg_NewMapEntry(l.name) != 0)
            return -1;
        e = msg_CurMap;
    }
    msg_CurMap = e;
    e->member = l.member;
    e->touched = true;
    if (!l.runs.empty())
        e->base = l.base;
    try {
        e->flags.resize(want, 0);
    } catch (const std::bad_alloc&) {
        return ERROR_LINE((int)want, "Out of memory!");
    }
    *total = *total - old + want;
    for (const auto& [from, to] : l.runs)
        std::fill(e->flags.begin() + from, e->flags.begin() + to + 1, 1);
    return 0;
}

/* msgmap/<user id>, the existing file's case preferred; "" without a user id. */
static std::string msg_MapPath()
{
    const char* uid = MSG_GetUid();
    if (!uid || !*uid)
        return "";
    return STR_PathNoCase(MSG_MAP_DIR, uid);
}

int MSG_LoadMap()
{
    msg_MapLoaded = true;
    std::string path = msg_MapPath();
    if (path.empty())
        return 0;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::vector<char> buffer;
    try {
        buffer.resize(4096);
    } catch (const std::bad_alloc&) {
        fclose(f);
        ERROR_LINE(4096, "Out of memory!");
        return -1;
    }
    int rc = 0;
    size_t total = 0;
    for (const MapEntry& e : msg_Maps)
        total += e.flags.size();
    for (int lineNo = 1;; lineNo++) {
        bool delivered;
        size_t len;
        if (STR_ReadLine(f, buffer, &delivered, &len) != 0) {
            rc = -1;
            break;
        }
        if (!delivered)
            break;
        if (len > 0 && buffer[len - 1] == '\n')
            buffer[--len] = '\0';
        if (len == 0)
            continue;
        msg_ParsedLine line;
        bool whole;
        try {
            whole = strlen(buffer.data()) == len && msg_ParseLine(buffer.data(), &line);
        } catch (const std::bad_alloc&) {
            ERROR_LINE((int)len, "Out of memory!");
            rc = -1;
            break;
        }
        int applied = whole ? msg_ApplyLine(line, &total) : 1;
        if (applied < 0) {
            rc = -1;
            break;
        }
        if (applied > 0)
            ERROR_LINE(lineNo, "Damaged line in message map '%s' skipped!", path.c_str());
    }
    fclose(f);
    return rc;
}

/* One line of the file for the entry, runs of read positions written as first-last. */
static std::string msg_MapLine(const MapEntry& e)
{
    std::string s = (e.member ? "*" : "") + e.name + ": ";
    size_t n = e.flags.size();
    char num[32];
    for (size_t i = 0; i < n; i++) {
        if (!e.flags[i])
            continue;
        size_t last = i;
        while (last + 1 < n && e.flags[last + 1])
            last++;
        if (last > i) {
            snprintf(num, sizeof num, "%lld-", (long long)e.base + (long long)i);
            s += num;
        }
        snprintf(num, sizeof num, "%lld,", (long long)e.base + (long long)last);
        s += num;
        i = last;
    }
    return s + "\n";
}

int MSG_SaveMap()
{
    std::string text;
    try {
        for (const MapEntry& e : msg_Maps)
            if (e.touched || e.member)
                text += msg_MapLine(e);
    } catch (const std::bad_alloc&) {
        return ERROR_LINE((int)text.size(), "Out of memory!");
    }
    if (msg_Maps.empty())
        return 0;
    std::string path = msg_MapPath();
    if (path.empty()) {
        /* Said once, and only when there is something a file would have kept. */
        if (!msg_NoUidTold && !text.empty())
            ERROR_LINE(0, "No user id set: the message map is not saved!");
        msg_NoUidTold = msg_NoUidTold || !text.empty();
        return 0;
    }
    /* The new file replaces the old in one rename, so the map never goes missing and no
     * backup is left behind. A failure is the script's to see as well (errno), so that a
     * board can tell its caller the read marks were not saved. */
    int rc = mkdir(MSG_MAP_DIR, 0777) != 0 && errno != EEXIST
                 ? PLT_REWRITE_OPEN
                 : PLT_RewriteFile(path.c_str(), false, [&](FILE* f) {
                       return PLT_TWrite(f, text.data(), text.size());
                   });
    if (rc != PLT_REWRITE_OK) {
        int err = errno;
        com_Errno = err == ENOSPC || err == EFBIG || err == EDQUOT ? MSG_ERRNO_NO_ROOM : -2;
        return ERROR_LINE(err, "Can't create new user message map file!");
    }
    com_Errno = 0;
    return 0;
}
