/* Nodes (see node.h): the node table, this call's own node, the message queues and the
 * callers log.
 *
 * Locks, all open-file-description locks (fcntl F_OFD_*), so that they belong to the open
 * file and end when the process does, however it ends:
 *   - byte 0 of nodes/<n>: held for writing by the call on node n, for the whole call. A
 *     node is in use exactly while someone holds it; taking a node is taking this lock
 *     without waiting, so two hosts starting at once can never get one number.
 *   - byte 1 of nodes/<n>: the entry itself. Its owner rewrites the entry under a write lock
 *     on it, readers read under a read lock, so a reader never sees half an entry. A reader
 *     looks at byte 0 only after reading: an entry read from a node that is free by then
 *     counts as free.
 *   - the whole of nodes/<n>.msg: every append and every take of a message, so that many
 *     senders and the owner never interleave.
 *   - the whole of logs/callers: every append of a line.
 * Setting a name holds an flock on the folder nodes/ while it looks for the name among the
 * other nodes and writes it, so two calls of one user cannot both get on at the same time. */
#include "nodes/node.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nodes/chat.h"
#include "platform/errline.h"
#include "text/mystring.h"

static const char* const ERR_SRC = "node";

/* Bytes of nodes/<n> that carry the locks. */
constexpr off_t NOD_BYTE_ONLINE = 0;
constexpr off_t NOD_BYTE_ENTRY = 1;

/* A queue that holds this much is full: a caller who floods another one fills no disk. */
constexpr off_t NOD_QUEUE_MAX = 64 * 1024;

static NodeInfo nod_Info;          /* this call's entry; node 0 while it has none */
static int nod_Fd = -1;            /* nodes/<n>, holding the node's lock */
static int nod_QueueFd = -1;       /* nodes/<n>.msg */
static bool nod_Started = false;   /* NOD_Take ran: the call gets a callers-log line */
static time_t nod_Start = 0;

/* ==== Texts ==== */

static const char* const nod_Fronts[] = {"local", "telnet", "ssh", "raw", "serial", "web"};

bool NOD_KnownFront(const char* front)
{
    for (const char* f : nod_Fronts)
        if (strcmp(f, front) == 0)
            return true;
    return false;
}

/* The length of the escape sequence that starts with the ESC at text[0]: a control sequence
 * (ESC [ parameters final), an operating-system command (ESC ] ... BEL or ESC \), or ESC
 * and one more character. */
static size_t nod_EscapeLength(std::string_view text)
{
    if (text.size() < 2)
        return text.size();
    size_t i = 2;
    if (text[1] == '[') {
        while (i < text.size() && (unsigned char)text[i] >= 0x20 && (unsigned char)text[i] <= 0x3F)
            i++;
        while (i < text.size() && (unsigned char)text[i] >= 0x20 && (unsigned char)text[i] <= 0x2F)
            i++;
        if (i < text.size() && (unsigned char)text[i] >= 0x40 && (unsigned char)text[i] <= 0x7E)
            i++;
        return i;
    }
    if (text[1] == ']') {
        for (; i < text.size(); i++) {
            if (text[i] == '\a')
                return i + 1;
            if (text[i] == 0x1b && i + 1 < text.size() && text[i + 1] == '\\')
                return i + 2;
        }
        return i;
    }
    return 2;
}

std::string NOD_Clean(std::string_view text, size_t max)
{
    std::string out;
    for (size_t i = 0; i < text.size() && out.size() < max;) {
        unsigned char ch = (unsigned char)text[i];
        if (ch == 0x1b) {
            out += '?';
            i += nod_EscapeLength(text.substr(i));
        } else {
            out += ch < 0x20 || ch == 0x7F ? '?' : (char)ch;
            i++;
        }
    }
    return out;
}

std::string NOD_TimeText(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d,%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

/* Letters compared without regard to case, as user names are. */
static bool nod_SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (STR_ToUpper((unsigned char)a[i]) != STR_ToUpper((unsigned char)b[i]))
            return false;
    return true;
}

/* ==== Files and locks ==== */

