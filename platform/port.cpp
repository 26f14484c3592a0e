/* Device requests on the inherited port descriptor (see port.h). */
#include "platform/port.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static int plt_Rc(int err)
{
    return err == EBADF ? PLT_RC_INVALID_HANDLE : err;
}

/* The line whose read found the end of its input: a line that has ended for good (a file,
 * /dev/null, a tty after hang-up) has no caller on it any more. Kept by what the descriptor
 * refers to, since a descriptor number may be reused for another file. */
static struct {
    dev_t dev;
    ino_t ino;
    bool set;
} plt_Ended;

static void plt_MarkEnded(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0)
        plt_Ended = {st.st_dev, st.st_ino, true};
}

static bool plt_HasEnded(int fd)
{
    struct stat st;
    return plt_Ended.set && fstat(fd, &st) == 0 && st.st_dev == plt_Ended.dev &&
           st.st_ino == plt_Ended.ino;
}

static bool plt_IsOpen(int fd)
{
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

/* One poll of p without waiting, retried when a signal cuts it short. 0 with p->revents set,
 * or the return code of the failure (a closed descriptor: PLT_RC_INVALID_HANDLE). */
static int plt_PollNow(struct pollfd* p)
{
    int n;
    do
        n = poll(p, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return plt_Rc(errno);
    return p->revents & POLLNVAL ? PLT_RC_INVALID_HANDLE : 0;
}

int PLT_PortCarrier(int fd, bool* carrier)
{
    if (!plt_IsOpen(fd))
        return PLT_RC_INVALID_HANDLE;

    if (plt_HasEnded(fd)) {
        *carrier = false;
        return 0;
    }
    int lines = 0;
    if (isatty(fd) && ioctl(fd, TIOCMGET, &lines) == 0) {
        *carrier = (lines & TIOCM_CAR) != 0;
        return 0;
    }

    // No modem lines (pty, socket, pipe): the line is up until the peer has hung up.
    struct pollfd p = {fd, POLLIN | POLLRDHUP, 0};
    if (int rc = plt_PollNow(&p))
        return rc;
    if (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) {
        *carrier = false;
        return 0;
    }
    if (p.revents & POLLIN) {
        // A socket whose peer closed reads as end of file; data still waiting means it is up.
        char c;
        ssize_t r = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (r == 0) {
            *carrier = false;
            return 0;
        }
    }
    *carrier = true;
    return 0;
}

int PLT_PortQueueCount(int fd, unsigned* count)
{
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0)
        return plt_Rc(errno);
    *count = n < 0 ? 0 : n > 65535 ? 65535 : (unsigned)n;
    return 0;
}

int PLT_PortFlush(int fd)
{
    if (!plt_IsOpen(fd))
        return PLT_RC_INVALID_HANDLE;
    if (!isatty(fd))
        return 0;
    while (tcdrain(fd) != 0) {
        if (errno != EINTR)
            return plt_Rc(errno);
    }
    return 0;
}

int PLT_PortRead(int fd, void* buf, size_t len, size_t* got)
{
    *got = 0;
    if (len == 0)
        return 0;
    struct pollfd p = {fd, POLLIN, 0};
    if (int rc = plt_PollNow(&p))
        return rc;
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
        return 0;
    ssize_t r;
    do
        r = read(fd, buf, len);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return plt_Rc(errno);
    }
    if (r == 0)
        plt_MarkEnded(fd);
    *got = (size_t)r;
    return 0;
}

static unsigned plt_WriteTimeoutMs = 120000;
static int (*plt_WriteWait)(unsigned) = nullptr;

void PLT_SetPortWriteTimeout(unsigned ms)
{
    plt_WriteTimeoutMs = ms;
}

void PLT_SetPortWriteWait(int (*hook)(unsigned))
{
    plt_WriteWait = hook;
}

