/* Terminal input: the key wait with its clock hooks (on a test clock), the key poll, line
 * and number entry from a caller on a socket pair, the stop check. */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console_fixture.h"
#include "terminal/comm.h"
#include "terminal/serial.h"

namespace {

class CommInput : public testing::Test {
protected:
    void SetUp() override { Terminal_Reset(); }
    void TearDown() override { Terminal_Reset(); }
};

/* The test clock: hands out the listed times, one per read; when they run out it types a
 * key at the console (so the wait ends) and keeps showing the last time. */
struct TestClock {
    std::vector<time_t> times;
    size_t next = 0;
    std::vector<int> minutesSeen; /* com_MinutesShown after each pass */
    std::string keyAtEnd = "k";
};
TestClock* g_Clock = nullptr;

time_t ClockNow()
{
    TestClock& c = *g_Clock;
    if (c.next > 1 && c.next < c.times.size())
        c.minutesSeen.push_back(com_MinutesShown);
    if (c.next < c.times.size())
        return c.times[c.next++];
    if (c.next == c.times.size()) {
        c.next++;
        c.minutesSeen.push_back(com_MinutesShown);
        Console_Type(c.keyAtEnd);
    }
    return c.times.back();
}

std::vector<std::pair<time_t, int>> g_TimeLeftRuns; /* (clock, minutes shown) */
std::vector<time_t> g_TimeoutRuns;

int RecordTimeLeft()
{
    g_TimeLeftRuns.push_back({g_Clock->times[g_Clock->next - 1], com_MinutesShown});
    return 0;
}

int RecordTimeout()
{
    g_TimeoutRuns.push_back(g_Clock->times[std::min(g_Clock->next, g_Clock->times.size()) - 1]);
    return 0;
}

int WaitLocal(int echo = 0)
{
    int key = -2;
    EXPECT_EQ(COM_WaitKey(&key, echo), 0);
    return key;
}

} // namespace

/* ==== Key wait and its clock ==== */

TEST_F(CommInput, MinutesLeftAreReportedAtEachChangeTruncatedTowardZero)
{
    TestClock clock;
    /* the wait's start, then one read per pass: 125, 119, 59, -30 and -60 seconds left */
    clock.times = {1000, 1000, 1006, 1066, 1155, 1185};
    g_Clock = &clock;
    g_TimeLeftRuns.clear();
    COM_SetClock(ClockNow);
    COM_SetHooks({nullptr, RecordTimeLeft, nullptr});
    com_CallEnd = 1125;
    com_MinutesShown = -1;

    EXPECT_EQ(WaitLocal(), 'k');
    EXPECT_EQ(clock.minutesSeen, (std::vector<int>{2, 1, 0, 0, -1}));
    EXPECT_EQ(g_TimeLeftRuns,
              (std::vector<std::pair<time_t, int>>{{1000, 2}, {1006, 1}, {1066, 0}, {1185, -1}}));

    /* The remembered minutes last the whole call: the next wait reports nothing new. */
    g_TimeLeftRuns.clear();
    clock = TestClock{};
    clock.times = {1190, 1190, 1200};
    EXPECT_EQ(WaitLocal(), 'k');
    EXPECT_TRUE(g_TimeLeftRuns.empty());
}

TEST_F(CommInput, IdleTimeoutRunsAfterMoreThanThePeriodAndAgainAfterEachFurtherOne)
{
    TestClock clock;
    clock.times = {0, 30, 60, 61, 100, 121, 122, 130};
    g_Clock = &clock;
    g_TimeoutRuns.clear();
    COM_SetClock(ClockNow);
    COM_SetHooks({nullptr, nullptr, RecordTimeout});
    com_IdleTimeout = 60;

    EXPECT_EQ(WaitLocal(), 'k');
    EXPECT_EQ(g_TimeoutRuns, (std::vector<time_t>{61, 122}));

    /* A key ends the wait; the next wait measures from its own start. */
    g_TimeoutRuns.clear();
    clock = TestClock{};
    clock.times = {131, 150, 183, 191, 192, 200};
    EXPECT_EQ(WaitLocal(), 'k');
    EXPECT_EQ(g_TimeoutRuns, (std::vector<time_t>{192}));

    /* Timeout 0 switches the hook off. */
    g_TimeoutRuns.clear();
    com_IdleTimeout = 0;
    clock = TestClock{};
    clock.times = {0, 500, 1000};
    EXPECT_EQ(WaitLocal(), 'k');
    EXPECT_TRUE(g_TimeoutRuns.empty());
}

