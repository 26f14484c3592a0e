/* mail/maillog: the mail log. */
#include "mail/maillog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>

// Formats a line once, echoes it to the stream its caller chose and appends it with a time stamp
// to the file. Path and echo switch are shared by the whole process; until MLOG_Open sets the
// path, lines go to the echo alone.
static std::string mlog_Path;
static bool mlog_Echo_B = true;

void MLOG_Echo(bool on)
{
    mlog_Echo_B = on;
}

void MLOG_Open(const std::string& path)
{
    mlog_Path = path;
    // Passing ec keeps a failure here from throwing.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
}

static void mlog_Write(FILE* echo, const char* fmt, va_list ap)
{
    char text[2048];
    // Longer lines are cut to 2047 characters.
    vsnprintf(text, sizeof text, fmt, ap);
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    if (mlog_Echo_B)
        fprintf(echo, "%s\n", text);
    // The file is opened and closed for each line, so nothing stays buffered between lines.
    if (FILE* f = mlog_Path.empty() ? nullptr : fopen(mlog_Path.c_str(), "a")) {
        fprintf(f, "%s  %s\n", stamp, text);
        fclose(f);
    }
}

void MLOG_Line(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    mlog_Write(stdout, fmt, ap);
    va_end(ap);
}

void MLOG_Error(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    mlog_Write(stderr, fmt, ap);
    va_end(ap);
}
