/* Callers in a real browser: Debian's headless Chromium on the page the gateway serves,
 * driven by browser.js (puppeteer-core). The scenario checks what the browser shows; this
 * side sets up the board and checks what the calls left in it. */
#include "web.h"

#include <regex>

namespace {

/* Runs a scenario of browser.js against the board; its exit code, its output in out. */
int RunBrowser(const WebBoard& b, const std::string& scenario, const std::string& url, std::string& out)
{
    std::string cmd = "TM_NODE_MODULES='" + std::string(NODE_MODULES) + "' node '" + BROWSER_JS + "' " + scenario +
                      " '" + url + "' '" + b.path + "' '" + b.tmp.path() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = p ? pclose(p) : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The welcome screen with a box of code page 850 line and block characters. */
void AddBoxToWelcome(const Board& b)
{
    std::string box = "{lcyan}  \xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\n  \xBA\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xBA\n"
                      "  \xBA\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xBA\n  \xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC{gray}\n";
    b.tmp.write("board/text/welcome.txt", box + b.read("text/welcome.txt"));
}

} // namespace

TEST(WebBrowser, CallRegisterReplyDownloadResizeAndCallAgain)
{
    WebBoard b;
    AddBoxToWelcome(b);
    ASSERT_TRUE(Listening(b.port));
    std::string out;
    ASSERT_EQ(RunBrowser(b, "call", b.url(), out), 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\"first\":\\{\"cols\":(\\d+),\"rows\":(\\d+)\\}"))) << out;
    EXPECT_TRUE(NoProcessLeftIn(b.path)) << "closing the tab ends the second call";

    std::vector<StoredMsg> msgs = ReadArea(b.file("msgbase/local"));
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_STREQ(msgs[1].h.from, "Brow Ser");
    EXPECT_STREQ(msgs[1].h.subj, "Re: Welcome to the board");
    EXPECT_EQ(msgs[1].text, "Thanks for the welcome! :)\r>Second line<\r");
    std::string logs = b.callLogs();
    EXPECT_NE(logs.find("call by web from 127.0.0.1, window " + m[1].str() + "x" + m[2].str()), std::string::npos)
        << logs.substr(0, 200);
    EXPECT_GE(std::stoi(m[1].str()), 80);
    EXPECT_GE(std::stoi(m[2].str()), 25);
    EXPECT_NE(b.read("lastcall.log").find("Brow Ser                            web 127.0.0.1"), std::string::npos)
        << b.read("lastcall.log");
    EXPECT_TRUE(std::regex_search(b.read("logs/transfer.log"), std::regex("^H +161 .* files/general/RULES.TXT 0\n")))
        << b.read("logs/transfer.log");
    EXPECT_FALSE(fs::exists(b.file("zelerr.log"))) << b.read("zelerr.log");
}

TEST(WebBrowser, TwoCallersOneClosesItsTab)
{
    WebBoard b;
    ASSERT_TRUE(Listening(b.port));
    std::string out;
    EXPECT_EQ(RunBrowser(b, "two", b.url(), out), 0) << out;
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    EXPECT_NE(b.read("msgmap/Bob Web").find("local: 1"), std::string::npos);
}

/* https:// and wss:// with the sysop's certificate and key; the second caller finds the
 * board full. */
TEST(WebBrowser, TlsAndTheBoardFull)
{
    TempDir keys;
    std::string cert = keys.file("cert.pem"), key = keys.file("key.pem");
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" + key +
                       "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(system(make.c_str()), 0);
    WebBoard b({"--cert", cert, "--key", key, "--max-calls", "1"});
    ASSERT_TRUE(Listening(b.port));
    std::string out;
    EXPECT_EQ(RunBrowser(b, "tls-full", "https://127.0.0.1:" + std::to_string(b.port) + "/", out), 0) << out;
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    EXPECT_NE(HttpGet(b.port, "/").status, 200) << "plain HTTP on the TLS port";
}
