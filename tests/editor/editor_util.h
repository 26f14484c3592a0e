/* Helpers for the editor tests: a caller on the editor's line with a model of their screen,
 * and CR LF file contents. */
#pragma once

#include <sys/ioctl.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

#include "harness.h"
#include "terminal/utf8.h"
#include "vtscreen.h"

/* Lines as the editor saves them: each ended by CR LF. */
inline std::string Crlf(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\r\n";
    return out;
}

/* The editor in remote mode: "-handle {fd}", then args. */
struct Caller {
    Session s;
    VtScreen vt;
    /* The editor speaks UTF-8 (-utf8): the model is fed the stream read back in code page
     * 850, one character a cell, so that its rows compare with the buffer's bytes. */
    bool utf8 = false;

    Caller(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
           int rows = 25, int cols = 80)
        : s(QUILLET_BIN, Args(args), Options(env)), vt(rows, cols)
    {
    }

    static std::vector<std::string> Args(const std::vector<std::string>& args)
    {
        std::vector<std::string> a = {"-handle", "{fd}"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }

    static SessionOptions Options(const std::vector<std::string>& env)
    {
        SessionOptions o;
        o.line = LineKind::Socket;
        o.env = env;
        return o;
    }

    void type(std::string_view keys) { s.type(keys); }

    /* Waits until the editor has drawn everything, then updates the screen model. */
    void settle(int quietMs = 150)
    {
        s.settle(quietMs);
        if (!utf8) {
            vt.follow(s.screen());
            return;
        }
        std::string stream = s.screen();
        stream.resize(UTF_DecodeText850(stream.data(), stream.size()));
        vt.follow(stream);
    }

    /* Waits until the editor has taken every key typed and sits waiting for the next one,
     * then updates the screen model: its output for those keys is then complete, however
     * slowly a busy machine let it run (a quiet period alone can end mid-drawing). */
    void sync()
    {
        for (int round = 0; round < 2000; round++) {
            s.settle(0);
            if (Idle() && (s.settle(0), Idle()))
                break;
        }
        settle(0);
    }

    /* No typed byte left unread on the line, and the editor asleep (in its key wait). */
    bool Idle()
    {
        int unread = 0;
        if (ioctl(s.lineFd(), TIOCOUTQ, &unread) != 0 || unread != 0)
            return false;
        std::ifstream stat("/proc/" + std::to_string(s.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
    }

    std::vector<std::string> rows(int from, int count)
    {
        settle();
        return vt.rows(from, count);
    }

    /* Ctrl-Z and the exit code. */
    int saveAndQuit()
    {
        type("\x1a");
        return s.wait();
    }
};

/* Quillet (with args, the message file among them) at the console of an 80x25 tmux pane,
 * session "ed", in dir; true once its empty message window is up. */
inline bool StartInTmux(const Tmux& tmux, const TempDir& dir, const std::string& args)
{
    return tmux.run("new-session -d -s ed -x 80 -y 25 \"cd '" + dir.path() + "' && exec '" +
                    QUILLET_BIN + "' " + args + "\"") == 0 &&
           tmux.waitRow(3, "<End>");
}

/* Saves with Ctrl-Z in the pane and hands back the file once it is written ("" after the
 * time-out). */
inline std::string SaveInTmux(const Tmux& tmux, const TempDir& dir, const std::string& name)
{
    tmux.run("send-keys -t ed C-z");
    for (int tries = 0; tries < 500 && dir.read(name).empty(); tries++)
        usleep(20000);
    return dir.read(name);
}

/* "prefix0".."prefix<n-1>" */
inline std::vector<std::string> Numbered(const std::string& prefix, int n)
{
    std::vector<std::string> v;
    for (int i = 0; i < n; i++)
        v.push_back(prefix + std::to_string(i));
    return v;
}
