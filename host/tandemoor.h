/* Host start-up and shutdown: the command line, the call's start values and the one way out
 * of a call. Every end of a call that is not a start-up failure goes through SYS_Shutdown. */
#pragma once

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
