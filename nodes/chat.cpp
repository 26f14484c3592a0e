/* The chat line (see chat.h): a local stream socket per node, lines of a kind letter and a
 * cleaned text. */
#include "nodes/chat.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nodes/node.h"
#include "platform/errline.h"
#include "text/mystring.h"

static const char* const ERR_SRC = "node";

static int nod_ListenFd = -1;
static std::string nod_SockPath;

/* The socket address of node n's chat line, relative to the data folder (short enough for
 * any data folder's depth). */
static bool nod_Address(int n, sockaddr_un* a, std::string* path)
{
    *path = STR_Format("%s/%d.sock", NOD_DIR, n);
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    if (path->size() >= sizeof a->sun_path)
        return false;
    memcpy(a->sun_path, path->c_str(), path->size() + 1);
    return true;
}

int NOD_ChatOpen(int n)
{
    sockaddr_un a;
    std::string path;
    if (!nod_Address(n, &a, &path))
        return ERROR_LINE(n, "Bad chat line for node %d!", n);
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 4) != 0) {
        int err = errno;
        if (fd >= 0)
            close(fd);
        return ERROR_LINE(err, "Can't open the chat line '%s'. %s", path.c_str(), strerror(err));
    }
    nod_ListenFd = fd;
    nod_SockPath = path;
    return 0;
}

void NOD_ChatShut()
{
    if (nod_ListenFd < 0)
        return;
    close(nod_ListenFd);
    unlink(nod_SockPath.c_str());
    nod_ListenFd = -1;
}

int NOD_ChatAccept()
{
    if (nod_ListenFd < 0)
        return -1;
    return accept4(nod_ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int NOD_ChatConnect(int n)
{
    sockaddr_un a;
    std::string path;
    if (!nod_Address(n, &a, &path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int NOD_ChatSend(int fd, char kind, std::string_view text)
{
    std::string line(1, kind);
    line += ' ';
    line += NOD_Clean(text, 1024);
    line += '\n';
    for (size_t done = 0; done < line.size();) {
        ssize_t n = send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            /* A full socket: the other side reads slowly. Wait a little, never for good. */
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0)
                return -1;
            continue;
        }
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    return 0;
}

int NOD_ChatRead(int fd, std::string* pending, std::vector<ChatLine>* lines)
{
    bool closed = false;
    for (;;) {
        char buf[1024];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            closed = errno != EAGAIN;
            break;
        }
        if (n == 0) {
            closed = true;
            break;
        }
        pending->append(buf, (size_t)n);
        /* No line is that long: a peer that sends no line ends is not a chat. */
        if (pending->size() > 64 * 1024) {
            closed = true;
            break;
        }
    }
    size_t lf;
    while ((lf = pending->find('\n')) != std::string::npos) {
        std::string line = pending->substr(0, lf);
        pending->erase(0, lf + 1);
        if (line.empty())
            continue;
        lines->push_back(ChatLine{line[0], line.size() > 2 ? line.substr(2) : ""});
    }
    return closed ? -1 : 0;
}