namespace {
int g_NestedRuns = 0;

/* A timeleft text that itself waits for a key ("press a key to go on"). */
int NestedTimeLeft()
{
    if (++g_NestedRuns > 5)
        return 0;
    Console_Type("n");
    int key = 0;
    COM_WaitKey(&key, 0);
    EXPECT_EQ(key, 'n');
    return 0;
}
} // namespace

TEST_F(CommInput, ATimeLeftHookThatWaitsForAKeyRunsOncePerChange)
{
    TestClock clock;
    clock.times = {0, 0, 0, 0, 0};
    g_Clock = &clock;
    COM_SetClock(ClockNow);
    COM_SetHooks({nullptr, NestedTimeLeft, nullptr});
    com_CallEnd = 300;
    g_NestedRuns = 0;
    EXPECT_EQ(WaitLocal(), 'k');
    EXPECT_EQ(g_NestedRuns, 1);
}

TEST_F(CommInput, EachWaitStartsANewPageAndEchoesAsAsked)
{
    struct Case {
        int echo;
        std::string shown;
    } cases[] = {{0, ""}, {-1, "x"}, {42, "*"}, {0x100 + '#', "#"}};
    for (const Case& c : cases) {
        com_LineCount = 17;
        Console_Type("x");
        ConsoleCapture cap;
        EXPECT_EQ(WaitLocal(c.echo), 'x');
        EXPECT_EQ(cap.take(), c.shown) << "echo " << c.echo;
        EXPECT_EQ(com_LineCount, 1);
    }
}

TEST_F(CommInput, AConsoleKeyEntersTheTerminalsCharacterSetWithAMarker)
{
    com_Charset = COM_CS_LATIN1;
    Console_Type("\x84");
    ConsoleCapture cap;
    EXPECT_EQ(WaitLocal(-1), 0xE4);
    EXPECT_EQ(cap.take(), "\xfe\xe4");

    com_Charset = COM_CS_CP850;
    Console_Type("\x84");
    ConsoleCapture plain;
    EXPECT_EQ(WaitLocal(-1), 0x84);
    EXPECT_EQ(plain.take(), "\x84");

    /* A console that shows UTF-8 types it too: its bytes are the caller's set already. */
    com_Charset = COM_CS_UTF8;
    Console_Type("\xc3");
    ConsoleCapture utf8;
    EXPECT_EQ(WaitLocal(-1), 0xC3);
    EXPECT_EQ(utf8.take(), "\xc3");
}

TEST_F(CommInput, RemoteWaitTakesKeysFromConsoleAndCallerAndEndsWhenTheCallerHangsUp)
{
    Caller caller;
    caller.type("\xff");
    ConsoleCapture cap;
    EXPECT_EQ(WaitLocal(-1), 0xFF);
    Console_Type("c");
    EXPECT_EQ(WaitLocal(-1), 'c');
    EXPECT_EQ(cap.take(), "\xff" "c");
    EXPECT_EQ(caller.read(), "\xff" "c");

    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        caller.hangup();
    });
    int key = 0;
    EXPECT_EQ(COM_WaitKey(&key, 0), -1);
    later.join();
    EXPECT_EQ(key, -1);
    EXPECT_FALSE(com_Carrier);
}

