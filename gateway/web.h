/* The web gateway: serves the terminal page and puts each websocket caller on the board
 * through the launcher, on a pseudo-terminal of its own, as the telnet daemon does for a
 * telnet caller. One process, one libwebsockets event loop; every call is a child process.
 *
 * Records shared by the gateway's files: the settings, the calls going on and the download
 * links they were given. Everything here belongs to the event loop's thread. */
#pragma once

#include <libwebsockets.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

/* What the sysop sets on the command line (see WEB_Usage). */
struct WEB_Settings {
    std::string data;      /* the board's data folder, absolute */
    std::string bin;       /* the launcher's -b folder */
    std::string launcher;  /* tandemoor-login */
    std::string page;      /* the page's files */
    std::string files;     /* downloads only from below this folder (realpath) */
    std::string linkSocket; /* where call hosts ask for download links */
    std::string listen = "127.0.0.1";
    int port = 8023;
    int maxCalls = 8;
    std::vector<std::string> trustedProxies; /* peers whose X-Forwarded-For counts */
    std::string cert, key;                   /* both given: TLS */
};

extern WEB_Settings web_Set;

constexpr int WEB_DEFAULT_COLS = 80, WEB_DEFAULT_ROWS = 25;
constexpr size_t WEB_CHUNK = 16384;      /* bytes moved per read, either way */
constexpr int WEB_LINK_SECONDS = 600;    /* a download link's life */

/* One caller: the websocket, the pseudo-terminal of the call and the launcher on it. Made
 * when the websocket opens, freed when both the websocket and the process are gone. */
struct WEB_Call {
    struct lws* ws = nullptr;   /* the caller's websocket; null once closed */
    struct lws* pty = nullptr;  /* the pty master adopted into the event loop; null once closed */
    int master = -1;
    pid_t pid = -1;             /* the launcher; -1 once reaped */
    std::string address;        /* the caller's address as the logs show it */
    std::string base;           /* the page's URL, download links start with it */
    std::string keys;           /* keys from the caller not yet taken by the pty */
    size_t keysAt = 0;
    std::string control;        /* a text frame being collected */
    bool controlTooLong = false;
    /* A writeable turn of the pty asked again from outside its own callback (libwebsockets
     * drops a raw file's request made inside it). */
    struct Retry {
        lws_sorted_usec_list_t sul; /* first: the timer's callback gets its address */
        WEB_Call* call;
    } retry = {};
    bool outputWaiting = false; /* the pty's reading waits for a writeable turn of the websocket */
    std::string tail;           /* the host's last output, read when the line closed */
    bool hostEnded = false;     /* the pty reported the end of the call */
};

/* ==== call.cpp ==== */

/* Starts the launcher for a caller on a new pseudo-terminal of cols x rows and adopts its
 * master into the event loop. 0, or -1 after a line on standard error. */
int WEB_StartCall(struct lws_vhost* vh, WEB_Call* call, int cols, int rows);
/* Sets the window size of the call's pseudo-terminal (the host gets SIGWINCH). */
void WEB_Resize(WEB_Call* call, int cols, int rows);
/* Keys for the host: written now, the rest kept with the websocket's reading paused. */
void WEB_KeysToHost(WEB_Call* call, const char* in, size_t len);
/* The pty has taken the kept keys: the websocket is read again. */
void WEB_ResumeKeys(WEB_Call* call);
/* The websocket may take a write: moves one chunk of the host's output to it. -1 when the
 * websocket is to close (the host has ended). */
int WEB_HostToCaller(WEB_Call* call);
/* The websocket has gone: hangs up the pseudo-terminal (the host sees the caller go). */
void WEB_CallerGone(WEB_Call* call);
/* Reaps ended launchers and frees calls with nothing left. */
void WEB_Reap();
/* Kills every call's processes still running (the gateway's last resort on its way out). */
void WEB_KillCalls();
/* Calls whose launcher still runs (the count the limit applies to). */
int WEB_CallsRunning();
/* The pseudo-terminals' protocol callback. */
int WEB_PtyCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in, size_t len);
/* The call a process belongs to (the launcher or one of its descendants), or null. */
WEB_Call* WEB_CallOfProcess(pid_t pid);

/* ==== links.cpp ==== */

/* The link socket's protocol callback: a call's host asks for a one-fetch download link. */
int WEB_LinkCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in, size_t len);
/* A download being sent over HTTP. */
struct WEB_Download;
/* Starts the download /download/<token>/<name>: headers sent, body to follow on writeable.
 * 0 when started (*out set); 1 when refused (a 404 has been sent, the connection goes on);
 * -1 when the connection is to close. */
int WEB_StartDownload(struct lws* wsi, const char* uri, WEB_Download** out);
/* Sends the next piece; 1 when the whole file has gone, -1 on failure, 0 for more. */
int WEB_DownloadMore(struct lws* wsi, WEB_Download* d);
/* The HTTP connection is done with it (finished or not): logs the transfer, frees it. */
void WEB_EndDownload(WEB_Download* d, bool complete);
/* Forgets every link of a call (its call has ended). */
void WEB_DropLinks(const WEB_Call* call);
/* The client side of the link socket: `tandemoor-web link FILE REPLY LOG`. Exit code. */
int WEB_LinkClient(int argc, char** argv);

/* ==== serve.cpp ==== */

/* The HTTP and websocket protocol callback. */
int WEB_ServeCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in, size_t len);
