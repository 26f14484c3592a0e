/* The serial driver on a socket pair: reads that never wait, the carrier at start-up, the
 * invalid handle and the editor's exit on a dropped carrier. */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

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
