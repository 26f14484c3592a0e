/* Callers in a real browser: Debian's headless Chromium on the page the gateway serves,
 * driven by browser.js (puppeteer-core). The scenario checks what the browser shows; this
 * side sets up the board and checks what the calls left in it. */
#include "web.h"

#include <fstream>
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

/* The stock welcome screen with a box of code page 850 line and block characters. */
void AddBoxToWelcome(const Board& b)
{
    std::string box = "{lcyan}  \xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\n  \xBA\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xBA\n"
                      "  \xBA\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xBA\n  \xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC{gray}\n";
    std::ifstream stock(std::string(BBS_DIR) + "/board/text/welcome.txt", std::ios::binary);
    b.write("text/welcome.txt", box + std::string(std::istreambuf_iterator<char>(stock), {}));
}

/* A self-signed certificate and key for 127.0.0.1 in dir; false when openssl failed. */
bool MakeCertificate(const TempDir& dir)
{
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" +
                       dir.file("key.pem") + "' -out '" + dir.file("cert.pem") + "' >/dev/null 2>&1";
    return system(make.c_str()) == 0;
}

/* The nginx block of docs/sysop.md, pointed at port: from its "location" line to its "}". */
std::string DocumentedLocation(int port)
{
    std::string doc;
    {
        FILE* f = fopen((std::string(BBS_DIR) + "/../docs/sysop.md").c_str(), "r");
        char buf[65536];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
            doc.append(buf, n);
        if (f)
            fclose(f);
    }
    size_t at = doc.find("        location /bbs/ {");
    size_t end = at == std::string::npos ? at : doc.find("\n        }\n", at);
    if (end == std::string::npos)
        return "";
    std::string block = doc.substr(at, end + 11 - at);
    size_t p = block.find("127.0.0.1:8023");
    if (p != std::string::npos)
        block.replace(p, 14, "127.0.0.1:" + std::to_string(port));
    return block;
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
    std::string logs = b.logs();
    EXPECT_NE(logs.find("call by web from 127.0.0.1, window " + m[1].str() + "x" + m[2].str()), std::string::npos)
        << logs.substr(0, 200);
    EXPECT_GE(std::stoi(m[1].str()), 80);
    EXPECT_GE(std::stoi(m[2].str()), 25);
    EXPECT_NE(b.read("logs/callers").find("\tBrow Ser\tweb\t127.0.0.1\t"), std::string::npos)
        << b.read("logs/callers");
    EXPECT_TRUE(std::regex_search(b.read("logs/transfer.log"), std::regex("^H +161 .* files/general/RULES.TXT 0\n")))
        << b.read("logs/transfer.log");
    EXPECT_FALSE(fs::exists(b.file("zelerr.log"))) << b.read("zelerr.log");
}

TEST(WebBrowser, TwoCallersOneClosesItsTab)
{
    WebBoard b;
    /* The browser's side tells the two calls' logs apart by what their callers saw. */
    b.write("config.lua", b.read("config.lua") + "\nCALL_TRANSCRIPTS = true\n");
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
    ASSERT_TRUE(MakeCertificate(keys));
    WebBoard b({"--cert", keys.file("cert.pem"), "--key", keys.file("key.pem"), "--max-calls", "1"});
    ASSERT_TRUE(Listening(b.port));
    std::string out;
    EXPECT_EQ(RunBrowser(b, "tls-full", "https://127.0.0.1:" + std::to_string(b.port) + "/", out), 0) << out;
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    EXPECT_NE(HttpGet(b.port, "/").status, 200) << "plain HTTP on the TLS port";
}

/* The worked example of docs/sysop.md: Debian's nginx doing TLS in front of the gateway,
 * under /bbs/. A browser calls and downloads through it; a caller's own X-Forwarded-For is
 * replaced by the address nginx saw, which the gateway takes from the trusted proxy. */
TEST(WebBrowser, BehindNginxAsDocumented)
{
    TempDir ng;
    ASSERT_TRUE(MakeCertificate(ng));
    WebBoard b({"--trusted-proxy", "127.0.0.1"});
    std::string location = DocumentedLocation(b.port);
    ASSERT_NE(location.find("proxy_pass http://127.0.0.1:" + std::to_string(b.port) + "/;"), std::string::npos)
        << location;
    int tls = FreePort(), plain = FreePort();
    std::string d = ng.path();
    ng.write("nginx.conf", "worker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
                               "/error.log;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                               "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d +
                               "/proxy;\n  fastcgi_temp_path " + d + "/fcgi;\n  uwsgi_temp_path " + d +
                               "/uwsgi;\n  scgi_temp_path " + d + "/scgi;\n  server {\n    listen 127.0.0.1:" +
                               std::to_string(tls) + " ssl;\n    listen 127.0.0.1:" + std::to_string(plain) +
                               ";\n    ssl_certificate " + d + "/cert.pem;\n    ssl_certificate_key " + d +
                               "/key.pem;\n" + location + "\n  }\n}\n");
    Daemon nginx({"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-g", "daemon off;"});
    ASSERT_TRUE(Listening(b.port));
    ASSERT_TRUE(Listening(tls)) << ng.read("error.log");
    std::string out;
    EXPECT_EQ(RunBrowser(b, "proxied", "https://127.0.0.1:" + std::to_string(tls) + "/bbs/", out), 0) << out;
    EXPECT_TRUE(std::regex_search(b.read("logs/transfer.log"), std::regex("^H +161 .* files/general/RULES.TXT 0\n")))
        << b.read("logs/transfer.log");

    // A websocket caller from 127.0.0.3 that names another address: nginx's address for it wins.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000003);
    ASSERT_EQ(bind(s, (sockaddr*)&from, sizeof from), 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(plain);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, (sockaddr*)&to, sizeof to), 0);
    {
        WsCaller c(WsCaller::Connected{s}, "/bbs/call?cols=90&rows=30", "X-Forwarded-For: 198.51.100.66\r\n");
        ASSERT_GE(c.fd, 0);
        EXPECT_TRUE(c.expect("(or NEW")) << c.screen();
    }
    EXPECT_TRUE(NoProcessLeftIn(b.path));
    EXPECT_NE(b.logs().find("call by web from 127.0.0.3, window 90x30"), std::string::npos) << b.logs();
    EXPECT_EQ(b.logs().find("198.51.100.66"), std::string::npos);
}
