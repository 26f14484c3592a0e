/* The web gateway with a websocket caller of our own: the caller's address and window reach
 * the launcher and the logs, resizes reach the call's line, and callers who misbehave (floods
 * of keys, text frames, never reading, too many at once, paths where no page is) cost the
 * gateway neither its memory nor other callers their calls. */
#include "web.h"

#include <functional>
#include <regex>
#include <sys/stat.h>

namespace {

/* The host of the board's one call: the process named tandemoor working in its folder. */
pid_t HostIn(const std::string& folder)
{
    std::error_code ec;
    std::string want = fs::canonical(folder, ec).string();
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec2;
        if (fs::read_symlink(e.path() / "cwd", ec2).string() != want)
            continue;
        int f = open((e.path() / "comm").c_str(), O_RDONLY);
        char comm[32] = "";
        if (f >= 0) {
            (void)!read(f, comm, sizeof comm - 1);
            close(f);
        }
        if (std::string(comm) == "tandemoor\n")
            return (pid_t)atoi(pid.c_str());
    }
    return -1;
}

/* The window size of a process's descriptor 3 (the host's line), "COLSxROWS". */
std::string LineSize(pid_t pid)
{
    int f = open(("/proc/" + std::to_string(pid) + "/fd/3").c_str(), O_RDWR | O_NOCTTY);
    struct winsize ws = {};
    bool ok = f >= 0 && ioctl(f, TIOCGWINSZ, &ws) == 0;
    if (f >= 0)
        close(f);
    return ok ? std::to_string(ws.ws_col) + "x" + std::to_string(ws.ws_row) : "?";
}

/* Asks for a download of the listed file number; the link the board shows (or the line). */
std::string LinkShown(WsCaller& c, const std::string& number)
{
    if (!c.answer("Files (? lists): ", "d\r") || !c.answer("to download: ", number + "\r") ||
        !c.expect("(one fetch, within ten minutes, during this call):") || !c.expect("\n"))
        return c.screen();
    size_t from = c.view.mark;
    if (!c.expect("\n"))
        return c.screen();
    std::string line = c.screen().substr(from, c.view.mark - from);
    return line.substr(0, line.find_first_of("\r\n"));
}

bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < WAIT_MS / 100; i++) {
        if (done())
            return true;
        usleep(100000);
    }
    return done();
}

} // namespace

/* ==== Who calls ==== */

TEST(WebGateway, AddressWindowAndResizeReachTheCall)
{
    WebBoard b;
    ASSERT_TRUE(Listening(b.port));
    WsCaller c(b.port, "?cols=100&rows=30");
    ASSERT_GE(c.fd, 0);
    ASSERT_TRUE(Register(c, "Web Walker", "secret1")) << c.screen();
    ASSERT_TRUE(c.answer("Main (? lists): ", "who\r"));
    EXPECT_TRUE(c.expect("Your window: 100 columns, 30 lines")) << c.screen();
    // A resize: the host's line takes the new size (so the kernel sends it SIGWINCH).
    pid_t host = HostIn(b.path);
    ASSERT_GT(host, 0);
    EXPECT_EQ(LineSize(host), "100x30");
    ASSERT_TRUE(c.send(1, "resize 132 43"));
    EXPECT_TRUE(WaitFor([&] { return LineSize(host) == "132x43"; })) << LineSize(host);
    ASSERT_TRUE(c.answer("Main (? lists): ", "g\r"));
    EXPECT_TRUE(c.expect("Thanks for calling"));
    EXPECT_TRUE(c.waitClosed()) << "the websocket closes when the call ends";
    EXPECT_EQ(c.closeCode, 1000);
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    EXPECT_NE(b.logs().find("call by web from 127.0.0.1, window 100x30"), std::string::npos) << b.logs();
    EXPECT_NE(b.read("logs/callers").find("\tWeb Walker\tweb\t127.0.0.1\t"), std::string::npos)
        << b.read("logs/callers");
    // Web callers start in UTF-8 (set 5): the new record says so.
    EXPECT_NE(b.read("users/Web Walker").find("charset          5"), std::string::npos) << b.read("users/Web Walker");
}

