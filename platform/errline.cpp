/* Error and debug lines on standard error. */
#include "platform/errline.h"

#include <cstdarg>
#include <cstdio>

bool PLT_Debug_B = false;

int PLT_ErrorLine(const char* src, int line, int num, const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The finished text goes in through %s, so a percent sign that the first formatting put there
    // is printed as it is and not read as a directive.
    fprintf(stderr, ">> Error: %s (%d) (%s:%d)\n", text, num, src, line);
    fflush(stderr);
    return -1;
}

void PLT_DebugLine(const char* text)
{
    if (!PLT_Debug_B)
        return;
    fprintf(stderr, "Debug: %s (%d)\n", text, 0);
    fflush(stderr);
}
