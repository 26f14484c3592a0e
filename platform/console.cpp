/* Raw console input and the terminal-sequence translation (see console.h). */
#include "platform/console.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

/* ==== Raw mode ==== */

static struct termios con_Saved;
static bool con_HaveSaved = false;
static bool con_Raw = false;

static void con_FatalSignal(int sig)
{
    if (con_Raw)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &con_Saved);
    signal(sig, SIG_DFL);
    raise(sig);
}

static void con_SetRaw()
{
    struct termios t = con_Saved;
    t.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0)
        con_Raw = true;
}

void PLT_ConsoleRaw()
{
    if (!isatty(STDIN_FILENO))
        return;
    if (!con_HaveSaved) {
        if (tcgetattr(STDIN_FILENO, &con_Saved) != 0)
            return;
        con_HaveSaved = true;
        atexit(PLT_ConsoleRestore);
        for (int sig : {SIGTERM, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            signal(sig, con_FatalSignal);
    }
    con_SetRaw();
}

void PLT_ConsoleRestore()
{
    if (con_Raw) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &con_Saved);
        con_Raw = false;
    }
}

static bool con_Suspended = false;

void PLT_ConsoleSuspend()
{
    con_Suspended = con_Raw;
    PLT_ConsoleRestore();
}

void PLT_ConsoleResume()
{
    if (con_Suspended && con_HaveSaved)
        con_SetRaw();
    con_Suspended = false;
}

/* ==== Keys ==== */

static std::deque<int> con_Keys; /* translated keys not yet taken */
static bool con_Eof = false;

struct ConSeq {
    const char* seq; /* after the ESC */
    int scan;
};

static const ConSeq con_Seqs[] = {
    {"[A", PLT_SC_UP},       {"[B", PLT_SC_DOWN},     {"[C", PLT_SC_RIGHT},   {"[D", PLT_SC_LEFT},
    {"OA", PLT_SC_UP},       {"OB", PLT_SC_DOWN},     {"OC", PLT_SC_RIGHT},   {"OD", PLT_SC_LEFT},
    {"[H", PLT_SC_HOME},     {"[F", PLT_SC_END},      {"OH", PLT_SC_HOME},    {"OF", PLT_SC_END},
    {"[1~", PLT_SC_HOME},    {"[2~", PLT_SC_INSERT},  {"[3~", PLT_SC_DELETE}, {"[4~", PLT_SC_END},
    {"[5~", PLT_SC_PGUP},    {"[6~", PLT_SC_PGDN},    {"[7~", PLT_SC_HOME},   {"[8~", PLT_SC_END},
    {"OP", PLT_SC_F1},       {"OQ", PLT_SC_F2},       {"OR", PLT_SC_F3},      {"OS", PLT_SC_F4},
    {"[11~", PLT_SC_F1},     {"[12~", PLT_SC_F2},     {"[13~", PLT_SC_F3},    {"[14~", PLT_SC_F4},
    {"[15~", PLT_SC_F5},     {"[17~", PLT_SC_F6},     {"[18~", PLT_SC_F7},    {"[19~", PLT_SC_F8},
    {"[20~", PLT_SC_F9},     {"[21~", PLT_SC_F10},    {"[23~", PLT_SC_F11},   {"[24~", PLT_SC_F12},
    {"[1;5D", PLT_SC_CTRL_LEFT}, {"[1;5C", PLT_SC_CTRL_RIGHT},
    {"[5D", PLT_SC_CTRL_LEFT},   {"[5C", PLT_SC_CTRL_RIGHT},
};

/* Translates one burst of raw bytes into keys. */
static void con_Translate(const unsigned char* b, size_t n)
{
    size_t i = 0;
    while (i < n) {
        if (b[i] == 0x1B && i + 1 < n) {
            const ConSeq* found = nullptr;
            for (const ConSeq& s : con_Seqs) {
                size_t len = strlen(s.seq);
                if (i + 1 + len <= n && memcmp(b + i + 1, s.seq, len) == 0) {
                    found = &s;
                    break;
                }
            }
            if (found) {
                con_Keys.push_back(PLT_KEY_EXT);
                con_Keys.push_back(found->scan);
                i += 1 + strlen(found->seq);
                continue;
            }
        }
        con_Keys.push_back(b[i]);
        i++;
    }
}