TEST_F(CommInput, RemoteWaitRunsTheClockHooksForTheCaller)
{
    Caller caller;
    TestClock clock;
    clock.times = {0, 0, 61, 62};
    clock.keyAtEnd = "";
    g_Clock = &clock;
    g_TimeLeftRuns.clear();
    g_TimeoutRuns.clear();
    COM_SetClock(ClockNow);
    COM_SetHooks({nullptr, RecordTimeLeft, RecordTimeout});
    com_CallEnd = 125;
    com_MinutesShown = -1;
    com_IdleTimeout = 60;

    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        caller.type("r");
    });
    EXPECT_EQ(WaitLocal(), 'r');
    later.join();
    EXPECT_EQ(g_TimeLeftRuns, (std::vector<std::pair<time_t, int>>{{0, 2}, {61, 1}}));
    EXPECT_EQ(g_TimeoutRuns, (std::vector<time_t>{61}));
}

TEST_F(CommInput, PollKeyNeverWaitsAndDeliversKeysUnchanged)
{
    int key = 0;
    EXPECT_EQ(COM_PollKey(&key), 0);
    EXPECT_EQ(key, -1);
    com_Charset = COM_CS_LATIN1;
    Console_Type("\x84");
    ConsoleCapture cap;
    EXPECT_EQ(COM_PollKey(&key), 0);
    EXPECT_EQ(key, 0x84);
    EXPECT_EQ(cap.take(), "") << "no marker, no echo";

    Caller caller;
    EXPECT_EQ(COM_PollKey(&key), 0);
    EXPECT_EQ(key, -1);
    caller.type("z");
    EXPECT_EQ(COM_PollKey(&key), 0);
    EXPECT_EQ(key, 'z');
}

TEST_F(CommInput, CheckStopLooksAtTheConsoleLocallyAndAtThePortRemotely)
{
    Caller caller;
    caller.type("q");
    com_Local = true;
    COM_CheckStop();
    EXPECT_FALSE(com_Stop) << "local mode ignores bytes on the port";
    Console_Type("s");
    COM_CheckStop();
    EXPECT_TRUE(com_Stop);
    int key = 0;
    COM_PollKey(&key);
    EXPECT_EQ(key, 's');

    com_Local = false;
    com_Stop = false;
    COM_CheckStop();
    EXPECT_TRUE(com_Stop) << "the waiting q";
    COM_PollKey(&key);
    EXPECT_EQ(key, 'q') << "the key is left waiting";
    com_Stop = false;
    COM_CheckStop();
    EXPECT_FALSE(com_Stop);
}

/* ==== Line entry ==== */

namespace {

struct Entry {
    std::string text;
    std::string echoed;  /* on the caller's side */
    std::string console; /* on the local console */
};

Entry GetLine(Caller& caller, const std::string& typed, int echo, size_t size = 1024)
{
    caller.type(typed);
    std::vector<char> buf(size + 1, '#');
    ConsoleCapture cap;
    EXPECT_EQ(COM_GetLine(buf.data(), size, echo), 0);
    std::string console = cap.take();
    EXPECT_EQ(buf[size], '#') << "nothing written past the size";
    return {size ? std::string(buf.data()) : "", caller.read(30), console};
}

/* Keys typed, the echo argument, and the text, echo (on both sides) and errno they give. */
struct EntryCase {
    std::string typed;
    int echo;
    std::string text, echoed;
    int err;
};

void ExpectEntries(Caller& caller, const std::vector<EntryCase>& cases)
{
    for (const EntryCase& c : cases) {
        com_Errno = 99;
        Entry e = GetLine(caller, c.typed, c.echo);
        EXPECT_EQ(e.text, c.text) << c.typed;
        EXPECT_EQ(e.echoed, c.echoed) << c.typed;
        EXPECT_EQ(e.console, c.echoed) << c.typed;
        EXPECT_EQ(com_Errno, c.err) << c.typed;
    }
}

} // namespace

