/* call: one caller's call on a pseudo-terminal, and the bytes between it and the websocket.
 *
 * Neither direction buffers without bound. The host's output is read from the pty only when
 * the websocket can take a write, one chunk at a time (libwebsockets keeps the unsent rest
 * of a partial write itself and offers no new write until it has gone): a caller who stops
 * reading stops the reading of the pty, the host's writes then wait, and the host ends the
 * call as for any caller who stops reading. Keys go the other way the same: what the pty
 * does not take is kept and the websocket is not read until it has been taken. */
#include "web.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

static std::vector<std::unique_ptr<WEB_Call>> call_All;

/* In the child: the launcher on the pty, with the link socket named in its environment. */
[[noreturn]] static void call_Exec(const WEB_Call* call)
{
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    close_range(3, ~0U, 0); /* the listening sockets and other calls' lines stay ours */
    setenv("TANDEMOOR_WEB_LINKS", web_Set.linkSocket.c_str(), 1);
    const char* argv[] = {web_Set.launcher.c_str(), "-d", web_Set.data.c_str(), "-b", web_Set.bin.c_str(),
                          "web", call->address.c_str(), nullptr};
    execv(argv[0], const_cast<char**>(argv));
    fprintf(stderr, "tandemoor-web: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

int WEB_StartCall(struct lws_vhost* vh, WEB_Call* call, int cols, int rows)
{
    struct winsize ws = {};
    ws.ws_col = (unsigned short)cols;
    ws.ws_row = (unsigned short)rows;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        fprintf(stderr, "tandemoor-web: no pseudo-terminal for a call: %s\n", strerror(errno));
        return -1;
    }
    if (pid == 0)
        call_Exec(call);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    call->master = master;
    call->pid = pid;
    lws_sock_file_fd_type fd;
    fd.filefd = master;
    call->pty = lws_adopt_descriptor_vhost(vh, LWS_ADOPT_RAW_FILE_DESC, fd, "tandemoor-pty", nullptr);
    if (!call->pty) {
        fprintf(stderr, "tandemoor-web: cannot watch the pseudo-terminal of a call\n");
        close(master);
        call->master = -1;
        kill(pid, SIGHUP);
        return -1;
    }
    lws_set_opaque_user_data(call->pty, call);
    call->retry.call = call;
    call_All.emplace_back(call);
    fprintf(stderr, "tandemoor-web: call from %s started (process %d, window %dx%d)\n", call->address.c_str(),
            (int)pid, cols, rows);
    return 0;
}

void WEB_Resize(WEB_Call* call, int cols, int rows)
{
    if (call->master < 0)
        return;
    struct winsize ws = {};
    ws.ws_col = (unsigned short)cols;
    ws.ws_row = (unsigned short)rows;
    ioctl(call->master, TIOCSWINSZ, &ws);
}

/* Writes what it can of the kept keys; true when none are left. */
static bool call_FlushKeys(WEB_Call* call)
{
    while (call->keysAt < call->keys.size()) {
        ssize_t n = write(call->master, call->keys.data() + call->keysAt, call->keys.size() - call->keysAt);
        if (n > 0) {
            call->keysAt += (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return false;
        } else {
            call->keys.clear(); /* the host has gone: nobody takes keys any more */
            break;
        }
    }
    call->keys.clear();
    call->keysAt = 0;
    return true;
}

void WEB_KeysToHost(WEB_Call* call, const char* in, size_t len)
{
    if (call->master < 0 || call->hostEnded)
        return;
    call->keys.append(in, len);
    if (!call_FlushKeys(call)) {
        lws_rx_flow_control(call->ws, 0);
        lws_callback_on_writable(call->pty);
    }
}

int WEB_HostToCaller(WEB_Call* call)
{
    unsigned char buf[LWS_PRE + WEB_CHUNK];
    if (call->master < 0) { /* the line has closed: what it still held, then the end */
        size_t n = std::min(call->tail.size(), WEB_CHUNK);
        if (n == 0)
            return -1;
        memcpy(buf + LWS_PRE, call->tail.data(), n);
        call->tail.erase(0, n);
        if (lws_write(call->ws, buf + LWS_PRE, n, LWS_WRITE_BINARY) < 0)
            return -1;
        lws_callback_on_writable(call->ws);
        return 0;
    }
    ssize_t n = read(call->master, buf + LWS_PRE, WEB_CHUNK);
    if (n > 0) {
        if (lws_write(call->ws, buf + LWS_PRE, (size_t)n, LWS_WRITE_BINARY) < 0)
            return -1;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        call->hostEnded = true; /* EIO: every process of the call has let go of the line */
        return -1;
    }
    call->outputWaiting = false;
    if (call->pty)
        lws_rx_flow_control(call->pty, 1);
    return 0;
}

void WEB_ResumeKeys(WEB_Call* call)
{
    lws_rx_flow_control(call->ws, 1);
    /* Taking up the websocket's held-back input may use up the writeable turn asked for the
     * host's output: ask again. */
    if (call->outputWaiting)
        lws_callback_on_writable(call->ws);
}

void WEB_CallerGone(WEB_Call* call)
{
    call->ws = nullptr;
    if (call->pty) /* closing the master hangs up the line: the host sees the caller go */
        lws_set_timeout(call->pty, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
}

void WEB_KillCalls()
{
    for (const auto& c : call_All)
        if (c->pid > 0)
            kill(-c->pid, SIGKILL); /* forkpty made the launcher a session and group leader */
}

int WEB_CallsRunning()
{
    int n = 0;
    for (const auto& c : call_All)
        if (c->pid > 0)
            n++;
    return n;
}

void WEB_Reap()
{
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        for (const auto& c : call_All) {
            if (c->pid == pid) {
                c->pid = -1;
                WEB_DropLinks(c.get());
                fprintf(stderr, "tandemoor-web: call from %s ended\n", c->address.c_str());
            }
        }
    }
    for (size_t i = 0; i < call_All.size();) {
        WEB_Call* c = call_All[i].get();
        if (c->pid < 0 && !c->ws && !c->pty) {
            lws_sul_cancel(&c->retry.sul);
            call_All.erase(call_All.begin() + (long)i);
        } else {
            i++;
        }
    }
}

/* The parent of a process, from /proc; -1 when it cannot be read. */
static pid_t call_Parent(pid_t pid)
{
    char path[64], buf[512];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return -1;
    buf[n] = 0;
    const char* p = strrchr(buf, ')'); /* the command name may hold anything */
    int ppid = -1;
    if (!p || sscanf(p + 1, " %*c %d", &ppid) != 1)
        return -1;
    return ppid;
}

WEB_Call* WEB_CallOfProcess(pid_t pid)
{
    for (int depth = 0; pid > 1 && depth < 64; depth++) {
        for (const auto& c : call_All)
            if (c->pid == pid)
                return c.get();
        pid = call_Parent(pid);
    }
    return nullptr;
}

static void call_Retry(lws_sorted_usec_list_t* sul)
{
    WEB_Call* call = ((WEB_Call::Retry*)sul)->call;
    if (call->pty)
        lws_callback_on_writable(call->pty);
}

int WEB_PtyCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in, size_t len)
{
    WEB_Call* call = (WEB_Call*)lws_get_opaque_user_data(wsi);
    switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE:
        if (!call)
            return -1;
        if (!call->ws) { /* the caller has gone: output goes nowhere */
            char sink[4096];
            ssize_t n = read(call->master, sink, sizeof sink);
            return (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) ? -1 : 0;
        }
        /* Not read here: the websocket's writeable turn reads one chunk when it can send it. */
        lws_rx_flow_control(wsi, 0);
        call->outputWaiting = true;
        lws_callback_on_writable(call->ws);
        return 0;
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
        if (call && call_FlushKeys(call)) {
            if (call->ws)
                WEB_ResumeKeys(call);
        } else if (call) {
            lws_sul_schedule(lws_get_context(wsi), 0, &call->retry.sul, call_Retry, 1000);
        }
        return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
        if (call) {
            /* The hang-up may come while output is still unread (reading waits for the
             * websocket): the rest is bounded by the pty's own buffer. */
            char buf[4096];
            ssize_t n;
            while (call->master >= 0 && call->ws && (n = read(call->master, buf, sizeof buf)) > 0)
                call->tail.append(buf, (size_t)n);
            if (call->master >= 0)
                close(call->master);
            call->master = -1;
            call->pty = nullptr;
            call->hostEnded = true;
            if (call->ws) /* the host's last words, then the websocket closes */
                lws_callback_on_writable(call->ws);
        }
        return 0;
    default:
        return 0;
    }
}
