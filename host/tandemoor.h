/* Host start-up and shutdown: the command line, the call's start values and the one way out
 * of a call. Every end of a call that is not a start-up failure goes through SYS_Shutdown,
 * except the watchdog's: a host stuck past a hard limit (in C code no look reaches, in a child
 * program) ends itself from a thread of its own with exit code 4. */
#pragma once

#include <ctime>
#include <sys/types.h>

constexpr const char* SYS_VERSION = "1.1";
constexpr const char* SYS_BUILD_DATE = "Oct  3 1995";

/* The whole program: banner, options, time limit, the script, shutdown. */
int SYS_Main(int argc, char** argv);

/* Reads the command line, checks the carrier and sets the call settings. Result 0, or
 * non-zero after start-up has failed (reported); usage, -C and an invalid port handle end
 * the process themselves. */
int SYS_ParseArgs(int argc, char** argv);

/* Prints the usage text and ends the process with exit code 1. */
[[noreturn]] void SYS_Usage();

/* Releases the port and the message base, ends the call's node (its line in the callers
 * log) and ends the process with exit code 0. */
[[noreturn]] void SYS_Shutdown();

/* How the call ends, for the callers log: a short word ("bye" unless set: "hangup",
 * "error", "time"). The text must live on; the first one set stays. */
void SYS_SetEnd(const char* how);

/* The script named on the command line. */
const char* SYS_ScriptName();

/* ==== The watchdog ====
 *
 * A thread that looks once a second at the limits below. Past one of them by its slack
 * (SYS_WATCH_SLACK seconds; for a hang-up, from the signal) the host has not ended through
 * its shutdown, so it cannot: the watchdog writes why to standard error and ends the process
 * with _exit(4), doing nothing that could meet the main thread half way (no message map, no
 * port flush). At the call's hard end a child program still running is sent SIGTERM first
 * (SIGKILL a moment later), which gives the main thread back to its own shutdown. */

constexpr int SYS_WATCH_SLACK = 5;
constexpr int SYS_WATCH_EXIT = 4;

/* The call's hard end (wall-clock seconds; 0 none): its end time and the grace after it. */
void SYS_WatchCall(time_t hardEnd);

/* A door's hard end, seconds from now (its limit and the grace; 0: no door runs). */
void SYS_WatchDoor(long long seconds);

/* The child program running (0: none). */
void SYS_WatchChild(pid_t pid);