/* X-Forwarded-For names the caller only when the peer is a proxy the sysop trusts; the last
 * address not of a trusted proxy is the caller's. */
TEST(WebGateway, ForwardedForCountsFromTrustedProxiesOnly)
{
    struct Case {
        std::vector<std::string> options;
        std::string header, shown;
    } cases[] = {
        {{}, "X-Forwarded-For: 203.0.113.9\r\n", "call by web from 127.0.0.1,"},
        {{"--trusted-proxy", "127.0.0.1"}, "X-Forwarded-For: 203.0.113.9\r\n", "call by web from 203.0.113.9,"},
        {{"--trusted-proxy", "127.0.0.1", "--trusted-proxy", "192.0.2.1"},
         "X-Forwarded-For: 198.51.100.4, 203.0.113.9, 192.0.2.1\r\n", "call by web from 203.0.113.9,"},
        {{"--trusted-proxy", "127.0.0.1"}, "X-Forwarded-For: $(reboot)\r\n", "call by web from 127.0.0.1,"},
        {{"--trusted-proxy", "127.0.0.1"}, "", "call by web from 127.0.0.1,"},
    };
    for (const Case& k : cases) {
        WebBoard b(k.options);
        ASSERT_TRUE(Listening(b.port));
        {
            WsCaller c(b.port, "", k.header);
            ASSERT_GE(c.fd, 0);
            EXPECT_TRUE(c.expect("(or NEW")) << c.screen();
        }
        EXPECT_TRUE(NoProcessLeftIn(b.path));
        EXPECT_NE(b.logs().find(k.shown + " window 80x25"), std::string::npos) << k.header << b.logs();
    }
}

/* ==== Callers who misbehave ==== */

/* 10 MB of keys at the main menu's prompt: the board takes them all, a line of 1023 at a
 * time, and goes on; the gateway holds no more than a few chunks of them at any time. At the
 * log-on prompt the same flood ends the call (no name and password fit). */
TEST(WebGateway, TenMegabytesOfKeys)
{
    WebBoard b;
    ASSERT_TRUE(Listening(b.port));
    long before = PeakKb(b.gateway->pid);
    {
        WsCaller c(b.port);
        ASSERT_TRUE(Register(c, "Key Flood", "secret1")) << c.screen();
        ASSERT_TRUE(c.expect("Main (? lists): "));
        std::string chunk(65536, 'x');
        size_t sent = 0;
        while (sent < (10u << 20) && c.send(2, chunk)) {
            sent += chunk.size();
            c.view.screen.clear(); /* the echo: read and let go */
            c.view.mark = 0;
            while (c.pump(0)) {
            }
        }
        EXPECT_EQ(sent, 10u << 20);
        ASSERT_TRUE(c.type("\rwho\r"));
        EXPECT_TRUE(c.expect("You are Key Flood")) << c.screen().substr(0, 300);
    }
    {
        WsCaller c(b.port);
        ASSERT_TRUE(c.expect("(or NEW"));
        std::string chunk(65536, 'y');
        for (size_t sent = 0; sent < (10u << 20) && c.send(2, chunk); sent += chunk.size())
            c.pump(0);
        EXPECT_TRUE(c.waitClosed()) << "the board ends a call that never logs on";
    }
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    EXPECT_LT(PeakKb(b.gateway->pid) - before, 4096) << "the gateway buffered the keys";
    WsCaller next(b.port);
    EXPECT_TRUE(next.expect("(or NEW")) << "the next caller is served";
}

/* Keys come in binary frames; a text frame that is no control message (short, huge, in
 * fragments) is ignored and the call goes on. */
TEST(WebGateway, TextFramesAreNoKeys)
{
    WebBoard b;
    ASSERT_TRUE(Listening(b.port));
    WsCaller c(b.port);
    ASSERT_TRUE(c.expect("(or NEW"));
    ASSERT_TRUE(c.send(1, "sysop\r"));
    ASSERT_TRUE(c.send(1, std::string(200000, 'q')));
    ASSERT_TRUE(c.send(1, "resize 1", false));
    ASSERT_TRUE(c.send(0, "00 40 and more", true));
    ASSERT_TRUE(c.send(1, "resize -5 0"));
    ASSERT_TRUE(c.type("new\r"));
    ASSERT_TRUE(c.expect("want to use: ")) << c.screen();
    EXPECT_EQ(c.screen().find("No one of that name"), std::string::npos) << c.screen();
    EXPECT_EQ(LineSize(HostIn(b.path)), "100x30");
    ASSERT_TRUE(c.type("Frame Tester\r"));
    EXPECT_TRUE(c.expect("(y/N) ")) << c.screen();
}

