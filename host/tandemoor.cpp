/* Host start-up and shutdown (see tandemoor.h).
 *
 * Start-up: banner, command line, carrier check, call settings, message base, a place among
 * the calls at once (TANDEMOOR_MAX_CALLS), a time limit of 15 minutes (or the log-on time the
 * launcher gives), the watchdog, then the script. Start-up failures end with exit code 3 (or 1) and never reach the shutdown
 * sequence; everything after the time limit is set ends in SYS_Shutdown, or in the
 * watchdog's end. */
#include "host/tandemoor.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include "host/zelmain.h"
#include "messages/message.h"
#include "nodes/node.h"
#include "platform/console.h"
#include "platform/errline.h"
#include "platform/port.h"
#include "platform/system.h"
#include "terminal/comm.h"
#include "terminal/serial.h"

constexpr int SYS_CALL_SECONDS = 900;

static std::string sys_ScriptName;
static int sys_Node = 0;            /* -node: the node asked for, 0 for the lowest free */
static const char* sys_End = nullptr;

const char* SYS_ScriptName()
{
    return sys_ScriptName.c_str();
}

/* ==== Command line ==== */

/* The leading decimal digits of a text; anything else gives 0. */
static int sys_LeadingNumber(const char* text)
{
    long long n = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        if ((n = n * 10 + (*text - '0')) > INT_MAX)
            n = INT_MAX;
    return (int)n;
}

void SYS_Usage()
{
    printf("\nusage: Tandemoor [options] [zel file]\n");
    printf("\nOptions are:\n");
    printf("  -handle <port handle>    ex: -h %%2 (in a batch file)\n");
    printf("  -debug                   enable debug output\n");
    printf("  -node <number>           this call's node (default: the lowest free)\n");
    printf("\nIf no com handle is specified, local mode is assumed.\n");
    fflush(stdout);
    exit(1);
}

/* The call's node, with the front end and address the launcher gives in the environment. A
 * node asked for that is in use ends the start; a node table that cannot be used leaves the
 * call without a node (reported), and the call goes on. A call past TANDEMOOR_MAX_CALLS at
 * once (its node, the lowest free, is above that number) is told so and ends: the board is
 * full. */
static int sys_TakeNode()
{
    const char* front = getenv("TANDEMOOR_FRONT");
    const char* address = getenv("TANDEMOOR_ADDRESS");
    if (com_Local)
        front = "local";
    int n = NOD_Take(sys_Node, front ? front : "raw", address ? address : "");
    if (n == NOD_IN_USE) {
        printf("?Node %d is in use.\n", sys_Node);
        fflush(stdout);
        return -1;
    }
    long long max = PLT_Setting("TANDEMOOR_MAX_CALLS", 0, 1, NOD_MAX);
    if (!com_Local && sys_Node == 0 && max > 0 && n > max) {
        printf("The board is full: %lld calls are on.\n", max);
        COM_Print("The board is full, please call again later.\n");
        SYS_SetEnd("full");
        SYS_Shutdown();
    }
    return 0;
}

int SYS_ParseArgs(int argc, char** argv)
{
    sys_ScriptName.clear();
    sys_Node = 0;
    com_Local = true;
    com_Handle = 0;
    PLT_Debug_B = false;

    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            sys_ScriptName = arg;
            continue;
        }
        switch (toupper((unsigned char)arg[1])) {
        case '?':
            SYS_Usage();
        case '-':
            // "--help" is what a newcomer types first; other long options stay unknown.
            if (strcmp(arg, "--help") == 0)
                SYS_Usage();
            printf("?Unknown option: '%s'.\n", arg);
            fflush(stdout);
            return -1;
        case 'C':
            printf("\nParameter -C is no longer supported!\n");
            fflush(stdout);
            exit(1);
        case 'D':
            PLT_Debug_B = true;
            break;
        case 'N': {
            const char* n = i + 1 < argc ? argv[++i] : "";
            sys_Node = strspn(n, "0123456789") == strlen(n) && strlen(n) <= 6 ? atoi(n) : 0;
            if (sys_Node < 1 || sys_Node > NOD_MAX) {
                printf("?Bad node number: '%s' (1 to %d).\n", n, NOD_MAX);
                fflush(stdout);
                return -1;
            }
            break;
        }
        case 'H': {
            /* A missing number counts as 0: the host stays in local mode. */
            int handle = i + 1 < argc ? sys_LeadingNumber(argv[i + 1]) : 0;
            i++;
            if (handle != 0) {
                com_Handle = handle;
                com_Local = false;
            }
            break;
        }
        default:
            printf("?Unknown option: '%s'.\n", arg);
            fflush(stdout);
            return -1;
        }
    }

    if (sys_ScriptName.empty())
        SYS_Usage();
    if (!com_Local) {
        if (SER_Init(com_Handle) != 0)
            return -1;
        PLT_PortRaw(com_Handle);
        /* The console of a call is its log (the launcher's logs/), not the caller's screen. */
        PLT_ConsoleAsLog(PLT_Setting("TANDEMOOR_LOG_KB", 1024, 1, 1LL << 30) * 1024);
    }
    COM_ResetSettings();
    if (MSG_Init() != 0)
        return -1;
    return sys_TakeNode();
}

/* ==== Shutdown ==== */

