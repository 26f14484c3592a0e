/* Host start-up and shutdown (see tandemoor.h).
 *
 * Start-up: banner, command line, carrier check, call settings, message base, a time limit of
 * 15 minutes, then the script. Start-up failures end with exit code 3 (or 1) and never reach
 * the shutdown sequence; everything after the time limit is set ends in SYS_Shutdown. */
#include "host/tandemoor.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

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
 * call without a node (reported), and the call goes on. */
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
        PLT_ConsoleAsLog();
    }
    COM_ResetSettings();
    if (MSG_Init() != 0)
        return -1;
    return sys_TakeNode();
}

/* ==== Shutdown ==== */

void SYS_Shutdown()
{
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
    com_CallEnd = time(nullptr) + SYS_CALL_SECONDS;
    ZEL_Run(sys_ScriptName.c_str());
    SYS_Shutdown();
}
