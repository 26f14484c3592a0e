/* The board behind its web gateway, for the web tests: the gateway as `make serve` starts it
 * (through the launcher's --web), a websocket caller of our own that can misbehave on
 * purpose, and plain HTTP requests. */
#pragma once

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <memory>
#include <random>

#include "board.h"

/* The gateway on a free loopback port; extra gateway options and environment (for the calls'
 * hosts) as given. */
struct WebBoard : Board {
    int port = FreePort();
    std::unique_ptr<Daemon> gateway;

    explicit WebBoard(const std::vector<std::string>& options = {}, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), env.begin(), env.end());
        for (std::string a : {std::string(BBS_DIR) + "/tandemoor-login", std::string("-d"), path, std::string("-b"),
                              BinDir(), std::string("--web"), std::string("--port"), std::to_string(port)})
            argv.push_back(a);
        argv.insert(argv.end(), options.begin(), options.end());
        gateway = std::make_unique<Daemon>(argv);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};

/* One HTTP/1.0 request: the status code and the body (the connection is read to its end). */
struct HttpReply {
    int status = 0;
    std::string body;
};

inline HttpReply HttpGet(int port, const std::string& target)
{
    HttpReply r;
    int s = ConnectTo(port);
    if (s < 0)
        return r;
    std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!write(s, req.data(), req.size());
    std::string got;
    char buf[65536];
    struct pollfd p = {s, POLLIN, 0};
    while (poll(&p, 1, WAIT_MS) > 0) {
        ssize_t n = read(s, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    close(s);
    sscanf(got.c_str(), "HTTP/1.%*d %d", &r.status);
    size_t at = got.find("\r\n\r\n");
    r.body = at == std::string::npos ? "" : got.substr(at + 4);
    return r;
}

/* A websocket caller: the board's output (binary frames) shows in a Terminal's screen, keys
 * go out as binary frames; text frames, huge frames and not reading at all on demand. */
struct WsCaller {
    int fd = -1;
    Terminal view{-1};
    std::string in;       /* bytes received, not yet a whole frame */
    bool closed = false;  /* the gateway closed the websocket (or the connection dropped) */
    int closeCode = 0;
    std::string closeReason;
    std::mt19937 rng{12345};
    bool neverRead = false; /* a caller who has stopped reading */

    /* Connects and upgrades; query and extra header lines ("X-Forwarded-For: ...\r\n") as given.
     * fd stays -1 when the upgrade fails. */
    explicit WsCaller(int port, const std::string& query = "?cols=100&rows=30", const std::string& headers = "",
                      int rcvbuf = 0)
        : WsCaller(Connected{ConnectTo(port, rcvbuf)}, "/call" + query, headers)
    {
    }
    /* The same on a connection already made, with the request's target as given. */
    struct Connected {
        int fd;
    };
    WsCaller(Connected connected, const std::string& target, const std::string& headers)
    {
        fd = connected.fd;
        if (fd < 0)
            return;
        sockaddr_in peer = {};
        socklen_t len = sizeof peer;
        getpeername(fd, (sockaddr*)&peer, &len);
        std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ntohs(peer.sin_port)) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                          headers + "\r\n";
        (void)!write(fd, req.data(), req.size());
        std::string head;
        char ch;
        struct pollfd p = {fd, POLLIN, 0};
        while (head.find("\r\n\r\n") == std::string::npos && poll(&p, 1, WAIT_MS) > 0 && read(fd, &ch, 1) == 1)
            head += ch;
        if (head.compare(0, 12, "HTTP/1.1 101") != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~WsCaller() { hangup(); }

    void hangup()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    /* One frame from the client (masked, as the protocol asks). False when it could not all go. */
    bool send(int opcode, const std::string& data, bool fin = true)
    {
        std::string f;
        f += (char)((fin ? 0x80 : 0) | opcode);
        size_t n = data.size();
        if (n < 126) {
            f += (char)(0x80 | n);
        } else if (n < 65536) {
            f += (char)(0x80 | 126);
            f += (char)(n >> 8);
            f += (char)n;
        } else {
            f += (char)(0x80 | 127);
            for (int i = 7; i >= 0; i--)
                f += (char)(n >> (8 * i));
        }
        unsigned char mask[4];
        for (unsigned char& m : mask)
            m = (unsigned char)rng();
        f.append((const char*)mask, 4);
        for (size_t i = 0; i < n; i++)
            f += (char)(data[i] ^ mask[i % 4]);
        return writeAll(f);
    }
    bool type(const std::string& keys) { return send(2, keys); }

    bool writeAll(const std::string& bytes)
    {
        /* Reading on while the write waits, as a browser does (unless told never to read):
         * the board's echo must not stop the board from taking keys. */
        for (size_t at = 0; at < bytes.size();) {
            struct pollfd p = {fd, (short)(POLLOUT | (neverRead ? 0 : POLLIN)), 0};
            if (fd < 0 || poll(&p, 1, WAIT_MS) <= 0)
                return false;
            if (p.revents & POLLIN)
                pump(0);
            if (!(p.revents & POLLOUT))
                continue;
            ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += (size_t)n;
        }
        return true;
    }

    /* Reads what has arrived (waiting up to ms for the first bytes) and takes whole frames;
     * false when nothing came. */
    bool pump(int ms)
    {
        struct pollfd p = {fd, POLLIN, 0};
        if (fd < 0 || closed || poll(&p, 1, ms) <= 0)
            return false;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            closed = true;
            return true;
        }
        in.append(buf, (size_t)n);
        while (in.size() >= 2) {
            size_t len = (unsigned char)in[1] & 0x7f, at = 2;
            if (len == 126) {
                if (in.size() < 4)
                    return true;
                len = ((unsigned char)in[2] << 8) | (unsigned char)in[3];
                at = 4;
            } else if (len == 127) {
                if (in.size() < 10)
                    return true;
                len = 0;
                for (int i = 2; i < 10; i++)
                    len = (len << 8) | (unsigned char)in[i];
                at = 10;
            }
            if (in.size() < at + len)
                return true;
            int opcode = in[0] & 0x0f;
            std::string payload = in.substr(at, len);
            in.erase(0, at + len);
            if (opcode == 2 || opcode == 0) {
                view.show(payload.data(), payload.size());
            } else if (opcode == 8) {
                closed = true;
                if (payload.size() >= 2)
                    closeCode = ((unsigned char)payload[0] << 8) | (unsigned char)payload[1];
                closeReason = payload.size() > 2 ? payload.substr(2) : "";
            } else if (opcode == 9) {
                send(10, payload);
            }
        }
        return true;
    }

    bool expect(const std::string& text, int ms = WAIT_MS)
    {
        for (int waited = 0;;) {
            size_t at = view.screen.find(text, view.mark);
            if (at != std::string::npos) {
                view.mark = at + text.size();
                return true;
            }
            if (fd < 0 || closed || waited >= ms)
                return false;
            if (!pump(100))
                waited += 100;
        }
    }
    bool answer(const std::string& prompt, const std::string& keys) { return expect(prompt) && type(keys); }

    /* Reads until the gateway closes the websocket; false after the time-out. */
    bool waitClosed(int ms = WAIT_MS)
    {
        for (int waited = 0; !closed && fd >= 0 && waited < ms;)
            if (!pump(100))
                waited += 100;
        return closed;
    }
    const std::string& screen() const { return view.screen; }
};

/* The gateway process's peak resident memory in kB (VmHWM), 0 when unreadable. */
inline long PeakKb(pid_t pid)
{
    std::string status;
    char buf[4096];
    int f = open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY);
    ssize_t n = f >= 0 ? read(f, buf, sizeof buf - 1) : 0;
    if (f >= 0)
        close(f);
    status.assign(buf, n > 0 ? (size_t)n : 0);
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
}
