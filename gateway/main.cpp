/* tandemoor-web: the web gateway's entry. Reads the settings, opens the web port (and TLS
 * when a certificate and key are given) and the link socket, and runs the event loop until
 * SIGTERM or SIGINT; then every call is hung up and the gateway waits for their hosts to end
 * (each saves its caller's message map on the way out). `tandemoor-web link ...` is the
 * client side of the link socket, run by a call's board script. */
#include "web.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Settings are gathered once, in main_Options, and then read through web_Set by the call and link
// code as well as here. main_Open puts the web port and the link socket on one libwebsockets
// context, so calls, pages and link requests take turns in the single loop in main. A signal
// handler only sets a flag and wakes that loop; the real work is done outside it. The order at the
// end matters: the context is destroyed first, which hangs up the calls, and only then are their
// processes waited for.
WEB_Settings web_Set;

// Null until main_Open has made the context and again once shutdown begins; main_Signal tests it
// for that reason.
static struct lws_context* main_Context;
static volatile sig_atomic_t main_Stop;

static const char* const main_Usage =
    "usage: tandemoor-web --data DIR [options]\n"
    "       tandemoor-web link FILE REPLY LOG     (a call's download link, from its board script)\n"
    "  --data DIR          the board's data folder\n"
    "  --listen ADDR       the address to listen on (default 127.0.0.1; 0.0.0.0 for all)\n"
    "  --port N            the port (default 8023)\n"
    "  --max-calls N       calls at once (default 8); more callers see that the board is full\n"
    "  --trusted-proxy A   a reverse proxy whose X-Forwarded-For names the caller (repeatable)\n"
    "  --cert FILE --key FILE   serve https:// and wss:// with this certificate and key\n"
    "  --page DIR          the page's files (default: web/ beside this program, else\n"
    "                      ../share/tandemoor/web)\n"
    "  --launcher FILE     the launcher (default: tandemoor-login beside this program)\n"
    "  --bin DIR           the folder of tandemoor and quillet (default: this program's)\n"
    "  --files DIR         downloads only from below this folder (default DATA/files)\n";

// SIGCHLD only wakes the loop, so that WEB_Reap runs soon after a launcher ends; the other signals
// bound to this handler also ask for the stop.
static void main_Signal(int sig)
{
    if (sig != SIGCHLD)
        main_Stop = 1;
    if (main_Context)
        lws_cancel_service(main_Context);
}