void SYS_Shutdown()
{
    /* A hang-up is how most calls end: one line in the call's log says so. */
    if (!com_Local && sys_End && strcmp(sys_End, "hangup") == 0)
        printf("The caller hung up.\n");
    if (!com_Local) {
        PLT_DebugLine("Closing com port");
        SER_Exit();
        PLT_PortRestore();
    }
    PLT_DebugLine("Closing MSGAPI32.DLL");
    MSG_Exit();
    /* Last: the node stays taken until the call's map is saved, so that a node seen free is
     * a call that is wholly over. */
    NOD_End(sys_End ? sys_End : "bye");
    PLT_DebugLine("Exiting Tandemoor");
    fflush(stdout);
    exit(0);
}

/* ==== The watchdog ==== */

static std::atomic<time_t> sys_CallHardEnd{0};
static std::atomic<long long> sys_DoorHardEnd{0}; /* monotonic milliseconds */
static std::atomic<pid_t> sys_Child{0};

static long long sys_NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void SYS_WatchCall(time_t hardEnd)
{
    sys_CallHardEnd.store(hardEnd, std::memory_order_relaxed);
}

void SYS_WatchDoor(long long seconds)
{
    sys_DoorHardEnd.store(seconds > 0 ? sys_NowMs() + seconds * 1000 : 0, std::memory_order_relaxed);
}

void SYS_WatchChild(pid_t pid)
{
    sys_Child.store(pid, std::memory_order_relaxed);
}

/* The end from the watchdog's thread: only steps that are safe while the main thread is
 * anywhere at all. */
[[noreturn]] static void sys_WatchdogEnd(const char* why)
{
    char line[160];
    int n = snprintf(line, sizeof line, "\nTandemoor: %s; the watchdog ends the call.\n", why);
    if (write(STDERR_FILENO, line, (size_t)n) < 0) {
    }
    _exit(SYS_WATCH_EXIT);
}

/* Argument: the port descriptor, 0 in local mode. */
static void* sys_Watchdog(void* arg)
{
    int port = (int)(intptr_t)arg;
    long long hangupSeen = 0, callOver = 0;
    for (;;) {
        struct timespec tick = {1, 0};
        nanosleep(&tick, nullptr);
        long long now = sys_NowMs();
        if (PLT_HangupSeen() || (port > 0 && PLT_PortGone(port))) {
            hangupSeen = hangupSeen ? hangupSeen : now;
            pid_t child = sys_Child.load(std::memory_order_relaxed);
            if (child > 0 && now - hangupSeen >= SYS_WATCH_SLACK * 1000LL)
                kill(child, SIGKILL);
            if (now - hangupSeen >= SYS_WATCH_SLACK * 1000LL)
                sys_WatchdogEnd("the caller hung up");
        }
        time_t hard = sys_CallHardEnd.load(std::memory_order_relaxed);
        if (hard && time(nullptr) >= hard) {
            callOver = callOver ? callOver : now;
            pid_t child = sys_Child.load(std::memory_order_relaxed);
            if (child > 0)
                kill(child, now - callOver >= 2000 ? SIGKILL : SIGTERM);
            if (now - callOver >= SYS_WATCH_SLACK * 1000LL)
                sys_WatchdogEnd("the call is past its time and grace");
        } else {
            callOver = 0;
        }
        long long door = sys_DoorHardEnd.load(std::memory_order_relaxed);
        if (door && now >= door)
            sys_WatchdogEnd("a door is past its time limit and grace");
    }
    return nullptr;
}

/* Runs the watchdog on a thread that takes no signal: they stay the main thread's. */
static void sys_StartWatchdog()
{
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    void* port = (void*)(intptr_t)(com_Local ? 0 : com_Handle);
    if (pthread_create(&thread, nullptr, sys_Watchdog, port) == 0)
        pthread_detach(thread);
    else
        PLT_DebugLine("No watchdog thread");
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

/* The call's end at start-up: 15 minutes, or less when the launcher gives the time of the
 * connection and the log-on time (TANDEMOOR_CONNECTED, TANDEMOOR_LOGON_SECONDS): a log-on
 * must end within that from the connection, however long the telnet negotiation took. The
 * script gives the call its own time once the caller has logged on (setusertime). */
static time_t sys_CallEnd()
{
    time_t now = time(nullptr);
    time_t end = now + SYS_CALL_SECONDS;
    long long connected = PLT_Setting("TANDEMOOR_CONNECTED", 0, 1, 1LL << 40);
    long long logon = PLT_Setting("TANDEMOOR_LOGON_SECONDS", 0, 1, SYS_CALL_SECONDS);
    if (connected > 0 && logon > 0 && connected <= (long long)now && connected + logon < (long long)end)
        end = (time_t)(connected + logon);
    return end;
}

void SYS_SetEnd(const char* how)
{
    if (!sys_End)
        sys_End = how;
}

/* ==== Entry ==== */

int SYS_Main(int argc, char** argv)
{
    PLT_InitSignals();
    PLT_ConsoleRaw();
    SER_SetCarrierFlag(&com_Carrier);

    printf("Tandemoor %s (%s)\n", SYS_VERSION, SYS_BUILD_DATE);
    fflush(stdout);
    if (SYS_ParseArgs(argc, argv) != 0) {
        fflush(stdout);
        exit(3);
    }
    com_CallEnd = sys_CallEnd();
    sys_StartWatchdog();
    ZEL_Run(sys_ScriptName.c_str());
    SYS_Shutdown();
}