/* True when the bytes after the last ESC of the burst are the start of a known sequence
 * (or the ESC is the last byte), so that the rest may still be on its way. */
static bool con_SequenceOpen(const unsigned char* b, size_t n)
{
    size_t esc = n;
    for (size_t k = n; k-- > 0 && n - k <= 6;)
        if (b[k] == 0x1B) {
            esc = k;
            break;
        }
    if (esc == n)
        return false;
    size_t tail = n - esc - 1;
    if (tail == 0)
        return true;
    for (const ConSeq& s : con_Seqs)
        if (strlen(s.seq) > tail && memcmp(b + esc + 1, s.seq, tail) == 0)
            return true;
    return false;
}

/* Reads what standard input has now (waiting waitMs for the first byte, -1 for ever). A
 * sequence cut at the end of a read gets a few milliseconds for its rest, so that it still
 * counts as one burst. */
static void con_Fill(int waitMs)
{
    if (con_Eof)
        return;
    unsigned char buf[256];
    size_t n = 0;
    int timeout = waitMs;
    for (;;) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
            break;
        ssize_t got = read(STDIN_FILENO, buf + n, sizeof buf - n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got <= 0) {
            con_Eof = n == 0;
            break;
        }
        n += (size_t)got;
        if (n == sizeof buf || !con_SequenceOpen(buf, n))
            break;
        timeout = 15;
    }
    if (n > 0)
        con_Translate(buf, n);
}

bool PLT_KbHit()
{
    if (con_Keys.empty())
        con_Fill(0);
    return !con_Keys.empty();
}

int PLT_GetCh()
{
    while (con_Keys.empty()) {
        if (con_Eof)
            return -1;
        con_Fill(-1);
    }
    int k = con_Keys.front();
    con_Keys.pop_front();
    return k;
}

bool PLT_ConsoleEnded()
{
    if (!con_Keys.empty())
        return false;
    if (!con_Eof)
        con_Fill(0);
    return con_Keys.empty() && (con_Eof || fcntl(STDIN_FILENO, F_GETFD) == -1);
}

/* ==== Console output ==== */

/* Puts /dev/null on descriptor fd when it is not open. True when it was not. */
static bool con_FillClosed(int fd)
{
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return false;
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
    }
    return true;
}

bool PLT_ConsoleShown()
{
    bool closed = con_FillClosed(STDOUT_FILENO);
    con_FillClosed(STDERR_FILENO);
    if (closed)
        return false;
    struct stat out, null;
    return fstat(STDOUT_FILENO, &out) != 0 || stat("/dev/null", &null) != 0 || !S_ISCHR(out.st_mode) ||
           out.st_rdev != null.st_rdev;
}

/* ==== The console as a call's log ==== */

std::string PLT_Escaped(std::string_view text, bool keepLines)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = (unsigned char)ch;
        bool line = c == '\r' || c == '\n' || c == '\t';
        if ((c < 0x20 || c == 0x7F) && !(keepLines && line)) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += (char)c;
        }
    }
    return out;
}

/* A call's log takes three kinds of writes: the host's notes (standard output), its error
 * lines (standard error) and, when asked for, the copy of the caller's screen (the
 * transcript). Each note and error line starts a line of its own: a write of another kind
 * than the one before begins with a line end when the log is not at the start of a line, and
 * the screen copy still waiting in its buffer goes out first, so the order is kept. */
enum { CON_NOTES, CON_ERRORS, CON_SCREEN };

/* One console stream written to the call's log: its descriptor, its kind, and the log's
 * largest size when it is a file (0: no limit). */
struct con_Log {
    int fd;
    int kind;
    long long max;
};

static con_Log con_Logs[3] = {{STDOUT_FILENO, CON_NOTES, 0}, {STDERR_FILENO, CON_ERRORS, 0},
                              {STDOUT_FILENO, CON_SCREEN, 0}};
