/* The hook runners and the confined path, driven directly: the instance is started as
 * ZEL_Run starts it, the script sets hooks with setfunc, and the test calls the runners the
 * paged output and the key wait will call. */
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "harness.h"
#include "host/zelmain.h"
#include "terminal/comm.h"

namespace {

class Hooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::internal::CaptureStdout();
        ASSERT_EQ(bi_Open(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "Using ZEL.DLL version 5.4.\n");
    }
    void TearDown() override { bi_Close(); }

    void run(const std::string& text)
    {
        const char* line = text.c_str();
        ASSERT_EQ(zelRunText(bi_Instance(), &line, 1, nullptr), ZEL_OK) << text;
    }
    int32_t eval(const std::string& expr)
    {
        run(expr);
        int32_t v = -999;
        ZelTag t[] = {{ZEL_TAG_TEXT_RESULT, (intptr_t)&v}, {0, 0}};
        zelSend(bi_Instance(), t);
        return v;
    }
};

TEST_F(Hooks, MorePromptAnswers)
{
    int answer = 7;
    com_LineCount = 12;
    EXPECT_EQ(ZEL_MorePrompt(&answer), 0);
    EXPECT_EQ(answer, 0) << "no hook: go on";
    EXPECT_EQ(com_LineCount, 12) << "no hook leaves the line count";

    run("asked = 0; function more() asked = asked + 1; return answer end");
    run("setfunc('MorePrompt', 'more()')");
    for (int want : {1, 0}) {
        run("answer = " + std::to_string(want));
        com_LineCount = 12;
        answer = -1;
        EXPECT_EQ(ZEL_MorePrompt(&answer), 0);
        EXPECT_EQ(answer, want);
        EXPECT_EQ(com_LineCount, 0);
    }
    EXPECT_EQ(eval("asked"), 2);

    run("answer = 2");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZEL_MorePrompt(&answer), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.rfind(">> Error: Bad return value from MorePrompt! (2) (zelmain:", 0) == 0) << err;
}

TEST_F(Hooks, TimeLeftAndTimeoutRunTheirTexts)
{
    EXPECT_EQ(ZEL_TimeLeft(), 0);
    EXPECT_EQ(ZEL_Timeout(), 0);
    run("setfunc('TIMELEFT', 'left = (left or 0) + 1')");
    run("setfunc('timeOut', 'idle = (idle or 0) + 10')");
    EXPECT_EQ(ZEL_TimeLeft(), 0);
    EXPECT_EQ(ZEL_TimeLeft(), 0);
    EXPECT_EQ(ZEL_Timeout(), 0);
    EXPECT_EQ(eval("left"), 2);
    EXPECT_EQ(eval("idle"), 10);

    /* A later setfunc replaces the text; an empty text is a hook that does nothing. */
    run("setfunc('timeleft', '')");
    EXPECT_EQ(ZEL_TimeLeft(), 0);
    EXPECT_EQ(eval("left"), 2);
}

TEST_F(Hooks, HooksAreInstalledIntoTheTerminal)
{
    /* bi_Open hands the runners to terminal/comm: the paged output asks the script's hook. */
    run("setfunc('moreprompt', 'asked = true; return 1')");
    com_ScreenLen = 3;
    com_LineCount = 0;
    testing::internal::CaptureStdout();
    com_ConsoleShown = true; /* the console is the capture, wherever the test's output goes */
    EXPECT_EQ(COM_Print("a\nb\nc\n"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\nb\n");
    EXPECT_TRUE(com_Stop) << "the hook's answer 1 stopped the output";
    EXPECT_EQ(eval("asked and 1 or 0"), 1);
}

TEST_F(Hooks, AFailingHookTextOutsideSafeModeEndsTheCall)
{
    TempDir dir; /* the error log is written in the current folder */
    run("setfunc('timeout', 'nosuch()')");
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) == 0)
                ZEL_Timeout();
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(Hooks, SettingsFunctions)
{
    run("settimeout(30)");
    EXPECT_EQ(com_IdleTimeout, 30);
    run("setsysvar('COLOUR', 0)");
    EXPECT_FALSE(com_Colour);
    run("setsysvar('colour', 5)");
    EXPECT_TRUE(com_Colour);
    run("setusertime(120)");
    EXPECT_NEAR((double)(com_CallEnd - time(nullptr)), 120.0, 1.0);
}

TEST_F(Hooks, SafePathKeepsOnlyTheBaseName)
{
    TempDir dir;
    dir.write("empty.lua", "");
    run("runsafe('" + dir.file("empty.lua") + "', 'box')");
    EXPECT_FALSE(bi_SafeMode());
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"a\\b\\c.txt", "box/c.txt"}, {"a/b/c.txt", "box/c.txt"}, {"c:x.txt", "box/x.txt"},
        {"a\\b/c.txt", "box/b/c.txt"}, /* a backslash wins over a later slash */
        {"d:dir/f.txt", "box/dir/f.txt"}, {"plain.txt", "box/plain.txt"},
        /* slashes left after the cut may not climb out of the safe folder */
        {"a\\../../etc/passwd", "box/passwd"}, {"c:../up.txt", "box/up.txt"},
        {"x\\in/../f.txt", "box/f.txt"}, {"..", "box/.."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(zel_SafePath(c.name)), c.path) << c.name;
}

} // namespace
