/* links: download links for web callers, where a telnet caller gets ZMODEM.
 *
 * A call's host asks on the link socket (its path is in the call's environment, the socket
 * in a folder only the board's user may enter) with `tandemoor-web link FILE REPLY LOG`.
 * The gateway knows which call asks from the asking process's ancestry (SO_PEERCRED, then
 * /proc parents up to a launcher it started), so no call can ask in another's name. A link
 * names a random token from /dev/urandom and the file's name; it serves that one file, once,
 * within ten minutes, while its call goes on. The file must lie below the file areas' folder
 * after every symbolic link is resolved, when the link is made and again when it is fetched;
 * the fetch opens the very file (device and inode) that was checked. Every fetch, whole or
 * broken off, is logged in the call's transfer log in the layout ZMODEM downloads use. */
#include "web.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

struct link_Entry {
    std::string token;
    const WEB_Call* call;
    std::string path;  /* realpath of the file */
    dev_t dev;
    ino_t ino;
    std::string name;  /* the file's own name, the link's last part */
    std::string shown; /* the path as the script named it, for the transfer log */
    std::string log;   /* the transfer log, absolute; "" for none */
    time_t expires;    /* CLOCK_MONOTONIC seconds */
};

static std::vector<link_Entry> link_All;

struct WEB_Download {
    int fd;
    off_t size, sent;
    std::string shown, log;
    struct timespec start;
};

static time_t link_Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

/* ==== Making a link ==== */

static bool link_Below(const std::string& path, const std::string& root)
{
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

static std::string link_InData(const std::string& p)
{
    return !p.empty() && p[0] == '/' ? p : web_Set.data + "/" + p;
}

static bool link_Token(std::string& out)
{
    unsigned char raw[16];
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && read(fd, raw, sizeof raw) == (ssize_t)sizeof raw;
    if (fd >= 0)
        close(fd);
    out.clear();
    for (unsigned char b : raw) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return ok;
}

/* The answer to one request "FILE\nLOG\n" from process pid: "ok URL" or "no REASON". */
static std::string link_Answer(pid_t pid, const std::string& request)
{
    size_t lf1 = request.find('\n');
    size_t lf2 = lf1 == std::string::npos ? lf1 : request.find('\n', lf1 + 1);
    if (lf2 == std::string::npos)
        return "no The request is not complete.";
    std::string file = request.substr(0, lf1), log = request.substr(lf1 + 1, lf2 - lf1 - 1);
    const WEB_Call* call = WEB_CallOfProcess(pid);
    if (!call)
        return "no Download links are for web callers only.";
    char real[PATH_MAX];
    struct stat st;
    if (file.empty() || !realpath(link_InData(file).c_str(), real))
        return "no There is no such file.";
    if (!link_Below(real, web_Set.files))
        return "no That file is not in a file area.";
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode))
        return "no That is not a file.";
    std::string logPath;
    if (!log.empty()) {
        std::string abs = link_InData(log);
        std::string dir = abs.substr(0, abs.rfind('/'));
        char realDir[PATH_MAX];
        if (abs.back() == '/' || !realpath(dir.c_str(), realDir) ||
            !(link_Below(realDir, web_Set.data) || web_Set.data == realDir))
            return "no The transfer log must be in the board's folder.";
        logPath = std::string(realDir) + abs.substr(abs.rfind('/'));
    }
    link_Entry e{"", call, real, st.st_dev, st.st_ino, strrchr(real, '/') + 1, file, logPath,
                 link_Now() + WEB_LINK_SECONDS};
    if (!link_Token(e.token))
        return "no No random token could be made.";
    std::string url = call->base + "download/" + e.token + "/";
    for (unsigned char ch : e.name) {
        if (isalnum(ch) || strchr("._-~", ch)) {
            url += (char)ch;
        } else {
            char esc[4];
            snprintf(esc, sizeof esc, "%%%02X", ch);
            url += esc;
        }
    }
    link_All.push_back(e);
    fprintf(stderr, "tandemoor-web: a download link for %s to %s\n", call->address.c_str(), e.shown.c_str());
    return "ok " + url;
}