/* Bytes a blocking descriptor that is not a socket takes after POLLOUT without blocking for
 * long (a pipe takes up to PIPE_BUF at once when it shows room). */
constexpr size_t PLT_PLAIN_CHUNK = 512;

/* One write that does not wait: send with MSG_DONTWAIT on a socket; on anything else (tty,
 * pipe) a small chunk once poll shows room. The descriptor's flags are never changed, since
 * child programs inherit it. Result: bytes written, 0 when there is no room now, or -1 with
 * errno. */
static ssize_t plt_WriteNow(int fd, const char* p, size_t len, bool* socket)
{
    if (*socket) {
        ssize_t w = send(fd, p, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w >= 0)
            return w;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        if (errno != ENOTSOCK)
            return -1;
        *socket = false;
    }
    struct pollfd pf = {fd, POLLOUT, 0};
    int n = poll(&pf, 1, 0);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    if (pf.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    if (pf.revents & (POLLERR | POLLHUP)) {
        errno = EPIPE;
        return -1;
    }
    if (!(pf.revents & POLLOUT))
        return 0;
    ssize_t w = write(fd, p, len < PLT_PLAIN_CHUNK ? len : PLT_PLAIN_CHUNK);
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return w;
}

int PLT_PortWrite(int fd, const void* buf, size_t len)
{
    const char* p = static_cast<const char*>(buf);
    bool socket = true;
    unsigned waited = 0; /* milliseconds without progress */
    while (len > 0) {
        ssize_t w = plt_WriteNow(fd, p, len, &socket);
        if (w < 0)
            return plt_Rc(errno);
        if (w > 0) {
            p += w;
            len -= (size_t)w;
            waited = 0;
            continue;
        }
        /* No room: wait a slice for it, then let the hook run the call's clock duties. */
        struct pollfd pf = {fd, POLLOUT, 0};
        if (poll(&pf, 1, PLT_PORT_WAIT_SLICE_MS) < 0 && errno != EINTR)
            return plt_Rc(errno);
        if (pf.revents & (POLLERR | POLLHUP | POLLNVAL))
            return (pf.revents & POLLNVAL) ? PLT_RC_INVALID_HANDLE : EPIPE;
        if (pf.revents & POLLOUT)
            continue;
        waited += PLT_PORT_WAIT_SLICE_MS;
        if (waited >= plt_WriteTimeoutMs)
            return ETIMEDOUT;
        if (plt_WriteWait && plt_WriteWait(waited) != 0)
            return ETIMEDOUT;
    }
    return 0;
}

/* ==== Line settings ==== */

static struct {
    int fd;
    struct termios saved;
    bool raw;
    bool atexit_set;
} plt_Line = {-1, {}, false, false};

bool PLT_PortGone(int fd)
{
    struct pollfd pf = {fd, POLLRDHUP, 0};
    return poll(&pf, 1, 0) > 0 && (pf.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

void PLT_PortRaw(int fd)
{
    struct termios t;
    if (plt_Line.raw || !isatty(fd) || tcgetattr(fd, &t) != 0)
        return;
    plt_Line.fd = fd;
    plt_Line.saved = t;
    t.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~(tcflag_t)OPOST;
    t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(tcflag_t)(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // TCSANOW: keys the caller typed ahead stay queued.
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return;
    plt_Line.raw = true;
    if (!plt_Line.atexit_set) {
        plt_Line.atexit_set = true;
        atexit(PLT_PortRestore);
    }
}

void PLT_PortRestore()
{
    if (!plt_Line.raw)
        return;
    plt_Line.raw = false;
    tcsetattr(plt_Line.fd, TCSADRAIN, &plt_Line.saved);
}

/* ==== Window size ==== */

bool PLT_WindowSize(int fd, int* rows, int* cols)
{
    struct winsize ws = {};
    if (fd < 0 || !isatty(fd) || ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
        return false;
    *rows = ws.ws_row;
    *cols = ws.ws_col;
    return true;
}