/* A caller who never reads while the board prints a long text: the gateway stops reading the
 * host's output, the host's writes wait and it ends the call as for any caller who stops
 * reading, saving the map; the gateway's memory stays as it was. */
TEST(WebGateway, CallerWhoNeverReads)
{
    WebBoard b({}, {"TANDEMOOR_OUTPUT_SECONDS=3"});
    std::string big;
    while (big.size() < (12u << 20))
        big += "A long text that nobody reads, line after line after line after line.\n";
    b.tmp.write("board/files/general/BIG.TXT", big);
    b.tmp.write("board/files/general/files.lst", "BIG.TXT,TX:Twelve megabytes of text\n");
    ASSERT_TRUE(Listening(b.port));
    long before = PeakKb(b.gateway->pid);
    WsCaller c(b.port, "?cols=80&rows=25", "", 4096);
    ASSERT_TRUE(Register(c, "Never Reads", "secret1")) << c.screen();
    ASSERT_TRUE(c.answer("Main (? lists): ", "f\r"));
    ASSERT_TRUE(c.answer("Files (? lists): ", "l\r"));
    ASSERT_TRUE(c.answer("Files (? lists): ", "v\r"));
    ASSERT_TRUE(c.answer("to view: ", "1\r"));
    ASSERT_TRUE(c.expect("-- More")) << c.screen();
    c.neverRead = true;
    ASSERT_TRUE(c.type("n")); // non-stop, and from now on nothing is read
    EXPECT_TRUE(WaitFor([&] { return b.logs().find("call ended, exit code 0") != std::string::npos; }))
        << b.logs().substr(0, 300);
    EXPECT_NE(b.logs().find("Error writing to com port! (110)"), std::string::npos);
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    EXPECT_TRUE(fs::exists(b.file("msgmap/Never Reads"))) << "the map is saved on the way out";
    EXPECT_LT(PeakKb(b.gateway->pid) - before, 4096) << "the gateway buffered the output";
    EXPECT_TRUE(c.waitClosed()) << "the gateway closes a caller whose call has ended ";
}

/* 100 callers more than the limit at once: each sees the board-full screen and a close with
 * "try again later"; the calls within the limit go on, and a caller after them is served. */
TEST(WebGateway, HundredCallersBeyondTheLimit)
{
    WebBoard b({"--max-calls", "3"});
    ASSERT_TRUE(Listening(b.port));
    std::vector<std::unique_ptr<WsCaller>> in, out;
    for (int i = 0; i < 3; i++) {
        in.push_back(std::make_unique<WsCaller>(b.port));
        ASSERT_TRUE(in.back()->expect("(or NEW")) << i;
    }
    for (int i = 0; i < 100; i++)
        out.push_back(std::make_unique<WsCaller>(b.port));
    int full = 0;
    for (auto& c : out)
        if (c->fd >= 0 && c->expect("The board is full: all 3 lines are busy.") && c->waitClosed() && c->closeCode == 1013)
            full++;
    EXPECT_EQ(full, 100);
    EXPECT_EQ(ProcessesIn(b.path), 3 * 2) << "a launcher and a host for each call within the limit";
    for (auto& c : in) {
        ASSERT_TRUE(c->type("new\r"));
        EXPECT_TRUE(c->expect("want to use: ")) << c->screen();
    }
    in.clear();
    out.clear();
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    WsCaller later(b.port);
    EXPECT_TRUE(later.expect("(or NEW")) << later.screen();
}

/* ==== HTTP ==== */

/* No request reaches a file outside the page; download links serve their own call's file
 * once, and nothing outside the file area is ever offered. */
