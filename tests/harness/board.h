/* The sample board called the way callers call it, for the end-to-end tests of its front
 * ends: a copy of the board's skeleton, servers in process groups of their own, a caller's
 * terminal program on a pseudo-terminal, the processes left in the board's folder, and the
 * messages of a Squish area. Header only: the test programs define BBS_DIR and link msgapi. */
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "msgapi/msgapi.h"

namespace fs = std::filesystem;

inline constexpr int WAIT_MS = 60000; /* generous: the machine may be busy */

inline std::string BinDir()
{
    return fs::path(TANDEMOOR_BIN).parent_path().string();
}

/* A data folder: a copy of the board's skeleton, as `make run` makes it. */
struct Board {
    TempDir tmp;
    std::string path;

    Board() : path(tmp.path() + "/board")
    {
        fs::copy(std::string(BBS_DIR) + "/skel", path, fs::copy_options::recursive);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string read(const std::string& name) const { return tmp.read("board/" + name); }
    void write(const std::string& name, const std::string& data) const { tmp.write("board/" + name, data); }

    /* Replaces a setting's line (its text as given) in the file; false when it is not there. */
    bool change(const std::string& name, const std::string& setting, const std::string& replacement) const
    {
        std::string text = read(name);
        size_t at = text.find(setting);
        if (at == std::string::npos)
            return false;
        write(name, text.replace(at, setting.size(), replacement));
        return true;
    }

    /* Every call's log, one after another. */
    std::string logs() const
    {
        std::string all;
        for (const auto& e : fs::directory_iterator(file("logs")))
            all += read("logs/" + e.path().filename().string());
        return all;
    }
};

/* In a forked child: runs the program, or ends the child. */
[[noreturn]] inline void Exec(const std::vector<std::string>& argv)
{
    std::vector<char*> a;
    for (const std::string& s : argv)
        a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
}

/* A server in a process group of its own, ended with its group. */
struct Daemon {
    pid_t pid = -1;

    explicit Daemon(const std::vector<std::string>& argv)
    {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            Exec(argv);
        }
        setpgid(pid, pid);
    }
    ~Daemon()
    {
        kill(-pid, SIGTERM);
        for (int i = 0; i < WAIT_MS / 50; i++) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            usleep(50000);
        }
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

/* What a terminal shows of the bytes it gets, without colour and cursor sequences (and NULs). */
struct Shown {
    int esc = 0; /* inside an escape sequence: 1 after ESC, 2 after ESC [ */

    void add(const char* buf, size_t n, std::string& screen)
    {
        for (size_t i = 0; i < n; i++) {
            char ch = buf[i];
            if (esc == 1)
                esc = ch == '[' ? 2 : 0;
            else if (esc == 2)
                esc = (ch >= 0x40 && ch <= 0x7e) ? 0 : 2;
            else if (ch == 0x1b)
                esc = 1;
            else if (ch != 0)
                screen += ch;
        }
    }
};

/* A terminal program (telnet, ssh) on a pseudo-terminal of the given size: what a caller's
 * terminal shows (without its colour and cursor sequences, which waits look past), and the
 * keys typed into it. */
struct Terminal {
    pid_t pid = -1;
    int master = -1;
    std::string screen;
    size_t mark = 0;
    Shown shown;

    void show(const char* buf, size_t n) { shown.add(buf, n, screen); }

    Terminal(const std::vector<std::string>& argv, int rows = 33, int cols = 117)
    {
        struct winsize ws = {};
        ws.ws_row = (unsigned short)rows;
        ws.ws_col = (unsigned short)cols;
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0)
            Exec(argv);
    }
    /* A connection read the same way (a raw TCP caller). */
    explicit Terminal(int fd) : master(fd) {}
    ~Terminal() { hangup(); }

    void type(const std::string& keys) { (void)!write(master, keys.data(), keys.size()); }

    /* Waits for text after what earlier waits took; false after the time-out. */
    bool expect(const std::string& text, int ms = WAIT_MS)
    {
        for (int waited = 0;;) {
            size_t at = screen.find(text, mark);
            if (at != std::string::npos) {
                mark = at + text.size();
                return true;
            }
            if (master < 0 || waited >= ms)
                return false;
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[4096];
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) {
                    close(master);
                    master = -1;
                } else {
                    show(buf, (size_t)n);
                }
            } else {
                waited += 100;
            }
        }
    }

    /* Types keys at a prompt once it has shown. */
    bool answer(const std::string& prompt, const std::string& keys)
    {
        if (!expect(prompt))
            return false;
        type(keys);
        return true;
    }

    /* The caller's terminal goes away at once (the connection drops). */
    void hangup()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (master >= 0) {
            close(master);
            master = -1;
        }
    }

    /* Waits for the program to end by itself; its exit status. */
    int wait()
    {
        expect("\x01never\x01", WAIT_MS); /* reads to the end of the output */
        int status = -1;
        for (int i = 0; i < WAIT_MS / 50 && pid > 0; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(50000);
        }
        return -1;
    }
};

/* Processes whose current folder is the board's: hosts, editors, transfers of its calls. */
inline int ProcessesIn(const std::string& folder)
{
    int n = 0;
    std::error_code ec;
    std::string want = fs::canonical(folder, ec).string();
    DIR* d = opendir("/proc");
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        fs::path cwd = fs::read_symlink(std::string("/proc/") + e->d_name + "/cwd", ec);
        if (!ec && cwd.string() == want)
            n++;
    }
    if (d)
        closedir(d);
    return n;
}

inline bool NoProcessLeftIn(const std::string& folder)
{
    for (int i = 0; i < WAIT_MS / 100; i++) {
        if (ProcessesIn(folder) == 0)
            return true;
        usleep(100000);
    }
    return false;
}

/* The log-on of a registered caller, up to the main menu. */
template <class T> bool LogOn(T& t, const std::string& name, const std::string& pw)
{
    return t.answer("(or NEW", name + "\r") && t.answer("Password: ", pw + "\r") &&
           t.expect("Main menu");
}

template <class T> bool Register(T& t, const std::string& name, const std::string& pw)
{
    return t.answer("(or NEW", "new\r") && t.answer("want to use: ", name + "\r") &&
           t.answer("(y/N) ", "y") && t.answer("more): ", pw + "\r") &&
           t.answer("once more: ", pw + "\r") && t.expect("You are registered") &&
           t.expect("Main menu");
}

/* Every message of a Squish area: header, control information and text. */
struct StoredMsg {
    MsgHeader h;
    std::string ctrl, text;
};

inline std::vector<StoredMsg> ReadArea(const std::string& path)
{
    std::vector<StoredMsg> out;
    MsgApiInit init = {};
    MsgOpenApi(&init);
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a)
        return out;
    for (uint32_t n = 1; n <= a->num_msg; n++) {
        HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
        if (!m)
            continue;
        StoredMsg s;
        int32_t clen = MsgGetCtrlLen(m), tlen = MsgGetTextLen(m);
        s.ctrl.resize(clen > 0 ? clen : 0);
        s.text.resize(tlen > 0 ? tlen : 0);
        MsgReadMsg(m, &s.h, 0, (uint32_t)s.text.size(), s.text.data(), (uint32_t)s.ctrl.size(), s.ctrl.data());
        s.ctrl = s.ctrl.c_str();
        s.text = s.text.c_str();
        s.h.umsgid = MsgMsgnToUid(a, n);
        out.push_back(s);
        MsgCloseMsg(m);
    }
    MsgCloseArea(a);
    return out;
}
