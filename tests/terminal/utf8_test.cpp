/* Character set 5, UTF-8: the code page tables against the C library's iconv in both
 * directions, broken input, and output and word wrap counted in characters. */
#include <gtest/gtest.h>

#include <cstring>
#include <iconv.h>
#include <string>

#include "console_fixture.h"
#include "terminal/comm.h"
#include "terminal/utf8.h"

namespace {

class Utf8 : public testing::Test {
protected:
    void SetUp() override { Terminal_Reset(); }
    void TearDown() override { Terminal_Reset(); }
};

/* The system's own iconv: an oracle that knows nothing of our tables. */
class Iconv {
public:
    Iconv(const char* from, const char* to) : cd_(iconv_open(to, from))
    {
        EXPECT_NE(cd_, (iconv_t)-1) << from << " to " << to;
    }
    ~Iconv() { iconv_close(cd_); }

    /* The converted text, or false when iconv refuses it. */
    bool convert(const std::string& in, std::string* out)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out->assign(in.size() * 4 + 8, '\0');
        char* ip = const_cast<char*>(in.data());
        char* op = out->data();
        size_t il = in.size(), ol = out->size();
        if (iconv(cd_, &ip, &il, &op, &ol) == (size_t)-1)
            return false;
        out->resize(out->size() - ol);
        return true;
    }

    std::string operator()(const std::string& in)
    {
        std::string out;
        EXPECT_TRUE(convert(in, &out));
        return out;
    }

private:
    iconv_t cd_;
};

std::string Translated(const std::string& text, int from, int to)
{
    char* r = nullptr;
    EXPECT_EQ(COM_Translate(text.c_str(), from, to, &r), 0);
    std::string out = r ? r : "(none)";
    free(r);
    return out;
}

std::string Decoded(std::string text)
{
    COM_TranslateIn(text.data(), COM_CS_UTF8);
    return text.c_str();
}

std::string Printed(const std::string& text)
{
    ConsoleCapture cap;
    EXPECT_EQ(COM_Print(text.c_str()), 0);
    return cap.take();
}

std::string Wrapped(const std::string& text)
{
    ConsoleCapture cap;
    EXPECT_EQ(COM_PrintWrapped(text.c_str()), 0);
    return cap.take();
}

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

} // namespace

/* ==== Tables ==== */

TEST_F(Utf8, EveryCodePage850ByteThroughSet5AndBackIsIconvsConversion)
{
    Iconv from850("CP850", "UTF-8"), from437("CP437", "UTF-8");
    std::string all;
    for (int b = 1; b < 256; b++) {
        std::string one(1, (char)b);
        std::string utf8 = from850(one);
        EXPECT_EQ(Translated(one, COM_CS_CP850, COM_CS_UTF8), utf8) << std::hex << b;
        EXPECT_EQ(Translated(utf8, COM_CS_UTF8, COM_CS_CP850), one) << std::hex << b;
        EXPECT_EQ(Translated(one, COM_CS_CP437, COM_CS_UTF8), from437(one)) << std::hex << b;
        all += one;
    }
    /* The caller's output is the same conversion, controls and escapes included. */
    com_Charset = COM_CS_UTF8;
    EXPECT_EQ(Printed(all), from850(all));
}

TEST_F(Utf8, EveryUnicodeCharacterBecomesIconvsCodePage850ByteOrAQuestionMark)
{
    Iconv to850("UTF-8", "CP850");
    for (uint32_t cp = 1; cp <= 0x10FFFF; cp = cp < 0x10000 ? cp + 1 : cp + 0x101) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        std::string utf8, want;
        UTF_Put(&utf8, cp);
        if (!to850.convert(utf8, &want))
            want = "?";
        ASSERT_EQ(Decoded(utf8), want) << std::hex << cp;
    }
}

