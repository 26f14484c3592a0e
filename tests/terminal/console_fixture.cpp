/* Test stand-ins for the terminal's surroundings (see console_fixture.h). */
#include "console_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/system.h"
#include "terminal/comm.h"
#include "terminal/serial.h"

namespace {

int g_ConsoleWriter = -1;

/* Before any test runs, the standard input becomes a pipe that the tests write keys into. */
struct ConsolePipe {
    ConsolePipe()
    {
        int p[2];
        if (pipe(p) != 0)
            abort();
        // Descriptor 0 now refers to the pipe's read end, so the extra descriptor can go. The
        // write end stays open, so a read with no keys waiting blocks instead of seeing end of
        // input.
        dup2(p[0], STDIN_FILENO);
        close(p[0]);
        g_ConsoleWriter = p[1];
        PLT_InitSignals();
    }
} g_ConsolePipe;

} // namespace

void Console_Type(std::string_view keys)
{
    ASSERT_EQ(write(g_ConsoleWriter, keys.data(), keys.size()), (ssize_t)keys.size());
}

ConsoleCapture::ConsoleCapture() : active_(true)
{
    // Text still buffered from before would otherwise be flushed into the capture.
    fflush(stdout);
    testing::internal::CaptureStdout();
    /* The console is the capture now, whatever the test program's own output goes to. */
    com_ConsoleShown = true;
}

ConsoleCapture::~ConsoleCapture()
{
    // A capture left open would make the next CaptureStdout() abort the test program.
    if (active_)
        take();
}

std::string ConsoleCapture::take()
{
    active_ = false;
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

Caller::Caller()
{
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    line_ = sv[0];
    peer_ = sv[1];
    SER_SetCarrierFlag(&com_Carrier);
    EXPECT_EQ(SER_Init(line_), 0);
    com_Local = false;
    com_Handle = line_;
}

Caller::~Caller()
{
    // The globals let go of the line before its descriptor is closed, since the number can be
    // reused.
    com_Local = true;
    com_Handle = 0;
    com_Carrier = true;
    SER_SetCarrierFlag(nullptr);
    close(line_);
    if (peer_ >= 0)
        close(peer_);
}

void Caller::type(std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(peer_, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0);
        done += (size_t)n;
    }
}

std::string Caller::read(int quietMs)
{
    SER_Send(); /* output is collected until a flush point */
    std::string got;
    char buf[4096];
    for (;;) {
        struct pollfd p = {peer_, POLLIN, 0};
        // The quiet time starts again after each chunk: with 50 ms, chunks 40 ms apart are all
        // gathered. After hangup() the descriptor is -1, which poll ignores, so the result is
        // empty.
        if (poll(&p, 1, quietMs) <= 0)
            break;
        ssize_t n = ::read(peer_, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    return got;
}

void Caller::hangup()
{
    close(peer_);
    // Keeps the destructor from closing the same number twice.
    peer_ = -1;
}

void Terminal_Reset()
{
    COM_ResetSettings();
    com_Local = true;
    com_Handle = 0;
    // 900 seconds gives each test a call time of 15 minutes from the reset.
    com_CallEnd = time(nullptr) + 900;
    COM_SetHooks({nullptr, nullptr, nullptr});
    COM_SetClock(nullptr);
}
