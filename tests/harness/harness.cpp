/* Test harness (see harness.h). */
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/ioctl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

/* ==== Temporary folders ==== */

TempDir::TempDir()
{
    // mkdtemp writes the chosen name over the six X's and returns this same local buffer, so it
    // has to be a writable array and path_ must copy it before the constructor returns.
    char tmpl[] = "/tmp/tmtest-XXXXXX";
    char* p = mkdtemp(tmpl);
    if (!p) {
        perror("mkdtemp");
        abort();
    }
    path_ = p;
}

TempDir::~TempDir()
{
    // The error_code form keeps remove_all from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const
{
    return path_ + "/" + std::string(name);
}

// The name may contain folders: "board/logs/a" creates board/logs first. An existing file is
// replaced, not appended to.
void TempDir::write(std::string_view name, std::string_view data) const
{
    fs::path p = file(name);
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(data.data(), (std::streamsize)data.size());
}

// A file that cannot be opened reads as an empty string, the same as an empty file; exists() tells
// the two apart.
std::string TempDir::read(std::string_view name) const
{
    std::ifstream f(file(name), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool TempDir::exists(std::string_view name) const
{
    return fs::exists(file(name));
}

// Takes the calendar's own numbers: year 2024, month 3 become tm_year 124, tm_mon 2. isdst chooses
// between the two readings of an hour that repeats when clocks go back; a negative value leaves
// the choice to mktime.
time_t LocalTime(int year, int mon, int day, int h, int m, int s, int isdst)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = isdst;
    return mktime(&tm);
}

/* ==== Sessions ==== */

static void hn_WriteAll(int fd, std::string_view bytes)
{
    // A write may take part of the bytes: if 4096 of 10000 go out, the next round offers the
    // remaining 5904. A full non-blocking descriptor is polled for room and tried again, with no
    // overall limit; other errors drop the rest silently.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                struct pollfd p = {fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return;
        }
        done += (size_t)w;
    }
}