static std::string nod_Path(int n, const char* suffix = "")
{
    return STR_Format("%s/%d%s", NOD_DIR, n, suffix);
}

/* fcntl with an OFD lock of len bytes at start (0: to the end); cmd F_OFD_SETLK or
 * F_OFD_SETLKW. 0, or -1 with errno. */
static int nod_Lock(int fd, int cmd, short type, off_t start, off_t len)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    int rc;
    while ((rc = fcntl(fd, cmd, &fl)) != 0 && errno == EINTR) {
    }
    return rc;
}

static void nod_Unlock(int fd, off_t start, off_t len)
{
    int err = errno;
    nod_Lock(fd, F_OFD_SETLK, F_UNLCK, start, len);
    errno = err;
}

/* True when some open file holds node n's lock (this process's own included). */
static bool nod_Held(int fd)
{
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = NOD_BYTE_ONLINE;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

static bool nod_WriteAll(int fd, const std::string& data, off_t at)
{
    for (size_t done = 0; done < data.size();) {
        ssize_t n = pwrite(fd, data.data() + done, data.size() - done, at + (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

static bool nod_ReadAll(int fd, std::string* out)
{
    out->clear();
    char buf[4096];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->append(buf, (size_t)n);
        at += n;
    }
}

/* Replaces a locked file's contents. */
static bool nod_Replace(int fd, const std::string& data)
{
    return ftruncate(fd, 0) == 0 && nod_WriteAll(fd, data, 0);
}

/* ==== Entries ==== */

/* The entry's texts by their key in the node file, in the order they are written (after the
 * pid): one line each, the key, a blank and the text (cleaned: no line end inside). */
static const struct {
    const char* key;
    std::string NodeInfo::*field;
} nod_Fields[] = {
    {"call", &NodeInfo::call},       {"since", &NodeInfo::since}, {"front", &NodeInfo::front},
    {"address", &NodeInfo::address}, {"name", &NodeInfo::name},   {"activity", &NodeInfo::activity},
    {"page", &NodeInfo::page},
};

static std::string nod_Format(const NodeInfo& i)
{
    std::string text = "pid " + std::to_string(i.pid) + "\n";
    for (const auto& f : nod_Fields)
        text += std::string(f.key) + " " + i.*f.field + "\n";
    return text;
}

static void nod_Parse(const std::string& text, NodeInfo* i)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t blank = line.find(' ');
        std::string key = line.substr(0, blank);
        std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "pid")
            i->pid = atoi(value.c_str());
        for (const auto& f : nod_Fields)
            if (key == f.key)
                i->*f.field = value;
    }
}

/* Writes this call's entry under the entry lock. 0, or -1 after an error line. */
static int nod_WriteOwn()
{
    if (nod_Lock(nod_Fd, F_OFD_SETLKW, F_WRLCK, NOD_BYTE_ENTRY, 1) != 0)
        return ERROR_LINE(errno, "Can't lock node %d. %s", nod_Info.node, strerror(errno));
    bool ok = nod_Replace(nod_Fd, nod_Format(nod_Info));
    nod_Unlock(nod_Fd, NOD_BYTE_ENTRY, 1);
    if (!ok)
        return ERROR_LINE(errno, "Can't write node %d. %s", nod_Info.node, strerror(errno));
    return 0;
}

NodeInfo NOD_Read(int n)
{
    NodeInfo info;
    info.node = n;
    if (n < 1 || n > NOD_MAX)
        return info;
    int fd = open(nod_Path(n).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return info;
    std::string text;
    bool read = nod_Lock(fd, F_OFD_SETLKW, F_RDLCK, NOD_BYTE_ENTRY, 1) == 0 && nod_ReadAll(fd, &text);
    nod_Unlock(fd, NOD_BYTE_ENTRY, 1);
    bool held = nod_Held(fd);
    close(fd);
    if (read && held) {
        info.online = true;
        nod_Parse(text, &info);
    }
    return info;
}

/* The numbers of the node files there are, in order. */
static std::vector<int> nod_Numbers()
{
    std::vector<int> numbers;
    DIR* d = opendir(NOD_DIR);
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        const char* s = e->d_name;
        if (s[0] < '1' || s[0] > '9' || strlen(s) > 3 || strspn(s, "0123456789") != strlen(s))
            continue;
        int n = atoi(s);
        if (n <= NOD_MAX)
            numbers.push_back(n);
    }
    if (d)
        closedir(d);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<NodeInfo> NOD_List()
{
    std::vector<NodeInfo> list;
    for (int n : nod_Numbers()) {
        NodeInfo i = NOD_Read(n);
        if (i.online)
            list.push_back(i);
    }
    return list;
}

int NOD_Highest()
{
    std::vector<NodeInfo> list = NOD_List();
    return list.empty() ? 0 : list.back().node;
}

/* ==== This call's node ==== */

/* Empties the queue under its lock. */
static void nod_DropQueue()
{
    if (nod_QueueFd < 0)
        return;
    if (nod_Lock(nod_QueueFd, F_OFD_SETLKW, F_WRLCK, 0, 0) == 0) {
        if (ftruncate(nod_QueueFd, 0) != 0)
            ERROR_LINE(errno, "Can't empty the messages of node %d. %s", nod_Info.node, strerror(errno));
        nod_Unlock(nod_QueueFd, 0, 0);
    }
}

/* Node n's file, locked for this call. 1 when taken, 0 when another call has it, -1 after an
 * error line. */
static int nod_TryTake(int n)
{
    std::string path = nod_Path(n);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return ERROR_LINE(errno, "Can't open node file '%s'. %s", path.c_str(), strerror(errno));
    if (nod_Lock(fd, F_OFD_SETLK, F_WRLCK, NOD_BYTE_ONLINE, 1) == 0) {
        nod_Fd = fd;
        return 1;
    }
    int err = errno;
    close(fd);
    if (err == EAGAIN || err == EACCES)
        return 0;
    return ERROR_LINE(err, "Can't lock node file '%s'. %s", path.c_str(), strerror(err));
}

int NOD_Take(int wanted, const char* front, const char* address)
{
    nod_Started = true;
    nod_Start = time(nullptr);
    nod_Info = NodeInfo();
    nod_Info.front = NOD_KnownFront(front) ? front : "raw";
    nod_Info.address = NOD_Clean(address, NOD_PART_MAX);

    struct stat st;
    if (mkdir(NOD_DIR, 0777) != 0 && (errno != EEXIST || stat(NOD_DIR, &st) != 0 || !S_ISDIR(st.st_mode))) {
        int err = errno == EEXIST ? ENOTDIR : errno;
        return ERROR_LINE(err, "Can't use the node folder '%s'. %s", NOD_DIR, strerror(err));
    }
    int n = wanted;
    if (wanted != 0) {
        int rc = wanted >= 1 && wanted <= NOD_MAX ? nod_TryTake(wanted) : -1;
        if (rc <= 0)
            return rc == 0 ? NOD_IN_USE : -1;
    } else {
        int rc = 0;
        for (n = 1; n <= NOD_MAX && (rc = nod_TryTake(n)) == 0; n++) {
        }
        if (rc < 0)
            return -1;
        if (rc == 0)
            return ERROR_LINE(NOD_MAX, "All nodes are in use!");
    }

    std::string queue = nod_Path(n, ".msg");
    nod_QueueFd = open(queue.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (nod_QueueFd < 0)
        ERROR_LINE(errno, "Can't open '%s'. %s", queue.c_str(), strerror(errno));
    nod_DropQueue();

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    nod_Info.node = n;
    nod_Info.online = true;
    nod_Info.pid = (int)getpid();
    nod_Info.call = STR_Format("%d.%lld.%09ld", nod_Info.pid, (long long)now.tv_sec, now.tv_nsec);
    nod_Info.since = NOD_TimeText(nod_Start);
    nod_WriteOwn();
    NOD_ChatOpen(n);
    return n;
}

int NOD_Own()
{
    return nod_Info.node;
}

const NodeInfo& NOD_OwnInfo()
{
    return nod_Info;
}

/* The node other than this call's that has the name, or 0. */
static int nod_NameOn(const std::string& name)
{
    for (const NodeInfo& i : NOD_List())
        if (i.node != nod_Info.node && nod_SameName(i.name, name))
            return i.node;
    return 0;
}

int NOD_Set(NodPart part, std::string_view text, int* other)
{
    *other = 0;
    if (nod_Info.node == 0)
        return ERROR_LINE(0, "This call has no node!");
    std::string clean = NOD_Clean(text, NOD_PART_MAX);
    if (part == NOD_PART_ACTIVITY) {
        nod_Info.activity = clean;
    } else if (part == NOD_PART_PAGE) {
        nod_Info.page = clean.empty() ? "" : NOD_TimeText(time(nullptr));
    } else {
        int dir = open(NOD_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || flock(dir, LOCK_EX) != 0) {
            int err = errno;
            if (dir >= 0)
                close(dir);
            return ERROR_LINE(err, "Can't lock the node folder '%s'. %s", NOD_DIR, strerror(err));
        }
        *other = clean.empty() ? 0 : nod_NameOn(clean);
        int rc = 0;
        if (*other == 0) {
            std::string old = nod_Info.name;
            nod_Info.name = clean;
            if ((rc = nod_WriteOwn()) != 0)
                nod_Info.name = old;
        }
        close(dir);
        return rc;
    }
    return nod_WriteOwn();
}

void NOD_End(const char* how)
{
    if (!nod_Started)
        return;
    nod_Started = false;
    long minutes = (long)(time(nullptr) - nod_Start) / 60;
    NOD_LogCall(nod_Info.node, nod_Info.name, nod_Info.front, nod_Info.address, minutes, how);
    NOD_ChatShut();
    nod_DropQueue();
    if (nod_QueueFd >= 0)
        close(nod_QueueFd);
    if (nod_Fd >= 0) {
        /* Nothing of the call stays behind in the table. */
        if (nod_Lock(nod_Fd, F_OFD_SETLKW, F_WRLCK, NOD_BYTE_ENTRY, 1) == 0 && ftruncate(nod_Fd, 0) != 0)
            ERROR_LINE(errno, "Can't clear node %d. %s", nod_Info.node, strerror(errno));
        close(nod_Fd);
    }
    nod_QueueFd = nod_Fd = -1;
    nod_Info = NodeInfo();
}

/* ==== Messages ==== */

/* A queue line: the call it is for, the sender's node, the sender's name, the text; none of
 * them holds a tab or a line end (they are cleaned). */
static std::string nod_Record(const NodeInfo& to, int from, const std::string& name, const std::string& text)
{
    return to.call + "\t" + std::to_string(from) + "\t" + name + "\t" + text + "\n";
}

/* Appends a record to node `to`'s queue. 1 when queued, 0 when the node has no queue (its
 * call is gone), -1 after an error line. */
static int nod_Append(const NodeInfo& to, const std::string& record)
{
    std::string path = nod_Path(to.node, ".msg");
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : ERROR_LINE(errno, "Can't open '%s'. %s", path.c_str(), strerror(errno));
    if (nod_Lock(fd, F_OFD_SETLKW, F_WRLCK, 0, 0) != 0) {
        int err = errno;
        close(fd);
        return ERROR_LINE(err, "Can't lock '%s'. %s", path.c_str(), strerror(err));
    }
    struct stat st;
    int rc = 1;
    if (fstat(fd, &st) == 0 && st.st_size + (off_t)record.size() > NOD_QUEUE_MAX)
        rc = ERROR_LINE(to.node, "Node %d has too many waiting messages!", to.node);
    else if (write(fd, record.data(), record.size()) != (ssize_t)record.size())
        rc = ERROR_LINE(errno, "Can't write '%s'. %s", path.c_str(), strerror(errno));
    nod_Unlock(fd, 0, 0);
    close(fd);
    return rc;
}

int NOD_Send(int to, int from, std::string_view fromName, std::string_view text)
{
    std::string clean = NOD_Clean(text, NOD_TEXT_MAX);
    if (clean.empty())
        return 1;
    std::string name = NOD_Clean(fromName, NOD_PART_MAX);
    std::vector<NodeInfo> targets;
    if (to == 0) {
        for (const NodeInfo& i : NOD_List())
            if (i.node != nod_Info.node)
                targets.push_back(i);
    } else {
        NodeInfo i = NOD_Read(to);
        if (i.online)
            targets.push_back(i);
    }
    bool queued = false, failed = false;
    for (const NodeInfo& i : targets) {
        int rc = nod_Append(i, nod_Record(i, from, name, clean));
        queued = queued || rc > 0;
        failed = failed || rc < 0;
    }
    return queued ? 0 : failed ? -1 : 1;
}

long NOD_Waiting()
{
    struct stat st;
    return nod_QueueFd >= 0 && fstat(nod_QueueFd, &st) == 0 ? (long)st.st_size : 0;
}

/* The fields of a queue line, false when it does not have four. */
static bool nod_SplitRecord(const std::string& line, std::string f[4])
{
    size_t pos = 0;
    for (int i = 0; i < 3; i++) {
        size_t tab = line.find('\t', pos);
        if (tab == std::string::npos)
            return false;
        f[i] = line.substr(pos, tab - pos);
        pos = tab + 1;
    }
    f[3] = line.substr(pos);
    return true;
}

bool NOD_NextMessage(int* from, std::string* name, std::string* text)
{
    if (nod_QueueFd < 0 || NOD_Waiting() == 0)
        return false;
    if (nod_Lock(nod_QueueFd, F_OFD_SETLKW, F_WRLCK, 0, 0) != 0)
        return false;
    std::string all, rest;
    bool found = false;
    if (nod_ReadAll(nod_QueueFd, &all)) {
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            if (end == std::string::npos)
                break; /* a line still being written cannot be: writers hold the lock */
            std::string line = all.substr(pos, end - pos);
            pos = end + 1;
            std::string f[4];
            if (!nod_SplitRecord(line, f) || f[0] != nod_Info.call)
                continue; /* for an earlier call on this node, or damaged */
            if (found) {
                rest += line + "\n";
                continue;
            }
            found = true;
            *from = atoi(f[1].c_str());
            *name = f[2];
            *text = f[3];
        }
        if (!nod_Replace(nod_QueueFd, rest))
            ERROR_LINE(errno, "Can't write the messages of node %d. %s", nod_Info.node, strerror(errno));
    }
    nod_Unlock(nod_QueueFd, 0, 0);
    return found;
}

/* ==== The callers log ==== */

int NOD_LogCall(int node, const std::string& name, const std::string& front,
                const std::string& address, long minutes, const char* how)
{
    if (mkdir("logs", 0777) != 0 && errno != EEXIST)
        return ERROR_LINE(errno, "Can't create the folder 'logs'. %s", strerror(errno));
    int fd = open(NOD_CALLERS_LOG, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return ERROR_LINE(errno, "Can't open '%s'. %s", NOD_CALLERS_LOG, strerror(errno));
    std::string n = NOD_Clean(name, NOD_PART_MAX), a = NOD_Clean(address, NOD_PART_MAX);
    std::string line = STR_Format("%s\t%d\t%s\t%s\t%s\t%ld\t%s\r\n", NOD_TimeText(time(nullptr)).c_str(),
                                  node, n.empty() ? "-" : n.c_str(), front.c_str(),
                                  a.empty() ? "-" : a.c_str(), minutes, NOD_Clean(how, 32).c_str());
    int rc = 0;
    if (nod_Lock(fd, F_OFD_SETLKW, F_WRLCK, 0, 0) != 0 ||
        write(fd, line.data(), line.size()) != (ssize_t)line.size())
        rc = ERROR_LINE(errno, "Can't write '%s'. %s", NOD_CALLERS_LOG, strerror(errno));
    nod_Unlock(fd, 0, 0);
    close(fd);
    return rc;
}
