/* Error and debug lines on standard error. */
#include "platform/errline.h"

#include <cstdarg>
#include <cstdio>

bool PLT_Debug_B = false;

void PLT_ErrorLine(const char* msg, int num, const char* src, int line)
{
    fprintf(stderr, ">> Error: %s (%d) (%s:%d)\n", msg, num, src, line);
    fflush(stderr);
}

void PLT_ErrorLineV(const char* src, int line, int num, const char* fmt, va_list ap)
{
    char text[1024];
    vsnprintf(text, sizeof text, fmt, ap);
    PLT_ErrorLine(text, num, src, line);
}

void PLT_ErrorLineF(const char* src, int line, int num, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    PLT_ErrorLineV(src, line, num, fmt, ap);
    va_end(ap);
}

void PLT_DebugLine(const char* text)
{
    if (!PLT_Debug_B)
        return;
    fprintf(stderr, "Debug: %s (%d)\n", text, 0);
    fflush(stderr);
}
