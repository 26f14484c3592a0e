/* Clock, sleep and signals on POSIX. */
#include "platform/system.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

uint32_t PLT_Milliseconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

void PLT_Sleep(unsigned ms)
{
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static volatile sig_atomic_t plt_Hangup = 0;

static void plt_OnHangup(int)
{
    plt_Hangup = 1;
}

void PLT_InitSignals()
{
    signal(SIGPIPE, SIG_IGN);
    /* A file-size limit makes a write fail (EFBIG), which is reported, instead of ending the
     * call with half a line written. */
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN); /* a write past the file-size limit fails with EFBIG instead */
    struct sigaction sa = {};
    sa.sa_handler = plt_OnHangup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, nullptr);
}

bool PLT_HangupSeen()
{
    return plt_Hangup != 0;
}

long long PLT_Setting(const char* name, long long dflt, long long lo, long long hi)
{
    const char* v = getenv(name);
    if (!v || *v < '0' || *v > '9')
        return dflt;
    errno = 0;
    char* end = nullptr;
    long long n = strtoll(v, &end, 10);
    if (errno != 0 || *end != '\0' || n < lo || n > hi)
        return dflt;
    return n;
}

bool PLT_WriteAll(int fd, const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    for (size_t done = 0; done < len;) {
        ssize_t n = write(fd, p + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}
