/* serve: what a browser asks of the gateway. HTTP GET of the page's files (a name without
 * folders, from the page folder: no request can name a path) and of download links; the
 * websocket /call, which becomes a call: binary frames carry the caller's keys one way and
 * the board's output the other, text frames carry control messages ("resize COLS ROWS").
 *
 * The caller's address is the connection's peer; behind a proxy the sysop trusts (a setting)
 * it is the last address in X-Forwarded-For that is not one of those proxies. */
#include "web.h"

#include <cctype>
#include <cstring>
#include <string>

struct serve_Pss {
    WEB_Call* call;    /* a websocket's call */
    bool full;         /* a websocket turned away: the board-full screen, then close */
    bool fullShown;
    WEB_Download* dl;  /* an HTTP download in progress */
};

static const char* const serve_FullText =
    "\r\n  The board is full: all %d lines are busy.\r\n  Please call again in a few minutes.\r\n\r\n";

/* ==== Addresses and URL arguments ==== */

static bool serve_IsAddress(const std::string& s)
{
    if (s.empty() || s.size() > 45)
        return false;
    for (unsigned char ch : s)
        if (!isxdigit(ch) && ch != '.' && ch != ':')
            return false;
    return true;
}

static std::string serve_Plain(std::string a)
{
    if (a.compare(0, 7, "::ffff:") == 0 && a.find('.') != std::string::npos)
        a.erase(0, 7);
    return a;
}

static bool serve_Trusted(const std::string& a)
{
    for (const std::string& t : web_Set.trustedProxies)
        if (t == a)
            return true;
    return false;
}

static std::string serve_Address(struct lws* wsi)
{
    char peer[128] = "";
    lws_get_peer_simple(wsi, peer, sizeof peer);
    std::string addr = serve_Plain(peer);
    if (!serve_Trusted(addr))
        return serve_IsAddress(addr) ? addr : "?";
    char xff[1024] = "";
    if (lws_hdr_copy(wsi, xff, sizeof xff, WSI_TOKEN_X_FORWARDED_FOR) <= 0)
        return addr;
    std::string list = xff;
    /* Right to left: each trusted proxy added the address it got the request from. */
    while (!list.empty()) {
        size_t comma = list.rfind(',');
        std::string hop = list.substr(comma == std::string::npos ? 0 : comma + 1);
        list.erase(comma == std::string::npos ? 0 : comma);
        size_t a = hop.find_first_not_of(" \t"), b = hop.find_last_not_of(" \t");
        hop = a == std::string::npos ? "" : serve_Plain(hop.substr(a, b - a + 1));
        if (!serve_IsAddress(hop))
            break;
        addr = hop;
        if (!serve_Trusted(hop))
            break;
    }
    return addr;
}

static int serve_NumberArg(struct lws* wsi, const char* name, int fallback, int lo, int hi)
{
    char buf[32];
    const char* v = lws_get_urlarg_by_name(wsi, name, buf, sizeof buf);
    if (!v || !*v)
        return fallback;
    char* end;
    long n = strtol(v, &end, 10);
    return (*end || n < lo || n > hi) ? fallback : (int)n;
}

/* Where download links start: the page's own address as the page gives it, else this
 * connection's Host. It only ever reaches the caller who sent it. */
static std::string serve_Base(struct lws* wsi)
{
    char buf[600];
    const char* v = lws_get_urlarg_by_name(wsi, "base=", buf, sizeof buf);
    std::string base = v ? v : "";
    bool ok = (base.compare(0, 7, "http://") == 0 || base.compare(0, 8, "https://") == 0) && base.size() < 500;
    for (unsigned char ch : base)
        if (ch <= ' ' || ch >= 127 || ch == '"' || ch == '\\' || ch == '<' || ch == '>')
            ok = false;
    if (ok) {
        size_t q = base.find_first_of("?#");
        base.erase(q == std::string::npos ? base.size() : q);
        base.erase(base.rfind('/') + 1);
        return base;
    }
    char host[256] = "";
    lws_hdr_copy(wsi, host, sizeof host, WSI_TOKEN_HOST);
    std::string h;
    for (const char* p = host; *p; p++)
        if (isalnum((unsigned char)*p) || strchr(".-:[]", *p))
            h += *p;
    return std::string(lws_is_ssl(wsi) ? "https://" : "http://") + (h.empty() ? "localhost" : h) + "/";
}

/* ==== The page ==== */

static const char* serve_Mime(const std::string& name)
{
    static const struct {
        const char *ext, *mime;
    } types[] = {{".html", "text/html; charset=utf-8"}, {".js", "text/javascript"}, {".css", "text/css"},
                 {".ttf", "font/ttf"},        {".png", "image/png"},      {".svg", "image/svg+xml"}};
    for (const auto& t : types) {
        size_t n = strlen(t.ext);
        if (name.size() > n && name.compare(name.size() - n, n, t.ext) == 0)
            return t.mime;
    }
    return nullptr;
}

/* A page file: a bare name of the page folder, never a path. */
static int serve_Page(struct lws* wsi, const char* uri)
{
    std::string name = strcmp(uri, "/") == 0 ? "index.html" : uri + 1;
    bool ok = !name.empty() && isalnum((unsigned char)name[0]);
    for (unsigned char ch : name)
        if (!isalnum(ch) && ch != '.' && ch != '-' && ch != '_')
            ok = false;
    const char* mime = ok ? serve_Mime(name) : nullptr;
    if (!mime) {
        if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, "There is no such page here."))
            return -1;
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    std::string path = web_Set.page + "/" + name;
    int n = lws_serve_http_file(wsi, path.c_str(), mime, nullptr, 0);
    if (n < 0 || (n > 0 && lws_http_transaction_completed(wsi)))
        return -1;
    return 0;
}