static FILE* con_ScreenOut = nullptr; /* the transcript stream, in log mode */
static FILE* con_NotesOut = nullptr;
static bool con_Transcript = false;
static int con_LastKind = CON_NOTES;
static bool con_AtLineStart = true;

/* Bytes of error lines a full log still takes. */
constexpr long long CON_ERROR_ROOM = 64 * 1024;

/* The write function of an escaping stream: the whole escaped copy goes to the descriptor
 * (cookie), retried over partial writes and signals. A log file stops at its size: the write
 * that reaches it is cut there and followed by the note once; after that every write is
 * taken and dropped, since a full log must not make the program's own output fail. */
static ssize_t con_LogWrite(void* cookie, const char* buf, size_t size)
{
    const con_Log* log = static_cast<const con_Log*>(cookie);
    if (log->kind != CON_SCREEN && con_ScreenOut)
        fflush(con_ScreenOut);
    if (log->kind == CON_ERRORS && con_NotesOut)
        fflush(con_NotesOut);
    std::string e = PLT_Escaped(std::string_view(buf, size), true);
    if (e.empty())
        return (ssize_t)size;
    if (log->kind != con_LastKind && !con_AtLineStart)
        e.insert(0, "\n");
    size_t take = e.size();
    struct stat st;
    if (log->max > 0 && fstat(log->fd, &st) == 0) {
        if (st.st_size >= log->max)
            return (ssize_t)size;
        if ((long long)take > log->max - st.st_size) {
            take = (size_t)(log->max - st.st_size);
            char note[120];
            snprintf(note, sizeof note,
                     "\n[The call log is full (%lld bytes): the rest of the call is not logged.]\n", log->max);
            e.replace(take, std::string::npos, note);
            take = e.size();
        }
    }
    if (!PLT_WriteAll(log->fd, e.data(), take))
        return -1;
    con_LastKind = log->kind;
    con_AtLineStart = e[take - 1] == '\n';
    return (ssize_t)size;
}

static FILE* con_LogStream(con_Log* log, long long maxBytes, int mode)
{
    struct stat st;
    log->max = fstat(log->fd, &st) == 0 && S_ISREG(st.st_mode) ? maxBytes : 0;
    cookie_io_functions_t io = {nullptr, con_LogWrite, nullptr, nullptr};
    FILE* f = fopencookie(log, "w", io);
    if (f)
        setvbuf(f, nullptr, mode, 0);
    return f;
}

/* The log ends at the start of a line, for whatever its reader appends (the launcher's last
 * line). */
static void con_EndLog()
{
    fflush(nullptr);
    if (!con_AtLineStart && PLT_WriteAll(STDOUT_FILENO, "\n", 1))
        con_AtLineStart = true;
}

void PLT_SetTranscript(bool on)
{
    con_Transcript = on;
    setenv("TANDEMOOR_TRANSCRIPT", on ? "1" : "0", 1);
}

FILE* PLT_ScreenCopy()
{
    if (!con_ScreenOut)
        return stdout;
    return con_Transcript ? con_ScreenOut : nullptr;
}

void PLT_ConsoleAsLog(long long maxBytes)
{
    if (con_ScreenOut)
        return;
    fflush(stdout);
    fflush(stderr);
    if (FILE* out = con_LogStream(&con_Logs[CON_NOTES], maxBytes, _IOFBF))
        stdout = con_NotesOut = out;
    /* Error lines keep a room of their own past the size: the one that tells how the call
     * ended still reaches a log that the caller's output has filled. */
    if (FILE* err = con_LogStream(&con_Logs[CON_ERRORS], maxBytes ? maxBytes + CON_ERROR_ROOM : 0, _IONBF))
        stderr = err;
    con_ScreenOut = con_LogStream(&con_Logs[CON_SCREEN], maxBytes, _IOFBF);
    /* The console shows everything, unless whoever started the program keeps a log of
     * events only (the launcher does, TANDEMOOR_TRANSCRIPT=0). */
    const char* t = getenv("TANDEMOOR_TRANSCRIPT");
    con_Transcript = !(t && strcmp(t, "0") == 0);
    atexit(con_EndLog);
}
