/* The message module: the current user id. */
#include <gtest/gtest.h>

#include <string>

#include "messages/message.h"

namespace {

TEST(UserId, SetAndGet)
{
    EXPECT_STREQ(MSG_GetUid(), "") << "empty before any setuid";
    EXPECT_EQ(MSG_SetUid("1234"), 0);
    EXPECT_STREQ(MSG_GetUid(), "1234");
    EXPECT_EQ(MSG_SetUid(""), 0);
    EXPECT_EQ(MSG_SetUid(nullptr), 0);
    EXPECT_STREQ(MSG_GetUid(), "1234") << "an empty id keeps the previous one";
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

}  // namespace
