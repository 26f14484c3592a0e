/* tandemoor-nodes: the sysop's tool for the nodes of a board.
 *
 *     tandemoor-nodes [-d datadir] list | send N TEXT | hangup N | chat N | watch
 *
 * It works on the node table in the data folder (see nodes/node.h): it lists the calls,
 * queues messages from "Sysop", hangs up on a call, breaks in for a chat over a node's chat
 * line, and watches the table live. Texts of the table are code page 850; the sysop's
 * terminal is taken to speak UTF-8, both ways. Exit codes: 0 done, 1 the node is free (or the
 * action failed), 2 a bad command line. */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nodes/chat.h"
#include "nodes/node.h"
#include "terminal/utf8.h"

/* ==== The sysop's terminal ==== */

static struct termios nt_Saved;
static bool nt_Raw = false;

static void nt_Restore()
{
    if (nt_Raw)
        tcsetattr(0, TCSANOW, &nt_Saved);
    nt_Raw = false;
}

/* Keys one at a time, unechoed, while the tool reads them itself (chat, watch). */
static void nt_RawKeys()
{
    if (!isatty(0) || tcgetattr(0, &nt_Saved) != 0)
        return;
    struct termios t = nt_Saved;
    t.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    t.c_iflag &= ~(IXON | ICRNL | INLCR);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &t) == 0) {
        nt_Raw = true;
        atexit(nt_Restore);
    }
}

static void nt_Write(const std::string& s)
{
    for (size_t done = 0; done < s.size();) {
        ssize_t n = write(1, s.data() + done, s.size() - done);
        if (n <= 0)
            return;
        done += (size_t)n;
    }
}

/* A text of the table (code page 850) for the terminal. */
static std::string nt_Show(const std::string& cp850)
{
    std::string out;
    UTF_Append850(&out, cp850.data(), cp850.size());
    return out;
}

/* A text the sysop typed (UTF-8) in code page 850. */
static std::string nt_From(std::string utf8)
{
    utf8.resize(UTF_DecodeText850(utf8.data(), utf8.size()));
    return utf8;
}

/* ==== list and watch ==== */

/* A text cut or padded to w characters (one byte each in code page 850). */
static std::string nt_Column(const std::string& s, size_t w)
{
    std::string c = s.substr(0, w);
    c.resize(w, ' ');
    return c;
}

static std::string nt_Table(const std::vector<NodeInfo>& list)
{
    if (list.empty())
        return "No caller is on.\n";
    std::string out = "Node Name                 Activity             Since               Front  Address\n";
    for (const NodeInfo& i : list) {
        std::string line = std::string(4 - std::min<size_t>(4, std::to_string(i.node).size()), ' ') +
                           std::to_string(i.node) + " " + nt_Column(i.name.empty() ? "-" : i.name, 20) + " " +
                           nt_Column(i.activity, 20) + " " + nt_Column(i.since, 19) + " " +
                           nt_Column(i.front, 6) + " " + (i.address.empty() ? "-" : i.address);
        if (!i.page.empty())
            line += "  *** paging the sysop since " + i.page.substr(i.page.find(',') + 1) + " ***";
        out += nt_Show(line) + "\n";
    }
    return out;
}

static int nt_List()
{
    nt_Write(nt_Table(NOD_List()));
    return 0;
}

/* True when the sysop asked the watch or the chat to end: q (watch only), ESC, Ctrl-C, or
 * the end of the input. */
static bool nt_Quit(const char* keys, ssize_t n, bool q)
{
    if (n <= 0)
        return true;
    for (ssize_t i = 0; i < n; i++)
        if (keys[i] == 3 || (keys[i] == 27 && (i + 1 >= n || (keys[i + 1] != '[' && keys[i + 1] != 'O'))) ||
            (q && (keys[i] == 'q' || keys[i] == 'Q')))
            return true;
    return false;
}