TEST_F(CommInput, LineEntryEchoesMasksAndEditsOverThePort)
{
    Caller caller;
    ExpectEntries(caller, {
        {"secret\r", 42, "secret", "******", 0},
        {"ab\bc\r", -1, "ac", "ab\b \bc", 0},
        {"ab\x7f" "c\n", 42, "ac", "**\b \b*", 0},
        {"\b\bx\r", -1, "x", "x", 0},              /* backspace at the start does nothing */
        {"a\x1b" "b\r", -1, "ab", "ab", 0},        /* ESC is ignored */
        {"a\x1b[Ab\r", -1, "a[Ab", "a[Ab", 0},     /* the rest of a sequence is text */
        {"x\by\r", 0, "y", "", 0},
        {"\r", -1, "", "", -1},
        {"\n", -1, "", "", -1},
        {std::string("a\0b\r", 4), -1, "ab", "ab", 0},             /* NUL would cut the text: ignored */
        {"\xff\xfe\r", -1, "\xff\xfe", "\xff\xfe", 0},
        /* SO, BEL, ENQ and FF act on every terminal the line is later shown on: ignored,
         * like every control key but TAB; code page 850 letters at 0x80..0x9F stay */
        {"Subj\x0e\x07\x05\x0c\x9b" "2J\x9d" "0\x07\r", -1, "Subj\x9b" "2J\x9d" "0",
         "Subj\x9b" "2J\x9d" "0", 0},
        {"a\x01\x02\x03\x04\x06\x0b\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1c\x1d\x1e\x1f" "b\r",
         -1, "ab", "ab", 0},
        {"a\tb\r", -1, "a\tb", "a\tb", 0},
    });
}

TEST_F(CommInput, LineEntryTranslatesTheFinishedLineButEchoesRaw)
{
    Caller caller;
    com_Charset = COM_CS_LATIN1;
    Entry e = GetLine(caller, "\xe4\r", -1);
    EXPECT_EQ(e.console, "\xe4");
    EXPECT_EQ(e.text, "\x84");
    EXPECT_EQ(e.echoed, "\xe4");

    com_Charset = COM_CS_SWEDISH7;
    EXPECT_EQ(GetLine(caller, "k{nna\r", 0).text, "k\x84nna");
}

TEST_F(CommInput, Utf8LineEntryStoresEchoesAndErasesWholeCharacters)
{
    Caller caller;
    com_Charset = COM_CS_UTF8;
    ExpectEntries(caller, {
        {"\xc3\x85sa \xc3\x96" "berg\r", -1, "\x8fsa \x99" "berg", "\xc3\x85sa \xc3\x96" "berg", 0},
        {"\xc3\xa5\xc3\xa4\b\b\xc3\xb6\r", -1, "\x94", "\xc3\xa5\xc3\xa4\b \b\b \b\xc3\xb6", 0},
        {"\xc3\xa5\xe2\x95\x90\x7f\r", 42, "\x86", "**\b \b", 0},
        {"\xe2\x95\x94\xe2\x95\x90\r", -1, "\xc9\xcd", "\xe2\x95\x94\xe2\x95\x90", 0},
        {"\xc3" "a\r", -1, "?a", "?a", 0},         /* broken: '?', and the a is kept */
        {"\xc3\r", -1, "?", "?", 0},               /* broken by Enter, which still ends it */
        {"\xc3\b\r", -1, "", "?\b \b", -1},     /* ... or by Backspace, which erases the '?' */
        {"\xe2\x82\xac\xf0\x9f\x98\x80\r", -1, "??", "??", 0}, /* shown as stored */
        {"a\x1b" "b\r", -1, "ab", "ab", 0},
        /* a C1 control typed as UTF-8 is no 850 character: '?' */
        {"S\x0c\xc2\x9b" "2J\x07\r", -1, "S?2J", "S?2J", 0},
    });
}