void WEB_DropLinks(const WEB_Call* call)
{
    for (size_t i = 0; i < link_All.size();)
        if (link_All[i].call == call)
            link_All.erase(link_All.begin() + (long)i);
        else
            i++;
}

/* One connection on the link socket. */
struct link_Pss {
    pid_t peer;
    size_t len;
    char request[2 * PATH_MAX + 8];
    size_t replyLen;
    char reply[LWS_PRE + 2 * PATH_MAX];
};

int WEB_LinkCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in, size_t len)
{
    link_Pss* p = (link_Pss*)user;
    switch (reason) {
    case LWS_CALLBACK_RAW_ADOPT: {
        struct ucred cred = {};
        socklen_t clen = sizeof cred;
        if (getsockopt(lws_get_socket_fd(wsi), SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 || cred.uid != getuid())
            return -1;
        p->peer = cred.pid;
        return 0;
    }
    case LWS_CALLBACK_RAW_RX: {
        if (p->replyLen)
            return 0;
        if (p->len + len > sizeof p->request)
            return -1;
        memcpy(p->request + p->len, in, len);
        p->len += len;
        std::string req(p->request, p->len);
        size_t lf = req.find('\n');
        if (lf == std::string::npos || req.find('\n', lf + 1) == std::string::npos)
            return 0;
        std::string answer = link_Answer(p->peer, req) + "\n";
        p->replyLen = std::min(answer.size(), sizeof p->reply - LWS_PRE);
        memcpy(p->reply + LWS_PRE, answer.data(), p->replyLen);
        lws_callback_on_writable(wsi);
        return 0;
    }
    case LWS_CALLBACK_RAW_WRITEABLE:
        if (lws_write(wsi, (unsigned char*)p->reply + LWS_PRE, p->replyLen, LWS_WRITE_RAW) < 0)
            return -1;
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, 5); /* the client closes after reading */
        return 0;
    default:
        return 0;
    }
}

/* ==== Fetching ==== */

static int link_Refuse(struct lws* wsi)
{
    if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND,
                               "This download link is not valid: a link serves one fetch, within ten "
                               "minutes, while its call goes on."))
        return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 1;
}

int WEB_StartDownload(struct lws* wsi, const char* uri, WEB_Download** out)
{
    *out = nullptr;
    std::string rest = uri + strlen("/download/");
    size_t slash = rest.find('/');
    std::string token = rest.substr(0, slash), name = slash == std::string::npos ? "" : rest.substr(slash + 1);
    size_t i = 0;
    while (i < link_All.size() && link_All[i].token != token)
        i++;
    if (token.size() != 32 || i == link_All.size())
        return link_Refuse(wsi);
    link_Entry e = link_All[i];
    link_All.erase(link_All.begin() + (long)i); /* one fetch: gone whatever happens next */
    char real[PATH_MAX];
    struct stat st;
    int fd = -1;
    if (e.name != name || link_Now() > e.expires || e.call->pid < 0 || !realpath(e.path.c_str(), real) ||
        e.path != real || (fd = open(real, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) < 0 || fstat(fd, &st) != 0 ||
        st.st_dev != e.dev || st.st_ino != e.ino || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        return link_Refuse(wsi);
    }
    WEB_Download* d = new WEB_Download{fd, st.st_size, 0, e.shown, e.log, {}};
    clock_gettime(CLOCK_MONOTONIC, &d->start);
    unsigned char buf[LWS_PRE + 1024], *start = buf + LWS_PRE, *p = start, *end = buf + sizeof buf - 1;
    std::string disposition = "attachment; filename=\"" + e.name + "\"";
    for (char& ch : disposition)
        if (ch < 32 || ch == 127)
            ch = '_';
    if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, "application/octet-stream", (lws_filepos_t)st.st_size, &p,
                                    end) ||
        lws_add_http_header_by_name(wsi, (const unsigned char*)"content-disposition:",
                                    (const unsigned char*)disposition.c_str(), (int)disposition.size(), &p, end) ||
        lws_add_http_header_by_name(wsi, (const unsigned char*)"cache-control:", (const unsigned char*)"no-store", 8,
                                    &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end)) {
        WEB_EndDownload(d, false);
        return -1;
    }
    *out = d;
    lws_callback_on_writable(wsi);
    return 0;
}