// The absolute path with every symbolic link resolved, or "" when it does not resolve; callers
// take "" as missing.
static std::string main_Real(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

/* A whole number from lo to hi into out; false after saying what the option needs. */
static bool main_Number(const char* option, const char* text, int lo, int hi, int& out)
{
    char* end;
    long n = strtol(text, &end, 10);
    // The first test refuses an empty text, the second trailing characters as in "80x". A number
    // too big for long comes back from strtol as LONG_MAX and so fails the upper bound. out is
    // left as it was on refusal.
    if (*text == 0 || *end || n < lo || n > hi) {
        fprintf(stderr, "tandemoor-web: %s needs a number from %d to %d\n", option, lo, hi);
        return false;
    }
    out = (int)n;
    return true;
}

/* The settings from the command line; false after the reason has been printed. */
static bool main_Options(int argc, char** argv)
{
    static const struct option opts[] = {
        {"data", required_argument, nullptr, 'd'},      {"listen", required_argument, nullptr, 'l'},
        {"port", required_argument, nullptr, 'p'},      {"max-calls", required_argument, nullptr, 'm'},
        {"trusted-proxy", required_argument, nullptr, 't'}, {"cert", required_argument, nullptr, 'c'},
        {"key", required_argument, nullptr, 'k'},       {"page", required_argument, nullptr, 'w'},
        {"launcher", required_argument, nullptr, 'L'},  {"bin", required_argument, nullptr, 'b'},
        {"files", required_argument, nullptr, 'f'},     {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    // The defaults come from the program's own folder and are set before the options are read, so
    // an option replaces just its own value: --bin does not move the launcher or the page.
    std::string self = main_Real("/proc/self/exe");
    std::string here = self.substr(0, self.rfind('/'));
    web_Set.bin = here;
    web_Set.launcher = here + "/tandemoor-login";
    web_Set.page = access((here + "/web/index.html").c_str(), R_OK) == 0 ? here + "/web" : here + "/../share/tandemoor/web";
    int c;
    while ((c = getopt_long(argc, argv, "", opts, nullptr)) != -1) {
        switch (c) {
        case 'd': web_Set.data = optarg; break;
        case 'l': web_Set.listen = optarg; break;
        case 'p':
            if (!main_Number("--port", optarg, 1, 65535, web_Set.port))
                return false;
            break;
        case 'm':
            if (!main_Number("--max-calls", optarg, 1, 1000, web_Set.maxCalls))
                return false;
            break;
        case 't': web_Set.trustedProxies.push_back(optarg); break;
        case 'c': web_Set.cert = optarg; break;
        case 'k': web_Set.key = optarg; break;
        case 'w': web_Set.page = optarg; break;
        case 'L': web_Set.launcher = optarg; break;
        case 'b': web_Set.bin = optarg; break;
        case 'f': web_Set.files = optarg; break;
        case 'h': fputs(main_Usage, stdout); exit(0);
        default: fputs(main_Usage, stderr); return false;
        }
    }
    // optind short of argc means a word was left that belongs to no option.
    if (optind < argc || web_Set.data.empty()) {
        fputs(main_Usage, stderr);
        return false;
    }
    if (web_Set.cert.empty() != web_Set.key.empty()) {
        fprintf(stderr, "tandemoor-web: TLS needs both --cert and --key\n");
        return false;
    }
    // Must be resolved before the files folder and the link socket's path are built from it.
    // link_Below compares plain text against realpath results, so an unresolved root would match
    // nothing below it.
    web_Set.data = main_Real(web_Set.data);
    if (web_Set.data.empty()) {
        fprintf(stderr, "tandemoor-web: the data folder does not exist\n");
        return false;
    }
    // Resolved for the same comparison. When the folder does not resolve, the path falls back to
    // files in the data folder, which need not exist yet.
    std::string files = main_Real(web_Set.files.empty() ? web_Set.data + "/files" : web_Set.files);
    web_Set.files = files.empty() ? web_Set.data + "/files" : files;
    // Checked at the start, since otherwise a missing launcher would show only when a call's child
    // fails in execv.
    if (access(web_Set.launcher.c_str(), X_OK) != 0 || access((web_Set.page + "/index.html").c_str(), R_OK) != 0) {
        fprintf(stderr, "tandemoor-web: the launcher %s or the page %s/index.html is missing\n",
                web_Set.launcher.c_str(), web_Set.page.c_str());
        return false;
    }
    /* The link socket lives in a folder only the board's user may enter. */
    std::string dir = web_Set.data + "/tmp/web";
    // The results are not looked at because the folders usually exist already. mkdir gives its
    // mode to a new folder only, hence the chmod for one that was there before.
    mkdir((web_Set.data + "/tmp").c_str(), 0755);
    mkdir(dir.c_str(), 0700);
    chmod(dir.c_str(), 0700);
    // The process number keeps gateways on the same data folder apart. A socket file left by an
    // earlier process with the same number would make the bind fail, so it is removed first.
    web_Set.linkSocket = dir + "/links-" + std::to_string(getpid()) + ".sock";
    unlink(web_Set.linkSocket.c_str());
    return true;
}

// WEB_StartCall adopts each pty under the name "tandemoor-pty", so the two must stay the same.
// That entry asks for no per-session memory, as WEB_PtyCallback finds its call through the opaque
// user data.
static const struct lws_protocols main_WebProtocols[] = {
    {"tandemoor", WEB_ServeCallback, 64, 4096, 0, nullptr, 0},
    {"tandemoor-pty", WEB_PtyCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// The third value is the per-session memory and must hold a whole link_Pss: its request and reply
// buffers, with 64 bytes over for the remaining fields and padding. Enlarge it when link_Pss
// grows.
static const struct lws_protocols main_LinkProtocols[] = {
    {"tandemoor-link", WEB_LinkCallback, 2 * PATH_MAX + LWS_PRE + 2 * PATH_MAX + 64, 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// On false main_Context may already be set; main then destroys it.
static bool main_Open()
{
    bool tls = !web_Set.cert.empty();
    struct lws_context_creation_info info = {};
    // With explicit vhosts the context opens no port itself; the two vhosts below do.
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS | (tls ? LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT : 0);
    main_Context = lws_create_context(&info);
    if (!main_Context)
        return false;

    struct lws_context_creation_info web = {};
    web.vhost_name = "web";
    web.port = web_Set.port;
    // A null interface listens on all addresses.
    web.iface = web_Set.listen == "0.0.0.0" ? nullptr : web_Set.listen.c_str();
    web.protocols = main_WebProtocols;
    // A colon marks an IPv6 address such as ::1; for others IPv6 is switched off.
    web.options = web_Set.listen.find(':') == std::string::npos ? LWS_SERVER_OPTION_DISABLE_IPV6 : 0;
    if (tls) {
        web.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        web.ssl_cert_filepath = web_Set.cert.c_str();
        web.ssl_private_key_filepath = web_Set.key.c_str();
        web.alpn = "http/1.1"; /* websockets over HTTP/1.1 upgrades only */
    }
    if (!lws_create_vhost(main_Context, &web)) {
        fprintf(stderr, "tandemoor-web: cannot listen on %s port %d%s\n", web_Set.listen.c_str(), web_Set.port,
                tls ? " with that certificate and key" : "");
        return false;
    }

    struct lws_context_creation_info links = {};
    links.vhost_name = "links";
    links.iface = web_Set.linkSocket.c_str();
    links.protocols = main_LinkProtocols;
    // For a unix socket iface holds the path. The second option applies the role and protocol
    // below to accepted connections, so that WEB_LinkCallback gets raw events rather than HTTP
    // ones.
    links.options = LWS_SERVER_OPTION_UNIX_SOCK | LWS_SERVER_OPTION_ADOPT_APPLY_LISTEN_ACCEPT_CONFIG;
    links.listen_accept_role = "raw-skt";
    links.listen_accept_protocol = "tandemoor-link";
    if (!lws_create_vhost(main_Context, &links)) {
        fprintf(stderr, "tandemoor-web: cannot make the link socket %s\n", web_Set.linkSocket.c_str());
        return false;
    }
    return true;
}

/* After the hang-ups: the hosts end by themselves; a bounded wait, then they are killed. */
static void main_WaitForCalls()
{
    // At most 300 rounds of a tenth of a second, about 30 seconds. A round that reaps a child goes
    // on without sleeping, and ECHILD means none are left.
    for (int i = 0; i < 300; i++) {
        pid_t p = waitpid(-1, nullptr, WNOHANG);
        if (p < 0 && errno == ECHILD)
            return;
        if (p <= 0)
            usleep(100000);
    }
    WEB_KillCalls();
}

int main(int argc, char** argv)
{
    // Dropping the program's name makes "link" argument 0, so FILE, REPLY and LOG give the client
    // its count of 4.
    if (argc > 1 && strcmp(argv[1], "link") == 0)
        return WEB_LinkClient(argc - 1, argv + 1);
    if (!main_Options(argc, argv))
        return 2;
    lws_set_log_level(LLL_ERR, nullptr);
    // A write to a closed connection then returns an error instead of ending the gateway. An
    // ignored signal stays ignored across exec, which is why call_Exec restores the default.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = main_Signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    if (!main_Open()) {
        if (main_Context)
            lws_context_destroy(main_Context);
        return 1;
    }
    fprintf(stderr, "tandemoor-web: serving %s on %s://%s:%d/ (at most %d calls)\n", web_Set.data.c_str(),
            web_Set.cert.empty() ? "http" : "https", web_Set.listen.c_str(), web_Set.port, web_Set.maxCalls);
    while (!main_Stop) {
        if (lws_service(main_Context, 0) < 0)
            break;
        // Ended calls are freed here, between service turns, not in the midst of a libwebsockets
        // callback that may hold one.
        WEB_Reap();
    }
    struct lws_context* ctx = main_Context;
    // Cleared first, so that a signal arriving during or after the destroy does not wake a context
    // that is going away.
    main_Context = nullptr;
    lws_context_destroy(ctx); /* closes every line: each host sees its caller hang up */
    unlink(web_Set.linkSocket.c_str());
    main_WaitForCalls();
    return 0;
}