TEST(WebGateway, PathsAndOtherCallsDownloads)
{
    WebBoard b;
    // A file list naming a file outside the area, and a link in the area that points out of it.
    b.tmp.write("board/files/general/files.lst",
                "README.TXT,TX:About\nRULES.TXT,TX:Rules\n../../config.lua,TX:The settings\nLINK.TXT,TX:A link out\n");
    fs::create_symlink("../../config.lua", b.file("files/general/LINK.TXT"));
    ASSERT_TRUE(Listening(b.port));
    for (const char* target : {"/../main.lua", "/%2e%2e/main.lua", "/download/../../main.lua", "/..%2fmain.lua",
                               "/index.html/../../../main.lua", "/main.lua", "/../config.lua", "/%2e%2e/%2e%2e/bbs/board/main.lua", "/.%2e/.%2e/etc/passwd", "//etc/passwd"}) {
        HttpReply r = HttpGet(b.port, target);
        EXPECT_NE(r.status, 200) << target;
        EXPECT_EQ(r.body.find("BOARD_NAME"), std::string::npos) << target;
        EXPECT_EQ(r.body.find("FILE_AREAS"), std::string::npos) << target;
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << target;
    }
    EXPECT_EQ(HttpGet(b.port, "/").status, 200);

    WsCaller one(b.port), two(b.port);
    for (auto* c : {&one, &two}) {
        ASSERT_TRUE(Register(*c, c == &one ? "Caller One" : "Caller Two", "secret1")) << c->screen();
        ASSERT_TRUE(c->answer("Main (? lists): ", "f\r"));
        ASSERT_TRUE(c->answer("Files (? lists): ", "l\r"));
        ASSERT_TRUE(c->expect("Link.Txt")) << c->screen();
    }
    std::string url1 = LinkShown(one, "2"), url2 = LinkShown(two, "1");
    ASSERT_EQ(url1.compare(0, b.url().size() + 9, b.url() + "download/"), 0) << url1 << one.screen();
    ASSERT_EQ(url2.compare(0, b.url().size() + 9, b.url() + "download/"), 0) << url2 << two.screen();
    std::string path1 = url1.substr(b.url().size() - 1), path2 = url2.substr(b.url().size() - 1);

    // The other call's token with this call's file, a made-up token: refused.
    std::string token2 = path2.substr(10, 32);
    EXPECT_EQ(HttpGet(b.port, "/download/" + token2 + "/RULES.TXT").status, 404);
    EXPECT_EQ(HttpGet(b.port, "/download/" + std::string(32, '0') + "/RULES.TXT").status, 404);
    // One fetch of one's own link, then no more.
    HttpReply got = HttpGet(b.port, path1);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, b.read("files/general/RULES.TXT"));
    EXPECT_EQ(HttpGet(b.port, path1).status, 404);
    EXPECT_TRUE(WaitFor([&] { return b.read("logs/transfer.log").find("files/general/RULES.TXT") != std::string::npos; }));
    EXPECT_TRUE(std::regex_search(b.read("logs/transfer.log"),
                                  std::regex("^H +161 +0 bps +\\d+ cps +0 errors +0 +1024 files/general/RULES.TXT 0\n")))
        << b.read("logs/transfer.log");
    // Outside the area: neither the listed path nor the link out is offered.
    for (const char* name : {"../../config.lua", "Link.Txt"}) {
        ASSERT_TRUE(one.answer("Files (? lists): ", "l\r"));
        size_t from = one.view.mark;
        ASSERT_TRUE(one.expect("Link.Txt")) << one.screen();
        std::string listing = one.screen().substr(from);
        std::smatch m; // the number the listing gives the entry
        ASSERT_TRUE(std::regex_search(listing, m, std::regex("(\\d+) +" + std::regex_replace(name, std::regex("[.]"), "\\."))))
            << listing;
        std::string number = m[1];
        ASSERT_TRUE(one.answer("Files (? lists): ", "d\r"));
        ASSERT_TRUE(one.answer("to download: ", number + "\r"));
        EXPECT_TRUE(one.expect("No download link: That file is not in a file area.")) << name << one.screen();
    }
    // A link dies with its call.
    two.hangup();
    EXPECT_TRUE(WaitFor([&] { return ProcessesIn(b.path) == 2; }));
    EXPECT_EQ(HttpGet(b.port, path2).status, 404);
}