TEST_F(Utf8, BrokenSequencesBecomeOneQuestionMarkAndNeverTakeTheNextByte)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\xc3\x85sa \xc3\x96" "berg", "\x8fsa \x99" "berg"},
        {"\xe2\x95\x94\xe2\x95\x90", "\xc9\xcd"},    /* box drawing */
        {"\xc3" "a", "?a"},                           /* cut by an ASCII letter */
        {"\xe2\x94" "x", "?x"},
        {"\xc3\xc3\xa4", "?\x84"},                    /* cut by the start of another */
        {"ab\xc3", "ab?"},                            /* cut by the end of the text */
        {"\x80\xbf" "a", "??a"},                      /* continuations without a start */
        {"\xf8\xff" "a", "??a"},                      /* bytes that never start one */
        {"\xc0\x80" "a", "?a"},                       /* over-long forms */
        {"\xc1\xbf", "?"},
        {"\xe0\x80\xaf", "?"},
        {"\xf0\x80\x80\xaf", "?"},
        {"\xed\xa0\x80", "?"},                        /* a surrogate */
        {"\xf4\x90\x80\x80", "?"},                    /* beyond U+10FFFF */
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "? ?"},    /* no 850 form: euro sign, emoji */
        {"\xc2\x9b", "?"},                            /* a C1 control */
        {"\x1b[1;33m\x7f\x01", "\x1b[1;33m\x7f\x01"}, /* ASCII passes, controls included */
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decoded(c.in), c.out) << c.in;
}

/* ==== Output ==== */

TEST_F(Utf8, EscapesAndControlsPassAndLineFeedsReachTheCallerAsCrLf)
{
    Caller caller;
    com_Charset = COM_CS_UTF8;
    ConsoleCapture cap;
    EXPECT_EQ(COM_Print("\x1b[1;33m\xc9\xcd\xbb\a\b\n\x84"), 0);
    EXPECT_EQ(cap.take(), "\x1b[1;33m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\a\b\n\xc3\xa4");
    EXPECT_EQ(caller.read(), "\x1b[1;33m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\a\b\r\n\xc3\xa4");
}

/* The wrapped layout for a UTF-8 caller is the code page 850 layout, character for
 * character: each character is one column however many bytes it takes. */
TEST_F(Utf8, WrappingCountsCharactersNotBytes)
{
    Iconv from850("CP850", "UTF-8");
    std::string word = "\x86\x84\x94\x8e\x99\x8f"; /* å ä ö Ä Ö Å */
    struct Case {
        const char* name;
        std::string text;
        bool colour;
        int indent;
    } cases[] = {
        {"accented words", Repeat(word + " ", 30), false, 0},
        {"one long word", Repeat("\x86", 100) + " end", false, 0},
        {"hyphens", Repeat(word + "-", 30), false, 0},
        {"colours", Repeat("\x1b[1;33m" + word + " ", 25), true, 0},
        {"listing indent", Repeat("\xc9\xcd\xbb ", 50), false, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        com_Colour = c.colour;
        com_WrapIndent = c.indent;
        com_Charset = COM_CS_CP850;
        com_LineCount = 0;
        std::string cp850 = Wrapped(c.text);
        int lines850 = com_LineCount;
        com_Charset = COM_CS_UTF8;
        com_LineCount = 0;
        EXPECT_EQ(Wrapped(c.text), from850(cp850));
        EXPECT_EQ(com_LineCount, lines850);
    }
    com_Colour = false;
    com_WrapIndent = 0;
    EXPECT_EQ(Wrapped(Repeat("\x86", 100)).substr(0, 79 * 2 + 1), Repeat("\xc3\xa5", 79) + "\xc3")
        << "the hard cut comes after 79 characters";
}

TEST_F(Utf8, StoredCodePage437ReachesAUtf8CallerThroughItsOwnMapping)
{
    Iconv from437("CP437", "UTF-8"), from850("CP850", "UTF-8");
    std::string art;
    for (int b = 0xB0; b <= 0xFE; b++)
        art += (char)b;
    art += "\n";

    com_Charset = COM_CS_UTF8;
    ConsoleCapture cap;
    EXPECT_EQ(COM_PrintStored(art.c_str(), COM_CS_CP437), 0);
    EXPECT_EQ(cap.take(), from437(art)) << "every box-drawing and block character intact";
    EXPECT_EQ(Translated(art, COM_CS_CP437, COM_CS_UTF8), from437(art));

    /* Other stored sets, and 437 for other terminals, go through code page 850 as before. */
    std::string via850 = art;
    COM_TranslateIn(via850.data(), COM_CS_CP437);
    ConsoleCapture stored850;
    EXPECT_EQ(COM_PrintStored(via850.c_str(), COM_CS_CP850), 0);
    EXPECT_EQ(stored850.take(), from850(via850));
    com_Charset = COM_CS_LATIN1;
    std::string want = Printed(via850);
    ConsoleCapture latin1;
    EXPECT_EQ(COM_PrintStored(art.c_str(), COM_CS_CP437), 0);
    EXPECT_EQ(latin1.take(), want);
}
