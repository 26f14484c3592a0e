/* Error and debug lines: the one form in which every module of both programs reports a
 * failure on standard error, and the debug lines the host writes with -debug.
 *
 * A module names its source once at the top of its file,
 *     static const char* const ERR_SRC = "comm";
 * and reports with ERROR_LINE(num, fmt, ...), which fills in that name and the line. */
#pragma once

/* Writes ">> Error: <msg> (<num>) (<src>:<line>)" and a line end to standard error, msg
 * formatted printf-style into at most 1023 characters. Gives -1, so that a failing function
 * can end with `return ERROR_LINE(...)`. */
int PLT_ErrorLine(const char* src, int line, int num, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define ERROR_LINE(num, ...) PLT_ErrorLine(ERR_SRC, __LINE__, (num), __VA_ARGS__)

/* Debug flag of the host (-debug); PLT_DebugLine writes "Debug: <text> (0)" only when set. */
extern bool PLT_Debug_B;
void PLT_DebugLine(const char* text);