// Makes the descriptors, fills in the arguments, then forks. With Pty the terminal is the
// program's standard input and output; otherwise these are pipes, and Socket adds a separate
// connected pair as the caller's line. Standard error has its own pipe in each case.
Session::Session(const std::string& program, const std::vector<std::string>& args,
                 const SessionOptions& options)
{
    // Writing to a program that has ended must fail with EPIPE, which hn_WriteAll returns on,
    // instead of killing the test process. The setting holds for the whole process and is
    // inherited through exec.
    signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, sock[2] = {-1, -1};
    // Close-on-exec keeps the spare pipe ends out of the program, where a stray write end would
    // delay end of stream. The copies that dup2 makes on 0, 1 and 2 do not carry the flag, so
    // those survive.
    if (pipe2(err, O_CLOEXEC) != 0)
        abort();
    int master = -1, slave = -1;
    if (options.line == LineKind::Pty) {
        struct winsize ws = {(unsigned short)options.rows, (unsigned short)options.cols, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
            abort();
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    } else {
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            abort();
    }
    if (options.line == LineKind::Socket && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0)
        abort();
    /* Bytes already there when the program starts: on the caller's line, or on standard input
     * when there is no line. A pipe takes at least 4 KiB without a reader. */
    if (!options.typedFirst.empty() && options.line != LineKind::Pty) {
        int fd = options.line == LineKind::Socket ? sock[0] : in[1];
        // Nothing reads the pipe until the fork below, so a write larger than it can hold would
        // block here for good.
        if (options.line == LineKind::Pipes && options.typedFirst.size() > 4096)
            abort();
        if (write(fd, options.typedFirst.data(), options.typedFirst.size()) != (ssize_t)options.typedFirst.size())
            abort();
    }

    std::vector<std::string> argv = {program};
    for (const std::string& a : args) {
        std::string s = a;
        // Tells the program which descriptor is its line: with sock[1] equal to 9, "--line={fd}"
        // becomes "--line=9". The first {fd} in an argument is replaced; without a socket the
        // number is -1.
        size_t at = s.find("{fd}");
        if (at != std::string::npos)
            s.replace(at, 4, std::to_string(sock[1]));
        argv.push_back(s);
    }

    pid_ = fork();
    if (pid_ == 0) {
        if (options.line == LineKind::Pty) {
            // TIOCSCTTY needs a session leader that has no controlling terminal yet, so setsid
            // comes first.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
        } else {
            dup2(in[0], 0);
            dup2(out[1], 1);
        }
        dup2(err[1], 2);
        // The number already stands in argv, so this end must stay open under it across exec.
        // Clearing the flag in the child leaves the parent's copy close-on-exec.
        if (sock[1] >= 0) {
            int flags = fcntl(sock[1], F_GETFD);
            fcntl(sock[1], F_SETFD, flags & ~FD_CLOEXEC);
        }
        // The folder changes before execv, so a relative program path is looked up from the new
        // one. Exit status 126 means the folder could not be entered, 127 that the program could
        // not be run.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        // putenv keeps the pointer it is given, hence the copy. These entries add to or replace
        // those of the inherited environment.
        for (const std::string& e : options.env)
            putenv(strdup(e.c_str()));
        std::vector<char*> cargv;
        for (std::string& s : argv)
            cargv.push_back(s.data());
        cargv.push_back(nullptr);
        execv(program.c_str(), cargv.data());
        _exit(127);
    }
    // The parent gives up its copies of the child's ends; while it held a write end itself, it
    // would not see end of stream on that pipe.
    close(err[1]);
    stderr_ = err[0];
    if (options.line == LineKind::Pty) {
        close(slave);
        line_ = master;
    } else {
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    if (sock[0] >= 0) {
        close(sock[1]);
        line_ = sock[0];
    }
    // pump reads until EAGAIN, so these must not block. stdin_ is left blocking, and writes to it
    // wait for the program to take the bytes.
    for (int fd : {line_, stdout_, stderr_})
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

Session::~Session()
{
    // exited_ is set once the child has been reaped. Checking it avoids signalling a process
    // number the system may have given to another process.
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {line_, stdin_, stdout_, stderr_})
        if (fd >= 0)
            close(fd);
}

// Keys go to the caller's line if one is open, otherwise to standard input.
void Session::type(std::string_view bytes)
{
    if (line_ >= 0)
        hn_WriteAll(line_, bytes);
    else if (stdin_ >= 0)
        hn_WriteAll(stdin_, bytes);
}

// Reaches standard input even when the session has a separate line. A Pty session has no stdin_,
// so nothing is sent there.
void Session::typeConsole(std::string_view bytes)
{
    if (stdin_ >= 0)
        hn_WriteAll(stdin_, bytes);
}

void Session::hangup()
{
    if (line_ >= 0) {
        // Collects what has already arrived, since closing the line discards unread bytes.
        pump(0);
        close(line_);
        line_ = -1;
    }
}

void Session::closeConsole()
{
    if (stdin_ >= 0) {
        close(stdin_);
        stdin_ = -1;
    }
}

/* Reads whatever the program has written, waiting at most timeoutMs for the first bytes. */
void Session::pump(int timeoutMs)
{
    // The three arrays run in parallel and skip closed descriptors, so entry i links a poll result
    // to the buffer it fills and the member to reset.
    struct pollfd p[3];
    std::string* dest[3];
    int* fds[3];
    int n = 0;
    for (auto [fd, buf] : {std::pair{&line_, &screen_}, std::pair{&stdout_, &out_}, std::pair{&stderr_, &err_}}) {
        if (*fd < 0)
            continue;
        p[n] = {*fd, POLLIN, 0};
        dest[n] = buf;
        fds[n] = fd;
        n++;
    }
    if (n == 0)
        return;
    if (poll(p, (nfds_t)n, timeoutMs) <= 0)
        return;
    for (int i = 0; i < n; i++) {
        // A hang-up can be reported while data is still waiting, so it leads to a read as well.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[65536];
        for (;;) {
            ssize_t r = ::read(p[i].fd, buf, sizeof buf);
            if (r > 0) {
                dest[i]->append(buf, (size_t)r);
                continue;
            }
            if (r < 0 && errno == EAGAIN)
                break;
            // End of stream (or EIO on a pty whose program has gone): stop watching it.
            close(*fds[i]);
            *fds[i] = -1;
            break;
        }
    }
}

static long hn_Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Searches screen_ from mark_ and moves mark_ past the match, so successive waits take text in
// order. On "Name: Password: ", waiting for "Name: " moves the mark from 0 to 6, and the next
// search starts there.
bool Session::waitFor(std::string_view text, int timeoutMs)
{
    long end = hn_Now() + timeoutMs;
    for (;;) {
        size_t at = screen_.find(text, mark_);
        if (at != std::string::npos) {
            mark_ = at + text.size();
            return true;
        }
        long left = end - hn_Now();
        if (left <= 0)
            return false;
        if (line_ < 0 && stdout_ < 0 && stderr_ < 0)
            return false;
        // Waits in steps of at most 50 ms, so the program's end is noticed well before a long
        // time-out. An ended program is not enough to give up: its last output may still be on the
        // line until pump closes it.
        pump((int)std::min(left, 50L));
        if (!running() && line_ < 0)
            return screen_.find(text, mark_) != std::string::npos;
    }
}

// Unlike waitFor, this searches all of out_ from its start and moves no mark, so text that arrived
// before the call also counts.
bool Session::waitForOut(std::string_view text, int timeoutMs)
{
    long end = hn_Now() + timeoutMs;
    while (out_.find(text) == std::string::npos) {
        long left = end - hn_Now();
        if (left <= 0 || (line_ < 0 && stdout_ < 0 && stderr_ < 0))
            return false;
        pump((int)std::min(left, 50L));
        if (!running() && stdout_ < 0)
            break;
    }
    return out_.find(text) != std::string::npos;
}

// Returns when screen_ has not grown for quietMs, or at the time-out. With quietMs 200 and output
// at 0 and 150 ms, it returns at about 350 ms. Standard output and error are collected but do not
// restart the quiet time.
void Session::settle(int quietMs, int timeoutMs)
{
    long end = hn_Now() + timeoutMs;
    size_t seen = screen_.size();
    long quietSince = hn_Now();
    while (hn_Now() < end) {
        pump(20);
        if (screen_.size() != seen) {
            seen = screen_.size();
            quietSince = hn_Now();
        } else if (hn_Now() - quietSince >= quietMs) {
            return;
        }
    }
}

void Session::mark()
{
    mark_ = screen_.size();
}

std::string Session::since() const
{
    // substr throws when its start lies beyond the end, hence the limit.
    return screen_.substr(std::min(mark_, screen_.size()));
}

// waitpid can report the end of a child once, so the status is stored here for wait() and later
// calls answer from exited_.
bool Session::running()
{
    if (exited_)
        return false;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        status_ = st;
        return false;
    }
    return true;
}

int Session::wait(int timeoutMs)
{
    long end = hn_Now() + timeoutMs;
    while (running()) {
        if (hn_Now() >= end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            exited_ = true;
            return -1;
        }
        // Keeps emptying the pipes during the wait; a program blocked on a full pipe would
        // otherwise never end.
        pump(20);
    }
    // Drain what is still in the pipes.
    for (int i = 0; i < 50 && (stdout_ >= 0 || stderr_ >= 0 || line_ >= 0); i++) {
        // Stops at the first 10 ms round that brings nothing, instead of waiting for end of
        // stream, because a process the program left behind may still hold the pipes open.
        size_t before = screen_.size() + out_.size() + err_.size();
        pump(10);
        if (screen_.size() + out_.size() + err_.size() == before)
            break;
    }
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    // Follows the shell's convention: a program ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status_))
        return 128 + WTERMSIG(status_);
    return -1;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     std::string_view input, const std::string& cwd, int timeoutMs)
{
    SessionOptions o;
    o.cwd = cwd;
    /* Short input is on standard input before the program starts, so a script that looks for
     * a waiting key sees it however the machine schedules the two processes. */
    bool first = input.size() <= 4096;
    if (first)
        o.typedFirst = std::string(input);
    Session s(program, args, o);
    if (!first)
        s.type(input);
    // Gives the program end of file, without which one that reads all its input would run until
    // the time-out.
    s.closeConsole();
    int code = s.wait(timeoutMs);
    return {code, s.out(), s.err()};
}

/* ==== Ports ==== */

int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which asks the system to choose a free one; getsockname
    // then reads back its number.
    bind(s, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

// Returns a connected loopback socket that the caller must close, or -1. A rcvbuf of 0 or less
// keeps the system's buffer size.
int ConnectTo(int port, int rcvbuf)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) /* before connect: the window the peer may fill stays this small */
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Probes with a real connection, which the server sees as a caller that leaves at once. It tries
// at least once: a timeoutMs of 120 gives tries at 0, 50, 100 and 150 ms of counted sleep.
bool Listening(int port, int timeoutMs)
{
    for (int waited = 0;; waited += 50) {
        int s = ConnectTo(port);
        if (s >= 0) {
            close(s);
            return true;
        }
        if (waited >= timeoutMs)
            return false;
        usleep(50000);
    }
}

/* ==== tmux ==== */

Tmux::Tmux(const TempDir& dir, std::string session) : sock_(dir.file("tmux.sock")), session_(std::move(session)) {}

Tmux::~Tmux()
{
    run("kill-server");
}

bool Tmux::Available()
{
    return system("tmux -V >/dev/null 2>&1") == 0;
}

/* UTF-8 both in the server (the panes' locale) and in the client that captures. */
int Tmux::run(const std::string& args) const
{
    // The private socket keeps this server apart from other tmux servers of the user. args passes
    // through the shell unchanged, so callers do their own quoting.
    return system(("LC_ALL=C.UTF-8 tmux -u -S '" + sock_ + "' " + args + " >/dev/null 2>&1").c_str());
}

std::vector<std::string> Tmux::capture() const
{
    std::vector<std::string> rows;
    std::string cmd = "LC_ALL=C.UTF-8 tmux -u -S '" + sock_ + "' capture-pane -p -t " + session_ + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return rows;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        std::string s = line;
        // Trailing blanks go as well as the newline, so waitRow can compare a row with plain text.
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        rows.push_back(s);
    }
    pclose(p);
    return rows;
}

