/* The figures table: every row measures ours and its baseline in the same run, as interleaved
 * pairs, and reports the medians of each, the median of the pairs' ratios and the target.
 *
 * Whole-program rows run the built tandemoor and quillet with their line on a socket pair; the
 * caller's end is driven from here (reading as fast as it can, typing keys, answering more
 * prompts). Message base rows run the library in this process on areas made in a fresh folder.
 * Every row makes its own data and names its size.
 *
 * usage: table_bench [-pairs N] [row name words...]   (a word picks the rows whose name has it) */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/msgapi/bench_header.h"
#include "board.h"
#ifdef TM_MAIL_ROW
#include "bench/mail/toss_bench.h"
#endif
#include "msgapi/msgapi.h"
#include "users/user.h"

namespace fs = std::filesystem;

namespace {

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* The next of a row's numbers picked at random: 0 to n - 1, the same series in every run. */
unsigned Pick(unsigned* seed, size_t n)
{
    *seed = *seed * 1103515245u + 12345u;
    return (unsigned)((*seed >> 8) % n);
}

std::string g_Dir; /* the run's data folder */

std::string Path(const std::string& name)
{
    return g_Dir + "/" + name;
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

/* ==== Programs on a socket pair ==== */

struct Child {
    pid_t pid = -1;
    int line = -1; /* our end of the caller's line, -1 when the program has none */
};

/* Starts argv with standard input, output and error on /dev/null. With a line, "{fd}" in the
 * arguments becomes the program's end of a socket pair; withStdio puts that end on standard
 * input and output as well (cat). */
Child Start(std::vector<std::string> argv, bool line, bool withStdio = false)
{
    int sv[2] = {-1, -1};
    if (line && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        perror("socketpair");
        exit(2);
    }
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (line) {
            int fd = dup(sv[1]); /* without close-on-exec */
            if (withStdio) {
                dup2(fd, 0);
                dup2(fd, 1);
            }
            for (std::string& a : argv)
                if (a == "{fd}")
                    a = std::to_string(fd);
        }
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    Child c;
    c.pid = pid;
    if (line) {
        close(sv[1]);
        c.line = sv[0];
    }
    return c;
}

/* A baseline run in a child of this process on its own socket pair. */
Child Fork(const std::function<void(int fd)>& body)
{
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        body(sv[1]);
        _exit(0);
    }
    close(sv[1]);
    return Child{pid, sv[0]};
}

void Reap(Child& c)
{
    if (c.line >= 0)
        close(c.line);
    int st;
    waitpid(c.pid, &st, 0);
}

/* The caller's side: types `keys` as fast as the line takes them, reads everything that comes
 * until the program closes the line, and sends `answer` for each `prompt` seen. With
 * shutdownAfter the line is half-closed once every key is out. Bytes received. */
size_t Drive(int fd, const std::string& keys, bool shutdownAfter = false, const std::string& prompt = "",
             char answer = '\r')
{
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string out = keys;
    size_t sent = 0, received = 0;
    std::string tail;
    std::vector<char> buf(1 << 16);
    bool closedWrite = false;
    for (;;) {
        if (sent == out.size() && shutdownAfter && !closedWrite) {
            shutdown(fd, SHUT_WR);
            closedWrite = true;
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (sent < out.size())
            p.events |= POLLOUT;
        if (poll(&p, 1, 30000) <= 0) {
            fprintf(stderr, "table_bench: the program stopped answering\n");
            return received;
        }
        if (p.revents & POLLOUT) {
            ssize_t w = write(fd, out.data() + sent, out.size() - sent);
            if (w > 0)
                sent += (size_t)w;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t r = read(fd, buf.data(), buf.size());
            if (r <= 0) {
                if (r < 0 && errno == EAGAIN)
                    continue;
                return received;
            }
            received += (size_t)r;
            if (!prompt.empty()) {
                tail.append(buf.data(), (size_t)r);
                size_t at;
                while ((at = tail.find(prompt)) != std::string::npos) {
                    out += answer;
                    tail.erase(0, at + prompt.size());
                }
                if (tail.size() > prompt.size())
                    tail.erase(0, tail.size() - prompt.size());
            }
        }
    }
}

/* ==== Rows ==== */

struct Sample {
    Sample(double o, double b, std::string n = {}, bool m = false)
        : ours(o), base(b), note(std::move(n)), missed(m) {}
    double ours, base;
    std::string note; /* sizes seen in this run, printed under the row */
    bool missed;      /* a second target of the row (named in the note) was missed */
};

struct Row {
    std::string name;
    std::string unit;
    std::string target;  /* as printed */
    double limit;        /* the ratio the target allows */
    int pairs;
    std::function<Sample()> run;
    std::string note;    /* set by the run: sizes, extra figures */
    int items = 0;       /* > 0: the note also gives ours (a time in ms) per item, in us */
};

std::string g_Tandemoor, g_Quillet;

/* Wall time of one host run of a script, with a caller on the line or locally. */
double HostRun(const std::string& script, bool remote, const std::string& keys = "",
               const std::string& prompt = "", size_t* received = nullptr)
{
    double t0 = NowMs();
    Child c = remote ? Start({g_Tandemoor, "-handle", "{fd}", script}, true) : Start({g_Tandemoor, script}, false);
    size_t got = 0;
    if (remote)
        got = Drive(c.line, keys, false, prompt);
    Reap(c);
    if (received)
        *received = got;
    return NowMs() - t0;
}

constexpr int kCalls = 2'000'000;

/* ns per call: (loop of kCalls) minus (empty script), both medians of the same run. */
Row CheapCall(bool remote)
{
    std::string mode = remote ? "remote" : "local";
    Row r{std::string("a cheap built-in (screenlen()) per call, ") + mode + " mode", "ns", "<= 2x", 2.0, 9, {}, ""};
    r.run = [remote]() {
        static bool made = false;
        if (!made) {
            WriteFile(Path("calls.lua"), "for i = 1, " + std::to_string(kCalls) + " do screenlen() end\n");
            WriteFile(Path("abs.lua"), "for i = 1, " + std::to_string(kCalls) + " do math.abs(1) end\n");
            WriteFile(Path("empty.lua"), "bye()\n");
            made = true;
        }
        double empty = HostRun(Path("empty.lua"), remote);
        double ours = HostRun(Path("calls.lua"), remote) - empty;
        double base = HostRun(Path("abs.lua"), remote) - empty;
        return Sample{ours * 1e6 / kCalls, base * 1e6 / kCalls};
    };
    r.note = std::to_string(kCalls) + " calls a run, start-up subtracted; baseline math.abs(1)";
    return r;
}

constexpr int kLines = 10 * 1024 * 1024 / 80; /* 10 MiB in 80-byte lines */

void MakePrintData()
{
    static bool made = false;
    if (made)
        return;
    std::string lines = "local s = string.rep('x', 79) .. '\\n'\nfor i = 1, " + std::to_string(kLines) +
                        " do printf(s) end\nbye()\n";
    WriteFile(Path("print.lua"), lines);
    WriteFile(Path("paged.lua"), "screenlen(25)\nfunction more() getchar('-- More --', 0) return 0 end\n"
                                 "setfunc('moreprompt', 'more()')\n" + lines);
    std::string all;
    for (int i = 0; i < kLines; i++)
        all += std::string(79, 'x') + "\r\n";
    WriteFile(Path("print.txt"), all);
    made = true;
}

Row PrintfFast()
{
    Row r{"printf of 10 MiB in 80-byte lines to a fast socket caller, paging off", "ms", "<= 8x", 8.0, 7, {},
          "131,072 lines, the console on /dev/null; baseline cat of the same 10.6 MB (CR LF lines) to the same kind of socket"};
    r.run = []() {
        MakePrintData();
        double ours = HostRun(Path("print.lua"), true);
        double t0 = NowMs();
        Child c = Start({"/bin/cat", Path("print.txt")}, true, true);
        Drive(c.line, "");
        Reap(c);
        return Sample{ours, NowMs() - t0};
    };
    return r;
}

Row PrintfPaged()
{
    Row r{"the same with paging on (25 lines, a more prompt answered per page)", "ms", "<= 2x", 2.0, 5, {},
          "baseline: a C write per line, the prompt and a one-byte read per page"};
    r.run = []() {
        MakePrintData();
        double ours = HostRun(Path("paged.lua"), true, "", "-- More --");
        double t0 = NowMs();
        Child c = Fork([](int fd) {
            std::string line = std::string(79, 'x') + "\r\n";
            int count = 0;
            for (int i = 0; i < kLines; i++) {
                if (write(fd, line.data(), line.size()) < 0)
                    return;
                if (++count >= 24) {
                    char key;
                    if (write(fd, "-- More --", 10) < 0 || read(fd, &key, 1) != 1)
                        return;
                    count = 1;
                }
            }
        });
        Drive(c.line, "", false, "-- More --");
        Reap(c);
        return Sample{ours, NowMs() - t0};
    };
    return r;
}

/* 1 MiB of keys: 16,384 lines of 63 letters and CR, then "q" CR. */
std::string LineKeys()
{
    std::string keys;
    for (int i = 0; i < 16384; i++) {
        for (int k = 0; k < 63; k++)
            keys += (char)('a' + (i + k) % 26);
        keys += '\r';
    }
    return keys + "q\r";
}

Row GetString()
{
    Row r{"1 MiB of keys into repeated getstring() with echo", "ms", "<= 1.2x", 1.2, 5, {},
          "16,384 lines of 64 keys arriving as fast as the line takes them; baseline C read(1) + write(1)"};
    r.run = []() {
        static const std::string keys = LineKeys();
        static bool made = false;
        if (!made) {
            WriteFile(Path("lines.lua"), "while true do if getstring() == 'q' then bye() end end\n");
            made = true;
        }
        double ours = HostRun(Path("lines.lua"), true, keys);
        double t0 = NowMs();
        Child c = Fork([](int fd) {
            char ch;
            for (size_t i = 0; i < keys.size(); i++)
                if (read(fd, &ch, 1) != 1 || write(fd, &ch, 1) != 1)
                    return;
        });
        Drive(c.line, keys);
        Reap(c);
        return Sample{ours, NowMs() - t0};
    };
    return r;
}

/* 100,000 keys of paragraphs: words of 2 to 9 letters, a paragraph end (two Enters) about
 * every 600 keys, then Ctrl-Z (save and quit). */
std::string PasteKeys()
{
    std::string keys;
    unsigned seed = 7;
    int para = 0;
    while (keys.size() < 100000 - 3) {
        seed = seed * 1103515245u + 12345u;
        int len = 2 + (int)((seed >> 16) % 8);
        for (int k = 0; k < len; k++)
            keys += (char)('a' + (int)((seed >> (k + 3)) % 26));
        para += len + 1;
        if (para > 600) {
            keys += "\r\r";
            para = 0;
        } else {
            keys += ' ';
        }
    }
    keys.resize(100000 - 1);
    return keys + "\x1a";
}

Row QuilletPaste()
{
    Row r{"Quillet remote, 100,000 keys of paragraphs arriving at once (a paste)", "ms", "<= 20x", 20.0, 5, {}, ""};
    r.run = []() {
        static const std::string keys = PasteKeys();
        double t0 = NowMs();
        fs::remove(Path("paste.msg"));
        Child c = Start({g_Quillet, "-handle", "{fd}", Path("paste.msg")}, true);
        size_t sent = Drive(c.line, keys);
        Reap(c);
        double ours = NowMs() - t0;
        t0 = NowMs();
        c = Start({"/bin/cat"}, true, true);
        size_t echoed = Drive(c.line, keys, true);
        Reap(c);
        double base = NowMs() - t0;
        double bytes = (double)sent / (double)(echoed ? echoed : 1);
        char text[200];
        snprintf(text, sizeof text, "baseline cat echoing the keys; Quillet sent %zu bytes, %.1fx the %zu keys (target <= 4x%s)",
                 sent, bytes, echoed, bytes <= 4.0 ? "" : ", missed");
        return Sample{ours, base, text, bytes > 4.0};
    };
    return r;
}

long RssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

/* Quillet's resident size once it shows a message of n lines: waits until the screen is drawn
 * (the line quiet for 300 ms after the first bytes). */
long QuilletRss(int n)
{
    std::string text;
    for (int i = 0; i < n; i++)
        text += std::string(63, (char)('a' + i % 26)) + ".\r\n";
    std::string file = Path("mem" + std::to_string(n) + ".msg");
    WriteFile(file, text);
    Child c = Start({g_Quillet, "-handle", "{fd}", file}, true);
    char buf[4096];
    bool seen = false;
    for (;;) {
        struct pollfd p = {c.line, POLLIN, 0};
        int r = poll(&p, 1, seen ? 300 : 10000);
        if (r <= 0)
            break;
        if (read(c.line, buf, sizeof buf) <= 0)
            break;
        seen = true;
    }
    long kb = RssKb(c.pid);
    if (kb == 0)
        fprintf(stderr, "table_bench: quillet ended before its size was read (%d lines)\n", n);
    kill(c.pid, SIGKILL);
    Reap(c);
    return kb;
}

Row QuilletMemory()
{
    constexpr int n = 15000; /* under the editor's 20,000-line limit */
    Row r{"Quillet memory per line, 64 B of text", "B", "<= 2x", 2.0, 3, {},
          "resident size with a 15,000-line message less that with an empty one; baseline the text"};
    r.run = []() {
        long full = QuilletRss(n), empty = QuilletRss(0);
        return Sample{(double)(full - empty) * 1024.0 / n, 64.0};
    };
    return r;
}

Row StartUp()
{
    Row r{"host start-up to exit, bye()", "ms", "<= 1.5x", 1.5, 21, {}, "baseline: lua5.4 -e ''"};
    r.run = []() {
        WriteFile(Path("empty.lua"), "bye()\n");
        double ours = HostRun(Path("empty.lua"), false);
        double t0 = NowMs();
        Child c = Start({"/usr/bin/lua5.4", "-e", ""}, false);
        Reap(c);
        return Sample{ours, NowMs() - t0};
    };
    return r;
}

/* ==== Lua's own speed ==== */

/* A script run by the host against the same script run by lua5.4: Lua outside a safe run has
 * no count hook between the timer's looks, so it runs at the interpreter's own speed. */
Row LuaSpeed(const std::string& what, const std::string& file, const std::string& script)
{
    Row r{"Lua in the host vs lua5.4: " + what, "ms", "<= 1.1x", 1.1, 7, {},
          "the same script file; wall time of the whole run, start-up included"};
    r.run = [file, script]() {
        static bool made = false;
        if (!made || !fs::exists(Path(file))) {
            WriteFile(Path(file), script);
            made = true;
        }
        double ours = HostRun(Path(file), false);
        double t0 = NowMs();
        Child c = Start({"/usr/bin/lua5.4", Path(file)}, false);
        Reap(c);
        return Sample{ours, NowMs() - t0};
    };
    return r;
}

const char kEmptyLoop[] = "for i = 1, 300000000 do end\n";

/* Integer and bit work, string bytes, calls, tables and formatting, as a hash in Lua does. */
const char kHashLoop[] =
    "local function mix(h, c) h = h ~ c return (h * 16777619) & 0xffffffff end\n"
    "local s = ('The quick brown fox jumps over the lazy dog'):rep(4)\n"
    "local h, t = 2166136261, {}\n"
    "for round = 1, 60000 do\n"
    "  for i = 1, #s do h = mix(h, s:byte(i)) end\n"
    "  t[round % 64 + 1] = string.format('%08x', h)\n"
    "end\n";

/* ==== Telnet callers ==== */

int Connect(int port, bool nonblocking)
{
    int s = socket(AF_INET, SOCK_STREAM | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof a) != 0 && errno != EINPROGRESS) {
        close(s);
        return -1;
    }
    return s;
}

/* A telnet client as far as a board needs one: it takes the window-size and terminal-type
 * options (80x25, ANSI), lets the server echo and suppress go-ahead, refuses the rest, and
 * keeps the text that arrives. */
struct TelnetCaller {
    int fd = -1;
    std::string text;
    std::string in; /* bytes not yet parsed (a sequence cut by a read) */
    bool done = false;

