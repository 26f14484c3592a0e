/* Error and debug lines: the one form in which every module of both programs reports a
 * failure on standard error, and the debug lines the host writes with -debug. */
#pragma once

#include <cstdarg>

/* Writes ">> Error: <msg> (<num>) (<src>:<line>)" and a line end to standard error. */
void PLT_ErrorLine(const char* msg, int num, const char* src, int line);

/* The same with a printf-style message (formatted into at most 1023 characters). */
void PLT_ErrorLineF(const char* src, int line, int num, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* The same with a va_list, for modules that wrap it in a reporter of their own. */
void PLT_ErrorLineV(const char* src, int line, int num, const char* fmt, va_list ap);

/* Debug flag of the host (-debug); PLT_DebugLine writes "Debug: <text> (0)" only when set. */
extern bool PLT_Debug_B;
void PLT_DebugLine(const char* text);

/* Reports with the calling module's source name and the current source line. */
#define ERROR_LINE(src, msg, num) PLT_ErrorLine((msg), (num), (src), __LINE__)