TEST_F(CommInput, AKeyThatBreaksAUtf8SequenceIsKeptForTheNextRead)
{
    Caller caller;
    com_Charset = COM_CS_UTF8;
    /* The '?' fills a two-byte line; the x that broke the sequence starts the next entry. */
    EXPECT_EQ(GetLine(caller, "\xc3x", 0, 2).text, "?");
    EXPECT_EQ(GetLine(caller, "\r", 0).text, "x");

    int key = 0;
    caller.type("\xc3\xa4\xc3" "b");
    ConsoleCapture cap;
    EXPECT_EQ(COM_GetChar(&key, -1), 0);
    EXPECT_EQ(key, 0x84);
    EXPECT_EQ(COM_GetChar(&key, -1), 0);
    EXPECT_EQ(key, '?');
    COM_CheckStop();
    EXPECT_TRUE(com_Stop) << "the kept b is a waiting key";
    EXPECT_EQ(COM_PollKey(&key), 0);
    EXPECT_EQ(key, 'b');
    EXPECT_EQ(cap.take(), "\xc3\xa4?");

    /* The other sets still take one byte through their table. */
    com_Charset = COM_CS_LATIN1;
    caller.type("\xe4");
    EXPECT_EQ(COM_GetChar(&key, 0), 0);
    EXPECT_EQ(key, 0x84);
}

TEST_F(CommInput, LineEntryEndsAtTheSizeLimitAndLeavesTheRestWaiting)
{
    Caller caller;
    /* a 64 KB paste with control bytes, NUL, 0xFF and escape sequences in it */
    std::string paste;
    for (int i = 0; paste.size() < 65536; i++)
        paste += (i % 97 == 0) ? std::string("\x1b[2J\0\xff", 6) : std::string(1, 'a' + i % 26);
    std::thread writer([&] { caller.type(paste); });
    com_Errno = 5;
    std::vector<char> buf(1025, '#');
    ASSERT_EQ(COM_GetLine(buf.data(), 1024, 0), 0);
    EXPECT_EQ(strlen(buf.data()), 1023u);
    EXPECT_EQ(buf[1024], '#');
    EXPECT_EQ(com_Errno, 5) << "the size limit is no line end";
    writer.join();
    EXPECT_GT(SER_QSize(), 0) << "the rest of the paste is still on the line";

    /* small sizes: size 1 takes nothing, size 0 leaves the buffer untouched */
    Entry one = GetLine(caller, "", 0, 1);
    EXPECT_EQ(one.text, "");
    char untouched[2] = "u";
    EXPECT_EQ(COM_GetLine(untouched, 0, 0), 0);
    EXPECT_STREQ(untouched, "u");
    Entry three = GetLine(caller, "", 0, 3);
    EXPECT_EQ(three.text.size(), 2u);
}

TEST_F(CommInput, ACallerHangingUpMidLineLeavesWhatWasTyped)
{
    Caller caller;
    caller.type("par");
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        caller.hangup();
    });
    com_Errno = 7;
    char buf[64];
    ConsoleCapture cap;
    EXPECT_EQ(COM_GetLine(buf, sizeof buf, -1), 0);
    EXPECT_EQ(cap.take(), "par");
    later.join();
    EXPECT_STREQ(buf, "par");
    EXPECT_EQ(com_Errno, 7);
    EXPECT_FALSE(com_Carrier);
}

TEST_F(CommInput, NumberEntryTakesOnlySignsAndDigits)
{
    Caller caller;
    caller.type("1a2-b+3\x1b\xe4" "\b9\r");
    com_Charset = COM_CS_LATIN1;
    char buf[32];
    ConsoleCapture cap;
    EXPECT_EQ(COM_GetNumber(buf, sizeof buf, -1), 0);
    cap.take();
    EXPECT_STREQ(buf, "12-+9");
    EXPECT_EQ(caller.read(30), "12-+3\b \b9");
    EXPECT_EQ(com_Errno, 0);

    caller.type("abc\r");
    EXPECT_EQ(COM_GetNumber(buf, sizeof buf, -1), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(com_Errno, -1);
}