    void send(const std::string& b) { (void)!write(fd, b.data(), b.size()); }

    /* Parses what arrived; false at the end of the connection. */
    bool take()
    {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return n < 0 && errno == EAGAIN;
        in.append(buf, (size_t)n);
        size_t i = 0;
        while (i < in.size()) {
            unsigned char c = (unsigned char)in[i];
            if (c != 255) {
                text += (char)c;
                i++;
                continue;
            }
            if (i + 1 >= in.size())
                break;
            unsigned char cmd = (unsigned char)in[i + 1];
            if (cmd == 250) { /* SB ... IAC SE */
                size_t end = in.find("\xff\xf0", i + 2);
                if (end == std::string::npos)
                    break;
                if (end > i + 3 && (unsigned char)in[i + 2] == 24) /* TTYPE SEND */
                    send(std::string("\xff\xfa\x18\x00" "ANSI\xff\xf0", 10));
                i = end + 2;
                continue;
            }
            if (cmd >= 251 && cmd <= 254) {
                if (i + 2 >= in.size())
                    break;
                unsigned char opt = (unsigned char)in[i + 2];
                std::string reply = "\xff";
                if (cmd == 253) { /* DO */
                    reply += (opt == 31 || opt == 24) ? '\xfb' : '\xfc';
                    reply += (char)opt;
                    if (opt == 31)
                        reply += std::string("\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0", 9);
                    send(reply);
                } else if (cmd == 251) { /* WILL */
                    reply += (opt == 1 || opt == 3) ? '\xfd' : '\xfe';
                    reply += (char)opt;
                    send(reply);
                }
                i += 3;
                continue;
            }
            i += 2;
        }
        in.erase(0, i);
        return true;
    }
};

/* Connects and waits for the text; milliseconds until it showed, or -1. */
double TimeToPrompt(int port, const std::string& prompt)
{
    double t0 = NowMs();
    TelnetCaller c;
    c.fd = Connect(port, false);
    if (c.fd < 0)
        return -1;
    while (c.text.find(prompt) == std::string::npos) {
        struct pollfd p = {c.fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0 || !c.take()) {
            close(c.fd);
            return -1;
        }
    }
    double ms = NowMs() - t0;
    close(c.fd);
    return ms;
}

const char kPrompt[] = "Your name";

/* The sample board in a folder of its own, with settings (a tandemoor.conf text). */
std::string MakeBoard(const std::string& name, const std::string& conf)
{
    std::string dir = Path(name);
    if (!fs::exists(dir))
        fs::copy(std::string(BBS_DIR) + "/skel", dir, fs::copy_options::recursive);
    WriteFile(dir + "/tandemoor.conf", conf);
    return dir;
}

/* The serving line of `make serve`, on a port of its own. */
std::vector<std::string> Serve(int port, const std::string& board)
{
    return {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,backlog=256",
            "EXEC:" + std::string(BBS_DIR) + "/tandemoor-login -d " + board + " -b " +
                fs::path(g_Tandemoor).parent_path().string() + " --telnetd,nofork"};
}

Row TelnetPrompt()
{
    Row r{"a telnet connection to the \"Your name\" prompt, through telnetd and the launcher", "ms", "<= 2x",
          2.0, 9, {}, "baseline: telnetd starting a one-line script that prints the prompt"};
    r.run = []() {
        static std::string board = MakeBoard("telnet-board", "TANDEMOOR_MAX_CALLS=32\n");
        static int ourPort = FreePort(), basePort = FreePort();
        static std::unique_ptr<Daemon> ours, base;
        if (!ours) {
            WriteFile(Path("prompt.sh"), "#!/bin/sh\nprintf 'Your name (or NEW): '; exec cat >/dev/null\n");
            chmod(Path("prompt.sh").c_str(), 0755);
            ours = std::make_unique<Daemon>(Serve(ourPort, board));
            base = std::make_unique<Daemon>(std::vector<std::string>{
                "socat", "TCP-LISTEN:" + std::to_string(basePort) + ",bind=127.0.0.1,reuseaddr,fork,backlog=256",
                "EXEC:/usr/sbin/telnetd -h --exec-login=" + Path("prompt.sh") + ",nofork"});
            if (!Listening(ourPort) || !Listening(basePort))
                fprintf(stderr, "table_bench: the telnet servers did not start\n");
        }
        double o = TimeToPrompt(ourPort, kPrompt);
        double b = TimeToPrompt(basePort, kPrompt);
        return Sample{o, b, "", o < 0 || b < 0};
    };
    return r;
}

/* 100 callers connect at once; those that get the prompt within 30 s. */
Row TelnetBurst()
{
    Row r{"100 telnet connections at once on the line of make serve, with the prompt within 30 s", "callers",
          "100 of 100", 1.0, 1, {}, ""};
    r.run = []() {
        constexpr int N = 100;
        std::string board = MakeBoard("burst-board", "TANDEMOOR_MAX_CALLS=100\n");
        int port = FreePort();
        Daemon server(Serve(port, board));
        if (!Listening(port))
            return Sample{0, N, "the server did not start", true};
        std::vector<TelnetCaller> callers(N);
        double t0 = NowMs();
        for (TelnetCaller& c : callers)
            c.fd = Connect(port, true);
        int prompted = 0;
        double last = 0;
        while (NowMs() - t0 < 30000 && prompted < N) {
            std::vector<pollfd> fds;
            for (TelnetCaller& c : callers)
                if (!c.done && c.fd >= 0)
                    fds.push_back({c.fd, POLLIN, 0});
            if (fds.empty() || poll(fds.data(), fds.size(), 500) < 0)
                break;
            for (TelnetCaller& c : callers) {
                if (c.done || c.fd < 0)
                    continue;
                if (!c.take()) {
                    c.done = true;
                    continue;
                }
                if (c.text.find(kPrompt) != std::string::npos) {
                    c.done = true;
                    prompted++;
                    last = NowMs() - t0;
                }
            }
        }
        for (TelnetCaller& c : callers)
            if (c.fd >= 0)
                close(c.fd);
        char note[120];
        snprintf(note, sizeof note, "the last prompt came after %.0f ms; baseline: all 100 callers", last);
        /* Keeps the figures of the row its own: the 100 calls end before the next row. */
        for (int i = 0; i < 200 && system(("pgrep -f 'tandemoor-login -d " + board + "' >/dev/null").c_str()) == 0; i++)
            usleep(100000);
        return Sample{(double)prompted, (double)N, note, prompted < N};
    };
    return r;
}

/* ==== File listings ==== */

/* An area of n files named f000001.zip and so on, with two lists of them: "exact<n>" names
 * them as they are, "caps<n>" in capitals (the README.TXT of an old system for readme.txt). */
void MakeListing(int n)
{
    std::string dir = Path("files" + std::to_string(n));
    if (fs::exists(dir))
        return;
    fs::create_directory(dir);
    std::string exact, caps;
    for (int i = 1; i <= n; i++) {
        char name[32];
        snprintf(name, sizeof name, "f%06d.zip", i);
        WriteFile(dir + "/" + name, "a file of the area\n");
        std::string line = std::string(name) + ",DA:20261221,TX:a file of the area, number " + std::to_string(i) + "\r\n";
        exact += line;
        for (char* p = name; *p; p++)
            *p = (char)toupper((unsigned char)*p);
        caps += std::string(name) + line.substr(line.find(','));
    }
    for (const char* kind : {"exact", "caps"}) {
        std::string list = Path(std::string(kind) + std::to_string(n));
        WriteFile(list, kind[0] == 'e' ? exact : caps);
        WriteFile(list + ".lua", "gotofarea('" + list + "', '" + dir + "')\nscreenlen(2000000000)\n"
                                 "filelist()\nbye()\n");
        HostRun(list + ".lua", true); /* not timed: both halves start with the folder cached */
    }
}

Row FileListing(int n)
{
    char name[120];
    snprintf(name, sizeof name, "a file listing of %d entries in capitals, the files in small letters", n);
    Row r{name, "ms", "<= 2x", 2.0, n > 10000 ? 3 : 5, {}, "baseline: the same listing in exact case", n};
    r.run = [n]() {
        MakeListing(n);
        std::string caps = Path("caps" + std::to_string(n)) + ".lua";
        std::string exact = Path("exact" + std::to_string(n)) + ".lua";
        double ours = HostRun(caps, true);
        return Sample{ours, HostRun(exact, true)};
    };
    return r;
}

/* ==== User lookups ==== */

/* A users folder of n records Caller1 ... Callern in data folder users<n>, its index made by
 * a first lookup in another case (the note gives how long that rebuild took). */
double MakeUsers(int n)
{
    std::string dir = Path("users" + std::to_string(n));
    fs::create_directories(dir + "/users");
    for (int i = 1; i <= n; i++)
        WriteFile(dir + "/users/Caller" + std::to_string(i),
                  "calls            " + std::to_string(i) + "\r\nlevel            10\r\n");
    fs::current_path(dir);
    double t0 = NowMs();
    USR_Load("CALLER1");
    return NowMs() - t0;
}

enum class Who { Exact, OtherCase, Nobody };

/* us a USR_Load of one of 2,000 names picked at random, in the folder of the current row. */
double LoadUsers(int n, Who who)
{
    constexpr int loads = 2000;
    unsigned seed = 11;
    int found = 0;
    double t0 = NowMs();
    for (int i = 0; i < loads; i++) {
        std::string number = std::to_string(1 + Pick(&seed, (size_t)n));
        std::string name = who == Who::Exact ? "Caller" + number : who == Who::OtherCase ? "cALLER" + number : "Nobody" + number;
        found += USR_Load(name.c_str()) == 0;
    }
    double us = (NowMs() - t0) * 1000 / loads;
    if (found != (who == Who::Nobody ? 0 : loads))
        fprintf(stderr, "table_bench: %d of %d users found\n", found, loads);
    return us;
}

Row UserLookup(int n, Who who)
{
    char name[120];
    snprintf(name, sizeof name, "loaduser of a name %s, at %d users",
             who == Who::OtherCase ? "in another case" : "that is no user", n);
    Row r{name, "us", "<= 2x", 2.0, 9, {}, ""};
    r.run = [n, who, warmed = false]() mutable {
        static std::vector<int> made;
        static std::vector<double> rebuilt;
        fs::path back = fs::current_path();
        if (std::find(made.begin(), made.end(), n) == made.end()) {
            made.push_back(n);
            rebuilt.push_back(MakeUsers(n));
        }
        fs::current_path(Path("users" + std::to_string(n)));
        if (!warmed) { /* not timed: both halves start with their names looked up once */
            LoadUsers(n, who);
            LoadUsers(n, Who::Exact);
            warmed = true;
        }
        double ours = LoadUsers(n, who), base = LoadUsers(n, Who::Exact);
        fs::current_path(back);
        char text[160];
        snprintf(text, sizeof text, "baseline: loaduser of a name in exact case; the index was built in %.2f ms",
                 rebuilt[std::find(made.begin(), made.end(), n) - made.begin()]);
        return Sample{ours, base, text};
    };
    return r;
}

/* ==== Log-on ==== */

/* CPU milliseconds (user and system) of one local host run of script in the data folder. */
double HostCpu(const std::string& script)
{
    struct rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    std::string old = fs::current_path();
    fs::current_path(g_Dir);
    Child c = Start({g_Tandemoor, script}, false);
    Reap(c);
    fs::current_path(old);
    getrusage(RUSAGE_CHILDREN, &after);
    auto ms = [](const struct timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
}

/* One good password checked by the host (Argon2id at libsodium's interactive limits, the
 * brake table read and written twice) against the former board's check in Lua. */
Row Logon()
{
    Row r{"a log-on: one good password checked, CPU", "ms", "< 100 ms", 0, 9, {}, ""};
    r.run = [&r]() {
        static bool made = false;
        if (!made) {
            fs::copy_file(OLD_PASSWORD_LUA, Path("pbkdf2.lua"),
                          fs::copy_options::overwrite_existing);
            WriteFile(Path("make.lua"), "inituser() setpassword('correct horse') newuser('Bench')\n"
                                        "setuservar('pwsalt', '0011223344556677')\n"
                                        "setuservar('pwrounds', '10000')\n"
                                        "runfile('pbkdf2.lua')\n"
                                        "setuservar('pwhash', password_hash('correct horse', '0011223344556677', 10000))\n"
                                        "saveuser('Bench')\n");
            WriteFile(Path("load.lua"), "runfile('pbkdf2.lua') loaduser('Bench')\n");
            WriteFile(Path("check.lua"), "runfile('pbkdf2.lua') loaduser('Bench')\n"
                                         "if checkpassword('correct horse', 'Bench') ~= 1 then error('bad') end\n");
            WriteFile(Path("old.lua"), "runfile('pbkdf2.lua') loaduser('Bench')\n"
                                       "if not password_check('correct horse', getuservar('pwsalt'), 10000,\n"
                                       "    getuservar('pwhash')) then error('bad') end\n");
            HostCpu(Path("make.lua"));
            made = true;
        }
        double load = HostCpu(Path("load.lua"));
        double ours = HostCpu(Path("check.lua")) - load;
        double base = HostCpu(Path("old.lua")) - load;
        return Sample(ours, base);
    };
    r.note = "Argon2id at 64 MiB, 2 passes; baseline: the former board's PBKDF2-SHA256 at 10,000 "
             "rounds in Lua";
    return r;
}

/* ==== Message base ==== */

std::string Body()
{
    std::string body;
    while (body.size() < 1200)
        body += "A line of message text, long enough to look like one.\r";
    body.resize(1200);
    return body;
}

/* Writes n messages into a new area at path; ms a message, or -1 after an error. */
double WriteArea(const std::string& path, int n)
{
    static const std::string body = Body();
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    if (!a)
        return -1;
    double t0 = NowMs();
    for (int i = 0; i < n; i++) {
        MsgHeader h = BenchHeader(i);
        HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
        if (!m || MsgWriteMsg(m, 0, &h, body.data(), (uint32_t)body.size(), (uint32_t)body.size(), 0, nullptr) != 0) {
            fprintf(stderr, "table_bench: %s\n", MsgErrorText());
            MsgCloseArea(a);
            return -1;
        }
        MsgCloseMsg(m);
    }
    MsgCloseArea(a);
    return (NowMs() - t0) / n;
}

constexpr int kMessages = 10000;

Row MsgWrite()
{
    Row r{"write 10,000 messages of 1.2 KB, crash-safe, per message", "us", "<= 2x", 2.0, 3, {},
          "baseline: appending the same bytes (header and text) with one fdatasync each"};
    r.run = []() {
        static int round = 0;
        std::string area = Path("write" + std::to_string(round++));
        double ours = WriteArea(area, kMessages) * 1000;
        static const std::string body = Body();
        std::string rec(238, 'h');
        rec += body;
        int fd = open(Path("append.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        double t0 = NowMs();
        for (int i = 0; i < kMessages; i++)
            if (write(fd, rec.data(), rec.size()) < 0 || fdatasync(fd) != 0)
                break;
        double base = (NowMs() - t0) * 1000 / kMessages;
        close(fd);
        fs::copy_file(area + ".sqd", Path("read.sqd"), fs::copy_options::overwrite_existing);
        fs::copy_file(area + ".sqi", Path("read.sqi"), fs::copy_options::overwrite_existing);
        return Sample{ours, base};
    };
    return r;
}

Row MsgRead()
{
    Row r{"read every header and text of those 10,000 messages", "ms", "<= 4x", 4.0, 9, {},
          "baseline: read() of the data file whole into a buffer already mapped"};
    r.run = []() {
        std::string area = Path("read");
        if (!fs::exists(area + ".sqd") && WriteArea(area, kMessages) < 0)
            return Sample{0, 0};
        std::vector<char> text(65536);
        /* The baseline's buffer is mapped before it is timed, as the text buffer above is: a
         * fresh zero-filled vector would time its page faults, not the read. */
        static std::vector<char> all;
        all.resize((size_t)fs::file_size(area + ".sqd"));
        memset(all.data(), 1, all.size());
        double t0 = NowMs();
        HAREA a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        size_t bytes = 0;
        uint32_t count = a ? MsgGetNumMsg(a) : 0;
        for (uint32_t n = 1; n <= count; n++) {
            HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
            MsgHeader h;
            bytes += (size_t)MsgReadMsg(m, &h, 0, (uint32_t)text.size(), text.data(), 0, nullptr);
            MsgCloseMsg(m);
        }
        if (a)
            MsgCloseArea(a);
        double ours = NowMs() - t0;
        t0 = NowMs();
        int fd = open((area + ".sqd").c_str(), O_RDONLY);
        ssize_t got = read(fd, all.data(), all.size());
        close(fd);
        double base = NowMs() - t0;
        if (got < 0 || bytes == 0)
            fprintf(stderr, "table_bench: the read row read nothing\n");
        return Sample{ours, base};
    };
    return r;
}

/* uid lookups in an area of n messages against a binary search of the same uids in memory. */
Row UidLookup(int n)
{
    char name[80];
    snprintf(name, sizeof name, "MsgUidToMsgn at %d messages, per lookup", n);
    /* The target is absolute at 100k; the smaller areas show the growth. */
    Row r{name, "us", n == 100000 ? "<= 2 us" : "log n", 0, 9, {}, ""};
    r.run = [n]() {
        std::string area = Path("uid" + std::to_string(n));
        if (!fs::exists(area + ".sqd") && WriteArea(area, n) < 0)
            return Sample{0, 0};
        HAREA a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        if (!a)
            return Sample{0, 0};
        std::vector<uint32_t> uids;
        for (uint32_t i = 1; i <= (uint32_t)n; i++)
            uids.push_back(MsgMsgnToUid(a, i));
        constexpr int lookups = 20000;
        unsigned seed = 1;
        uint32_t sum = 0;
        double t0 = NowMs();
        for (int i = 0; i < lookups; i++)
            sum += MsgUidToMsgn(a, uids[Pick(&seed, uids.size())], UID_EXACT);
        double ours = (NowMs() - t0) * 1000 / lookups;
        t0 = NowMs();
        for (int i = 0; i < lookups; i++) {
            uint32_t want = uids[Pick(&seed, uids.size())];
            sum += (uint32_t)(std::lower_bound(uids.begin(), uids.end(), want) - uids.begin()) + 1;
        }
        double base = (NowMs() - t0) * 1000 / lookups;
        MsgCloseArea(a);
        if (sum == 0)
            fprintf(stderr, "table_bench: no uid found\n");
        return Sample{ours, base};
    };
    return r;
}

#ifdef TM_MAIL_ROW
/* The tosser's row: one packet of 10,000 messages for 3 areas (bench/mail/toss_bench.h). */
Row TossRow()
{
    Row r{"toss 10,000 messages of 1 KB into 3 areas, one packet", "ms", "<= 1.5x", 1.5, 5, {}, ""};
    r.run = []() {
        static int round = 0;
        TossFigures f = MeasureToss(g_Dir, round++);
        if (!f.ok)
            fprintf(stderr, "table_bench: the toss row failed\n");
        char note[240];
        snprintf(note, sizeof note,
                 "baseline: the library's batch append of the same messages; per area and packet: %.0f commit "
                 "(target <= 1), %.0f flushes",
                 f.commits_per_area, f.flushes_per_area);
        return Sample{f.toss_ms, f.batch_ms, note, f.commits_per_area > 1};
    };
    return r;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    g_Tandemoor = TANDEMOOR_BIN;
    g_Quillet = QUILLET_BIN;
    int pairs = 0;
    std::vector<std::string> picks;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-pairs") == 0 && i + 1 < argc)
            pairs = atoi(argv[++i]);
        else
            picks.push_back(argv[i]);
    }
    char tmpl[] = "/tmp/table-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 2;
    }
    g_Dir = tmpl;
    /* The programs run there too: what a host leaves in its current folder (the node table,
     * the callers log) goes with the data folder. */
    fs::current_path(g_Dir);
    MsgApiInit init{1, 0, 0};
    MsgOpenApi(&init);

    std::vector<Row> rows = {CheapCall(true), CheapCall(false), PrintfFast(), PrintfPaged(), GetString(),
                             QuilletPaste(), MsgWrite(), MsgRead(), UidLookup(1000), UidLookup(10000),
                             UidLookup(100000), FileListing(10000), FileListing(100000),
                             UserLookup(1000, Who::OtherCase), UserLookup(10000, Who::OtherCase),
                             UserLookup(10000, Who::Nobody), QuilletMemory(), StartUp(), Logon(),
                             LuaSpeed("an empty loop", "empty-loop.lua", kEmptyLoop),
                             LuaSpeed("a hash's work (bit operations, bytes, calls, formats)", "hash-loop.lua", kHashLoop),
                             TelnetPrompt(), TelnetBurst()};
#ifdef TM_MAIL_ROW
    rows.push_back(TossRow());
#endif

    struct utsname u;
    uname(&u);
    printf("machine: %s %s, %ld processors online, load at start: ", u.machine, u.release, sysconf(_SC_NPROCESSORS_ONLN));
    {
        std::ifstream la("/proc/loadavg");
        std::string l1;
        la >> l1;
        printf("%s\n", l1.c_str());
    }
    printf("data folder: %s\n\n", g_Dir.c_str());
    printf("| what | ours | baseline | ratio | target | pairs |\n|---|---|---|---|---|---|\n");
    fflush(stdout);
    int missed = 0;
    for (Row& r : rows) {
        bool picked = picks.empty();
        for (const std::string& w : picks)
            picked = picked || r.name.find(w) != std::string::npos;
        if (!picked)
            continue;
        int n = pairs > 0 ? pairs : r.pairs;
        std::vector<double> ours, base, ratios;
        bool alsoMissed = false;
        for (int i = 0; i < n; i++) {
            Sample s = r.run();
            ours.push_back(s.ours);
            base.push_back(s.base);
            /* The ratio of each pair taken side by side: a burst of load on the machine
             * weighs on both halves of a pair, not on one half of the medians. */
            if (s.base > 0)
                ratios.push_back(s.ours / s.base);
            if (!s.note.empty())
                r.note = s.note;
            alsoMissed = s.missed;
        }
        /* The ratio is the median of the pairs' own ratios: a pair is ours and its baseline
         * under the same load, which a ratio of the two medians would mix up. */
        double o = Median(ours), b = Median(base);
        double ratio = Median(ratios);
        bool ok = ratio <= r.limit;
        if (r.target == "<= 2 us")
            ok = o <= 2.0;
        if (r.target == "log n")
            ok = true;
        if (r.target == "< 100 ms")
            ok = o < 100.0;
        if (r.target == "100 of 100")
            ok = o >= b;
        missed += ok && !alsoMissed ? 0 : 1;
        printf("| %s | %.2f %s | %.2f %s | %.2fx | %s%s | %d |\n", r.name.c_str(), o, r.unit.c_str(), b,
               r.unit.c_str(), ratio, r.target.c_str(), ok ? "" : " (missed)", n);
        if (r.items > 0) {
            char each[64];
            snprintf(each, sizeof each, "%sours %.2f us each", r.note.empty() ? "" : "; ", o * 1000 / r.items);
            r.note += each;
        }
        if (!r.note.empty())
            printf("|   %s | | | | | |\n", r.note.c_str());
        fflush(stdout);
    }
    printf("\n%d row(s) over target\n", missed);
    fs::current_path("/tmp");
    fs::remove_all(g_Dir);
    return 0;
}