int WEB_DownloadMore(struct lws* wsi, WEB_Download* d)
{
    unsigned char buf[LWS_PRE + WEB_CHUNK];
    ssize_t n = d->size > d->sent ? pread(d->fd, buf + LWS_PRE, WEB_CHUNK, d->sent) : 0;
    if (n < 0 || (n == 0 && d->sent < d->size))
        return -1; /* the file shrank under us */
    d->sent += n;
    bool last = d->sent >= d->size;
    if (lws_write(wsi, buf + LWS_PRE, (size_t)n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) != n)
        return -1;
    if (last)
        return 1;
    lws_callback_on_writable(wsi);
    return 0;
}

void WEB_EndDownload(WEB_Download* d, bool complete)
{
    if (!d)
        return;
    if (!d->log.empty()) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long secs = now.tv_sec - d->start.tv_sec;
        if (secs < 1)
            secs = 1;
        char line[PATH_MAX + 128];
        int n = snprintf(line, sizeof line, "%s %8lld %6d bps %6lld cps %4d errors %4d %4d %s %d\n",
                         complete ? "H" : "E", (long long)d->size, 0, (long long)d->sent / secs, 0, 0, 1024,
                         d->shown.c_str(), 0);
        int fd = open(d->log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            (void)!write(fd, line, (size_t)std::min(n, (int)sizeof line - 1));
            close(fd);
        }
    }
    fprintf(stderr, "tandemoor-web: download of %s %s\n", d->shown.c_str(), complete ? "sent" : "broken off");
    close(d->fd);
    delete d;
}

/* ==== The client side ==== */

int WEB_LinkClient(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: tandemoor-web link FILE REPLY LOG\n");
        return 2;
    }
    const char* file = argv[1];
    const char* replyFile = argv[2];
    const char* log = argv[3];
    std::string reply = "no This call did not come through the web gateway.";
    const char* sock = getenv("TANDEMOOR_WEB_LINKS");
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (strchr(file, '\n') || strchr(log, '\n')) {
        reply = "no A file name with a line break cannot be offered.";
    } else if (sock && *sock && strlen(sock) < sizeof a.sun_path) {
        strcpy(a.sun_path, sock);
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::string req = std::string(file) + "\n" + log + "\n";
        if (s >= 0 && connect(s, (struct sockaddr*)&a, sizeof a) == 0 &&
            write(s, req.data(), req.size()) == (ssize_t)req.size()) {
            std::string got;
            char buf[1024];
            struct pollfd p = {s, POLLIN, 0};
            while (poll(&p, 1, 30000) > 0) {
                ssize_t n = read(s, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, (size_t)n);
                if (got.find('\n') != std::string::npos)
                    break;
            }
            reply = got.empty() ? "no The web gateway did not answer." : got.substr(0, got.find('\n'));
        } else {
            reply = "no The web gateway cannot be reached.";
        }
        if (s >= 0)
            close(s);
    }
    bool ok = reply.compare(0, 3, "ok ") == 0;
    std::string text = reply.size() > 3 ? reply.substr(3) : "";
    int fd = open(replyFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
        fprintf(stderr, "tandemoor-web: cannot write %s: %s\n", replyFile, strerror(errno));
        ok = false;
    }
    if (fd >= 0)
        close(fd);
    return ok ? 0 : 1;
}