// Rows count from 0 and must equal text in full; text that ends in a blank cannot match, because
// capture strips those.
bool Tmux::waitRow(int r, const std::string& text, int timeoutMs) const
{
    long end = hn_Now() + timeoutMs;
    while (hn_Now() < end) {
        std::vector<std::string> rows = capture();
        if ((int)rows.size() > r && rows[r] == text)
            return true;
        usleep(30000);
    }
    return false;
}

// With prefix "T:", the output "T:a\nb\nT:c" gives "a" and "c": the prefix is cut off, and a last
// line without a newline counts too.
std::vector<std::string> PrefixedLines(const std::string& out, std::string_view prefix)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        std::string_view line(out.data() + pos, end - pos);
        if (line.substr(0, prefix.size()) == prefix)
            lines.emplace_back(line.substr(prefix.size()));
        pos = end + 1;
    }
    return lines;
}

// The lock is held by a child because fcntl locks belong to a process and do not conflict within
// it. One pipe reports that the lock is taken, the other tells the child to let go.
LockHolder::LockHolder(const std::string& path)
{
    int ready[2], rel[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(rel, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        close(rel[1]);
        int fd = open(path.c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 1;
        // F_SETLK does not wait. If the lock is refused the child exits without writing, and its
        // closed pipe makes the parent's read return 0, leaving held_ false.
        if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        char c;
        (void)!read(rel[0], &c, 1);
        _exit(0);
    }
    // Needed for that end of file: with its own write end open, the parent would wait forever on a
    // child that failed.
    close(ready[1]);
    close(rel[0]);
    release_ = rel[1];
    char c;
    held_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
}

LockHolder::~LockHolder()
{
    release();
}

// May be called again, as the destructor does; the reset members make the second call do nothing.
// Waiting for the child means the lock is gone on return, since it ends with the process.
void LockHolder::release()
{
    if (release_ >= 0) {
        (void)!write(release_, "x", 1); /* programs started meanwhile may share the pipe */
        close(release_);
    }
    release_ = -1;
    if (pid_ > 0) {
        int status;
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    held_ = false;
}
