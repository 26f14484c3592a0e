/* The message module: the current user id and where the MSGID count starts. */
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "messages/message.h"

namespace {

// The steps share one id kept by the module, so their order matters: each check depends on the
// calls before it, and the closing MSG_Exit leaves the id empty again.
TEST(UserId, SetAndGet)
{
    EXPECT_STREQ(MSG_GetUid(), "") << "empty before any setuid";
    EXPECT_EQ(MSG_SetUid("1234"), 0);
    EXPECT_STREQ(MSG_GetUid(), "1234");
    EXPECT_EQ(MSG_SetUid(""), 0);
    EXPECT_EQ(MSG_SetUid(nullptr), 0);
    EXPECT_STREQ(MSG_GetUid(), "1234") << "an empty id keeps the previous one";
    // The refusal is reported on stderr as well as by the -2, so the capture has to start before
    // the call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(MSG_SetUid("../../etc/x"), -2);
    std::string e = testing::internal::GetCapturedStderr();
    EXPECT_NE(e.find(">> Error: Bad user id '../../etc/x'! (0) (message:"), std::string::npos) << e;
    EXPECT_STREQ(MSG_GetUid(), "1234");
    EXPECT_EQ(MSG_SetUid("Joe Caller"), 0);
    EXPECT_STREQ(MSG_GetUid(), "Joe Caller");
    EXPECT_EQ(MSG_Exit(), 0);
    EXPECT_STREQ(MSG_GetUid(), "") << "released at the end of the call";
}

/* A date as local standard time (as the MSGID count takes its start). */
time_t Standard(int year, int mon, int day, int h = 0, int m = 0)
{
    return LocalTime(year, mon, day, h, m, 0, 0);
}

// A year divisible by five counts from its own first day: 2024 goes back to 2020 and so to 31 Dec
// 2019, while 1 Jan 2025 already gives 31 Dec 2024, which then holds through 2029.
TEST(MsgIdBase, TheLastDayBeforeTheLatestYearDivisibleByFive)
{
    struct Case {
        time_t now, base;
    } cases[] = {
        {Standard(2024, 6, 15, 12), Standard(2019, 12, 31)},
        {Standard(2020, 1, 1, 0, 1), Standard(2019, 12, 31)},
        {Standard(2025, 1, 1, 12), Standard(2024, 12, 31)},
        {Standard(2029, 12, 30, 12), Standard(2024, 12, 31)},
        {Standard(1999, 7, 1), Standard(1994, 12, 31)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MSG_MsgIdBase(c.now), c.base) << ctime(&c.now);
}

}  // namespace
