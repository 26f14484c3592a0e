/* Clock and console keys. */
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "platform/system.h"
#include "terminal/os.h"

TEST(OsClock, MillisecondsStayBelow1000AndSleepWaits)
{
    for (int i = 0; i < 50; i++) {
        int ms = -1;
        EXPECT_EQ(OS_Milliseconds(&ms), 0);
        EXPECT_GE(ms, 0);
        EXPECT_LE(ms, 999);
    }
    EXPECT_EQ(OS_Sleep(0), 0);
    EXPECT_EQ(OS_Sleep(-5), 0);
    /* The real pause lasts at least what was asked (never less; how much more is the
     * system's business). */
    uint32_t before = PLT_Milliseconds();
    EXPECT_EQ(OS_Sleep(30), 0);
    EXPECT_GE(PLT_Milliseconds() - before, 30u);
}

TEST(OsKeys, ConsoleKeysArriveAsTheConsoleGivesThem)
{
    EXPECT_EQ(OS_GetKey(), -1);
    EXPECT_EQ(OS_KeyHit(), 0);
    Console_Type("a\x1b[A");
    EXPECT_NE(OS_KeyHit(), 0);
    EXPECT_EQ(OS_GetKey(), 'a');
    EXPECT_EQ(OS_GetKey(), 0xE0);
    EXPECT_EQ(OS_GetKey(), 0x48);
    EXPECT_EQ(OS_GetKey(), -1);
}
