/* Test harness: temporary data folders and a caller on the line of a real program.
 *
 * A Session starts one of the built programs with its line on the other end of a socket pair
 * (the program gets "-handle <fd>"), or on a pseudo-terminal (local mode), or with plain
 * pipes. The test types bytes, waits for text to arrive, with time-outs and never with fixed
 * sleeps, and reads the program's exit code, standard output and standard error. */
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

/* A fresh folder under /tmp, removed with everything in it at the end of the test. */
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const;         /* path of a file inside */
    void write(std::string_view name, std::string_view data) const; /* creates folders too */
    std::string read(std::string_view name) const;         /* "" when missing */
    bool exists(std::string_view name) const;

private:
    std::string path_;
};

/* A local date and time in seconds, as mktime gives it: isdst -1 lets the system decide
 * whether summer time applies, 0 takes standard time. */
time_t LocalTime(int year, int mon, int day, int h = 0, int m = 0, int s = 0, int isdst = -1);

enum class LineKind {
    Socket, /* the caller's line is a socket pair; "{fd}" in the arguments becomes its number */
    Pty,    /* standard input and output are a pseudo-terminal (local console) */
    Pipes,  /* standard input is a pipe; no caller line */
};

struct SessionOptions {
    LineKind line = LineKind::Pipes;
    std::string cwd;                  /* "" keeps the test's folder */
    std::vector<std::string> env;     /* extra "NAME=value" entries */
    int rows = 25, cols = 80;         /* pseudo-terminal size */
    std::string typedFirst;           /* bytes already on the line (Socket) or on standard input (Pipes,
                                         at most 4 KiB) when the program starts */
};

class Session {
public:
    Session(const std::string& program, const std::vector<std::string>& args,
            const SessionOptions& options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /* Bytes from the caller: to the socket, or to the pseudo-terminal, or to standard input. */
    void type(std::string_view bytes);
    /* Bytes to standard input (local keys) when the line is a socket. */
    void typeConsole(std::string_view bytes);
    /* Closes the caller's end of the line (the caller hangs up). */
    void hangup();
    /* Closes standard input. */
    void closeConsole();

    /* Waits until text has arrived on the caller's side since the last mark (see mark()).
     * False after the time-out. */
    bool waitFor(std::string_view text, int timeoutMs = 5000);
    /* Waits until text has appeared anywhere on the program's standard output. */
    bool waitForOut(std::string_view text, int timeoutMs = 5000);
    /* The program's process id (to send it signals). */
    int pid() const { return pid_; }
    /* Our end of the caller's line (socket or pseudo-terminal master). */
    int lineFd() const { return line_; }
    /* Waits until the caller's side has been quiet for quietMs. */
    void settle(int quietMs = 150, int timeoutMs = 5000);
    /* Forgets what arrived so far for the purpose of waitFor and since(). */
    void mark();
    std::string since() const;

    /* Everything that arrived on the caller's line (socket or pseudo-terminal). */
    const std::string& screen() const { return screen_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    /* Waits for the program to end: its exit code, 128 + signal, or -1 after the time-out
     * (the program is then killed). Collects all remaining output. */
    int wait(int timeoutMs = 10000);
    bool running();

private:
    void pump(int timeoutMs);

    int pid_ = -1;
    int line_ = -1;     /* our end: socket or pty master */
    int stdin_ = -1;    /* write end of the child's standard input pipe */
    int stdout_ = -1, stderr_ = -1;
    int status_ = -1;
    bool exited_ = false;
    size_t mark_ = 0;
    std::string screen_, out_, err_;
};

/* Runs a program to its end with the given standard input; for simple command-line cases. */
struct RunResult {
    int code;
    std::string out, err;
};
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     std::string_view input = {}, const std::string& cwd = {},
                     int timeoutMs = 10000);

/* A real terminal for what a person would see: a tmux server of its own (its socket in the
 * test's folder, ended with the object) in a UTF-8 locale. Session names the target of
 * capture() and waitRow(). */
class Tmux {
public:
    explicit Tmux(const TempDir& dir, std::string session = "ed");
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    static bool Available();

    /* One tmux command ("new-session -d -s ed ...", "send-keys -t ed -l 'text'"); its exit
     * code. */
    int run(const std::string& args) const;
    /* The pane's rows, trailing blanks removed. */
    std::vector<std::string> capture() const;
    /* Polls the pane until row r shows text; false after the time-out. */
    bool waitRow(int r, const std::string& text, int timeoutMs = 5000) const;

private:
    std::string sock_, session_;
};

/* A TCP port of 127.0.0.1 that nothing listens on now, and whether something accepts there
 * (waiting for it up to timeoutMs). For the servers the end-to-end tests start. */
int FreePort();
bool Listening(int port, int timeoutMs = 60000);
/* A connection to 127.0.0.1:port (with a receive buffer of rcvbuf bytes when given), or -1. */
int ConnectTo(int port, int rcvbuf = 0);

/* The lines of a program's output that start with prefix, each without it (in order). */
std::vector<std::string> PrefixedLines(const std::string& out, std::string_view prefix);

/* Another program holding byte 0 of a file with a classic record lock, as other Squish tools
 * lock an area's data file: a child process takes it and keeps it until release() or the end
 * of the object. The constructor returns once the lock is held (held() false when it could
 * not be taken). */
class LockHolder {
public:
    explicit LockHolder(const std::string& path);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }
    /* Lets go of the lock and waits for the child to end. */
    void release();

private:
    int pid_ = -1;
    int release_ = -1; /* a byte on it tells the child to let go */
    bool held_ = false;
};