/* ==== Calls ==== */

static void serve_Control(WEB_Call* call, const std::string& text)
{
    int cols, rows;
    char extra;
    if (sscanf(text.c_str(), "resize %d %d%c", &cols, &rows, &extra) == 2 && cols >= 1 && cols <= 1000 &&
        rows >= 1 && rows <= 1000) {
        WEB_Resize(call, cols, rows);
        return;
    }
    fprintf(stderr, "tandemoor-web: a text frame from %s that is no control message was ignored (keys go in "
                    "binary frames)\n", call->address.c_str());
}

static void serve_Receive(struct lws* wsi, WEB_Call* call, const char* in, size_t len)
{
    if (call->outputWaiting)
        lws_callback_on_writable(wsi);
    if (lws_frame_is_binary(wsi)) {
        WEB_KeysToHost(call, in, len);
        return;
    }
    if (call->control.size() + len > 64)
        call->controlTooLong = true;
    else
        call->control.append(in, len);
    if (!lws_is_final_fragment(wsi))
        return;
    if (call->controlTooLong)
        fprintf(stderr, "tandemoor-web: a long text frame from %s was ignored\n", call->address.c_str());
    else
        serve_Control(call, call->control);
    call->control.clear();
    call->controlTooLong = false;
}

static int serve_Established(struct lws* wsi, serve_Pss* pss)
{
    WEB_Call* call = new WEB_Call;
    call->ws = wsi;
    call->address = serve_Address(wsi);
    call->base = serve_Base(wsi);
    int cols = serve_NumberArg(wsi, "cols=", WEB_DEFAULT_COLS, 20, 1000);
    int rows = serve_NumberArg(wsi, "rows=", WEB_DEFAULT_ROWS, 5, 1000);
    if (WEB_CallsRunning() >= web_Set.maxCalls || WEB_StartCall(lws_get_vhost(wsi), call, cols, rows) != 0) {
        fprintf(stderr, "tandemoor-web: %s turned away: the board is full\n", call->address.c_str());
        delete call;
        pss->full = true;
        lws_callback_on_writable(wsi);
        return 0;
    }
    pss->call = call;
    return 0;
}

static int serve_Writeable(struct lws* wsi, serve_Pss* pss)
{
    if (pss->full) {
        /* The screen first, the close in a later turn: the close must not overtake it. */
        if (!pss->fullShown) {
            unsigned char buf[LWS_PRE + 256];
            int n = snprintf((char*)buf + LWS_PRE, sizeof buf - LWS_PRE, serve_FullText, web_Set.maxCalls);
            lws_write(wsi, buf + LWS_PRE, (size_t)n, LWS_WRITE_BINARY);
            pss->fullShown = true;
            lws_callback_on_writable(wsi);
            return 0;
        }
        const char reason[] = "the board is full";
        lws_close_reason(wsi, (enum lws_close_status)1013, (unsigned char*)reason, sizeof reason - 1);
        return -1;
    }
    if (pss->call && WEB_HostToCaller(pss->call) < 0) {
        const char reason[] = "the call has ended";
        lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, (unsigned char*)reason, sizeof reason - 1);
        return -1;
    }
    return 0;
}

int WEB_ServeCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in, size_t len)
{
    serve_Pss* pss = (serve_Pss*)user;
    switch (reason) {
    case LWS_CALLBACK_HTTP: {
        const char* uri = (const char*)in;
        if (strncmp(uri, "/download/", 10) == 0) {
            int r = WEB_StartDownload(wsi, uri, &pss->dl);
            return r < 0 ? -1 : 0;
        }
        return serve_Page(wsi, uri);
    }
    case LWS_CALLBACK_HTTP_WRITEABLE:
        if (pss && pss->dl) {
            int r = WEB_DownloadMore(wsi, pss->dl);
            if (r == 0)
                return 0;
            WEB_EndDownload(pss->dl, r > 0);
            pss->dl = nullptr;
            return (r < 0 || lws_http_transaction_completed(wsi)) ? -1 : 0;
        }
        return 0;
    case LWS_CALLBACK_HTTP_FILE_COMPLETION:
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    case LWS_CALLBACK_CLOSED_HTTP:
    case LWS_CALLBACK_HTTP_DROP_PROTOCOL:
        if (pss && pss->dl) {
            WEB_EndDownload(pss->dl, false);
            pss->dl = nullptr;
        }
        return 0;
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
        char uri[64] = "";
        lws_hdr_copy(wsi, uri, sizeof uri, WSI_TOKEN_GET_URI);
        return strcmp(uri, "/call") == 0 ? 0 : 1;
    }
    case LWS_CALLBACK_ESTABLISHED:
        return serve_Established(wsi, pss);
    case LWS_CALLBACK_RECEIVE:
        if (pss->call && pss->call->pid > 0)
            serve_Receive(wsi, pss->call, (const char*)in, len);
        return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE:
        return serve_Writeable(wsi, pss);
    case LWS_CALLBACK_CLOSED:
        if (pss->call)
            WEB_CallerGone(pss->call);
        pss->call = nullptr;
        return 0;
    default:
        return 0;
    }
}
