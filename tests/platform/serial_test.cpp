/* The serial driver on a socket pair: reads that never wait, the carrier at start-up, the
 * invalid handle and the editor's exit on a dropped carrier. */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/port.h"
#include "terminal/serial.h"

namespace {

struct Line {
    int sv[2];
    Line() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0); }
    ~Line()
    {
        close(sv[0]);
        if (sv[1] >= 0)
            close(sv[1]);
    }
    void hangup()
    {
        close(sv[1]);
        sv[1] = -1;
    }
};

} // namespace

TEST(Serial, ReadsWithoutWaitingAndCountsTheQueue)
{
    Line line;
    bool carrier = false;
    SER_SetCarrierFlag(&carrier);
    ASSERT_EQ(SER_Init(line.sv[0]), 0);
    EXPECT_TRUE(carrier);

    int byte = 0;
    EXPECT_EQ(SER_ReadC(&byte), 0);
    EXPECT_EQ(byte, -1);
    EXPECT_EQ(SER_QSize(), 0);

    ASSERT_EQ(write(line.sv[1], "\xff" "A", 2), 2);
    EXPECT_EQ(SER_QSize(), 2);
    EXPECT_EQ(SER_ReadC(&byte), 0);
    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(SER_ReadC(&byte), 0);
    EXPECT_EQ(byte, 'A');

    EXPECT_EQ(SER_Write("ok", 2), 0);
    EXPECT_EQ(SER_Write("\n", 1), 0);
    EXPECT_EQ(recv(line.sv[1], nullptr, 0, MSG_DONTWAIT | MSG_PEEK), -1) << "collected, not sent yet";
    EXPECT_EQ(SER_Send(), 0);
    char buf[8];
    EXPECT_EQ(read(line.sv[1], buf, sizeof buf), 3) << "one write at the flush point";
    EXPECT_EQ(SER_Exit(), 0);
    SER_SetCarrierFlag(nullptr);
}

TEST(Serial, NoCarrierFailsButKeepsTheHandle)
{
    Line line;
    bool carrier = true;
    SER_SetCarrierFlag(&carrier);
    line.hangup();
    testing::internal::CaptureStdout();
    EXPECT_EQ(SER_Init(line.sv[0]), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "?No carrier on COM handle " + std::to_string(line.sv[0]) + ".\n");
    EXPECT_FALSE(carrier);
    EXPECT_EQ(SER_Handle(), line.sv[0]);
    SER_SetCarrierFlag(nullptr);
}

TEST(SerialDeathTest, InvalidHandleEndsWithExitOne)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[0]);
    close(sv[1]);
    EXPECT_EXIT({ SER_Init(sv[0]); }, testing::ExitedWithCode(1), "");
}

TEST(SerialDeathTest, EditorBuildExitsWhenTheCallerDrops)
{
    Line line;
    ASSERT_EQ(SER_Init(line.sv[0]), 0);
    line.hangup();
    SER_SetDropExit(true);
    int byte;
    EXPECT_EXIT(SER_ReadC(&byte), testing::ExitedWithCode(1), "CALLER DROPPED CARRIER");
    SER_SetDropExit(false);
}

/* A terminal line (here a pseudo-terminal, as a telnet or SSH daemon gives it) is made raw
 * for the call and gets its own settings back at the end; other descriptors are left alone. */
TEST(PortLine, TerminalIsRawForTheCallAndRestoredAfter)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON) << "a fresh pty starts cooked";

    PLT_PortRaw(slave);
    struct termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cflag & CSIZE, (tcflag_t)CS8);

    // Raw: a single key reaches the reader at once, CR stays CR and nothing is echoed.
    ASSERT_EQ(write(master, "\r", 1), 1);
    struct pollfd p = {slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char c = 0;
    ASSERT_EQ(read(slave, &c, 1), 1);
    EXPECT_EQ(c, '\r');
    struct pollfd echo = {master, POLLIN, 0};
    EXPECT_EQ(poll(&echo, 1, 0), 0);

    PLT_PortRestore();
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(slave);
    close(master);

    Line socket; // not a terminal: nothing to set, nothing to restore
    PLT_PortRaw(socket.sv[0]);
    PLT_PortRestore();
    ASSERT_EQ(write(socket.sv[1], "x", 1), 1);
    EXPECT_EQ(read(socket.sv[0], &c, 1), 1);
}