static int nt_Watch()
{
    nt_RawKeys();
    std::string shown;
    std::vector<std::string> pages; /* "<node> <page time>" of the pages already rung for */
    for (;;) {
        std::vector<NodeInfo> list = NOD_List();
        std::vector<std::string> now;
        bool ring = false;
        for (const NodeInfo& i : list)
            if (!i.page.empty()) {
                std::string key = std::to_string(i.node) + " " + i.page + " " + i.call;
                now.push_back(key);
                bool known = false;
                for (const std::string& p : pages)
                    known = known || p == key;
                ring = ring || !known;
            }
        pages = now;
        std::string table = nt_Table(list);
        if (table != shown || ring) {
            shown = table;
            std::string screen = "\x1b[H\x1b[2J" + table + "\n(q ends the watch)\n";
            nt_Write(ring ? "\a" + screen : screen);
        }
        struct pollfd p = {0, POLLIN, 0};
        if (poll(&p, 1, 250) > 0) {
            char keys[64];
            ssize_t n = read(0, keys, sizeof keys);
            if (nt_Quit(keys, n, true))
                return 0;
        }
    }
}

/* ==== send and hangup ==== */

/* A node number from the command line: digits only, 0 (when allowed) to NOD_MAX; -1 else. */
static int nt_Node(const char* s, bool allowAll)
{
    if (!*s || strspn(s, "0123456789") != strlen(s) || strlen(s) > 6)
        return -1;
    int n = atoi(s);
    return (n == 0 && !allowAll) || n > NOD_MAX ? -1 : n;
}

static int nt_Send(int n, const std::string& text)
{
    int rc = NOD_Send(n, 0, "Sysop", nt_From(text));
    if (rc == 0) {
        nt_Write("Sent.\n");
        return 0;
    }
    if (rc > 0)
        fprintf(stderr, "%s\n", NOD_Clean(text, NOD_TEXT_MAX).empty() ? "Nothing to send."
                                : n == 0 ? "No caller is on." : ("Node " + std::to_string(n) + " is free.").c_str());
    return 1;
}

static int nt_Free(int n)
{
    fprintf(stderr, "Node %d is free.\n", n);
    return 1;
}

/* The call on the node ends as when its caller hangs up: the host's shutdown saves what the
 * call holds. The tool waits (within a bound) for the node to be free. */
static int nt_Hangup(int n)
{
    NodeInfo i = NOD_Read(n);
    if (!i.online)
        return nt_Free(n);
    if (i.pid <= 0 || kill(i.pid, SIGHUP) != 0) {
        fprintf(stderr, "Can't hang up node %d: %s\n", n, strerror(i.pid <= 0 ? ESRCH : errno));
        return 1;
    }
    for (int waited = 0; waited < 20000; waited += 50) {
        NodeInfo now = NOD_Read(n);
        if (!now.online || now.call != i.call) {
            nt_Write("Node " + std::to_string(n) + " hung up.\n");
            return 0;
        }
        usleep(50000);
    }
    nt_Write("Node " + std::to_string(n) + " is hanging up: its call ends when the program it runs has ended.\n");
    return 0;
}

/* ==== chat ==== */

struct NtChat {
    int fd = -1;
    int node = 0;
    bool started = false;
    std::string caller = "Caller";
    std::string input; /* the sysop's line so far, UTF-8 */
    std::string pending;
};

static const char* const NT_PROMPT = "Sysop: ";

/* Shows a line of the other side above the sysop's own line, which is drawn again. */
static void nt_ChatShow(const NtChat& c, const std::string& line)
{
    nt_Write("\r\x1b[K" + line + "\r\n" + (c.started ? NT_PROMPT + c.input : ""));
}

/* The socket's lines. False when the chat is over. */
static bool nt_ChatFromHost(NtChat& c)
{
    std::vector<ChatLine> lines;
    int rc = NOD_ChatRead(c.fd, &c.pending, &lines);
    for (const ChatLine& l : lines) {
        if (l.kind == 'N') {
            c.started = true;
            if (!l.text.empty())
                c.caller = l.text;
            nt_ChatShow(c, "Chat with " + nt_Show(c.caller) + " on node " + std::to_string(c.node) +
                               ". ESC or /q ends it.");
        } else if (l.kind == 'L') {
            nt_ChatShow(c, nt_Show(c.caller) + ": " + nt_Show(l.text));
        } else if (l.kind == 'Q') {
            rc = -1;
        }
    }
    if (rc != 0)
        nt_ChatShow(c, "The call has ended the chat.");
    return rc == 0;
}

/* The sysop's keys. False when the sysop ends the chat. */
static bool nt_ChatKeys(NtChat& c, const char* keys, ssize_t n)
{
    if (nt_Quit(keys, n, false))
        return false;
    for (ssize_t i = 0; i < n; i++) {
        unsigned char k = (unsigned char)keys[i];
        if (k == 27) {
            /* A key's sequence (an arrow): not text. */
            i++;
            while (i + 1 < n && !((unsigned char)keys[i + 1] >= 0x40 && (unsigned char)keys[i + 1] <= 0x7E))
                i++;
            i++;
        } else if (k == '\r' || k == '\n') {
            if (c.input == "/q" || c.input == "/Q")
                return false;
            if (c.started && !c.input.empty()) {
                NOD_ChatSend(c.fd, 'L', nt_From(c.input));
                nt_Write("\r\n" + std::string(NT_PROMPT));
            }
            c.input.clear();
        } else if (k == 8 || k == 127) {
            /* One character: its UTF-8 continuation bytes go with it. */
            size_t len = c.input.size();
            while (len > 0 && ((unsigned char)c.input[len - 1] & 0xC0) == 0x80)
                len--;
            if (len > 0) {
                c.input.resize(len - 1);
                nt_Write("\b \b");
            }
        } else if (k >= 32 && c.input.size() < NOD_TEXT_MAX * 2) {
            c.input += (char)k;
            if (c.started)
                nt_Write(std::string(1, (char)k));
        }
    }
    return true;
}

static int nt_Chat(int n)
{
    NodeInfo i = NOD_Read(n);
    if (!i.online)
        return nt_Free(n);
    NtChat c;
    c.node = n;
    c.fd = NOD_ChatConnect(n);
    if (c.fd < 0) {
        fprintf(stderr, "Can't reach node %d for a chat: %s\n", n, strerror(errno));
        return 1;
    }
    nt_RawKeys();
    nt_Write("Calling node " + std::to_string(n) + " (the chat begins at its next key wait; ESC ends)...\r\n");
    for (;;) {
        struct pollfd p[2] = {{0, POLLIN, 0}, {c.fd, POLLIN, 0}};
        if (poll(p, 2, 1000) < 0)
            continue;
        if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) && !nt_ChatFromHost(c))
            break;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char keys[256];
            ssize_t got = read(0, keys, sizeof keys);
            if (!nt_ChatKeys(c, keys, got)) {
                NOD_ChatSend(c.fd, 'Q', "");
                nt_Write("\r\nChat ended.\r\n");
                break;
            }
        }
    }
    close(c.fd);
    return 0;
}

/* ==== Entry ==== */

static int nt_Usage()
{
    fprintf(stderr, "usage: tandemoor-nodes [-d datadir] list | send N TEXT | hangup N | chat N | watch\n"
                    "  N is a node number; send 0 sends to every node.\n");
    return 2;
}

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    const char* home = getenv("TANDEMOOR_HOME");
    std::string data = home && *home ? home : ".";
    int a = 1;
    if (a + 1 < argc && strcmp(argv[a], "-d") == 0) {
        data = argv[a + 1];
        a += 2;
    }
    if (a >= argc)
        return nt_Usage();
    if (chdir(data.c_str()) != 0) {
        fprintf(stderr, "Can't use the data folder '%s': %s\n", data.c_str(), strerror(errno));
        return 1;
    }
    std::string cmd = argv[a];
    int rest = argc - a - 1;
    if (cmd == "list" && rest == 0)
        return nt_List();
    if (cmd == "watch" && rest == 0)
        return nt_Watch();
    int n = rest >= 1 ? nt_Node(argv[a + 1], cmd == "send") : -1;
    if (rest >= 1 && n < 0) {
        fprintf(stderr, "Bad node number '%s': 1 to %d.\n", argv[a + 1], NOD_MAX);
        return 2;
    }
    if (cmd == "send" && rest >= 2) {
        std::string text = argv[a + 2];
        for (int i = a + 3; i < argc; i++)
            text += std::string(" ") + argv[i];
        return nt_Send(n, text);
    }
    if (cmd == "hangup" && rest == 1)
        return nt_Hangup(n);
    if (cmd == "chat" && rest == 1)
        return nt_Chat(n);
    return nt_Usage();
}
