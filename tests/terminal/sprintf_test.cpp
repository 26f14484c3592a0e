/* The print engine: every directive rule as a table of formats, values and exact results,
 * and formats that would break a careless engine. */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <variant>
#include <vector>

#include "terminal/sprintf.h"

namespace {

using Arg = std::variant<int, const char*>;

/* Formats as the printf built-in does: entry 0 the format, then the values, and one type
 * letter per entry. */
std::string Fmt(const char* format, const std::vector<Arg>& values = {}, int* rc = nullptr)
{
    std::vector<intptr_t> args{(intptr_t)format};
    std::string types = "S";
    for (const Arg& a : values) {
        if (std::holds_alternative<int>(a)) {
            args.push_back(std::get<int>(a));
            types += 'I';
        } else {
            args.push_back((intptr_t)std::get<const char*>(a));
            types += 'S';
        }
    }
    char* out = nullptr;
    int r = SPR_Format(&out, format, args.data(), types.c_str());
    if (rc)
        *rc = r;
    EXPECT_EQ(r, 0);
    EXPECT_NE(out, nullptr) << "a result, also when it is empty";
    std::string s = out ? out : "<none>";
    free(out);
    return s;
}

} // namespace

TEST(SprFormat, DirectivesGiveExactlyTheseTexts)
{
    struct Case {
        const char* format;
        std::vector<Arg> values;
        std::string want;
    } cases[] = {
        {"%5.3d", {7}, "  007"},
        {"%-5d|", {42}, "42   |"},
        {"%#o", {8}, "010"},
        {"%#o", {0}, "0"},
        {"%#.4o", {8}, "0010"},
        {"%#x", {0}, "0x0"},
        {"%#08x", {255}, "00000xff"},
        {"%#X", {255}, "0XFF"},
        {"%+u", {5}, "+5"},
        {"% x", {255}, " ff"},
        {"%+ d", {5}, "+5"},
        {"% d", {-5}, "-5"},
        {"%.0d", {0}, ""},
        {"%.d", {0}, "0"},
        {"%5.0d|", {0}, "     |"},
        {"%b", {5}, "101"},
        {"%b", {0}, "0"},
        {"%08b", {5}, "00000101"},
        {"%d", {INT_MIN}, "-2147483648"},
        {"%i", {-1}, "-1"},
        {"%u", {-1}, "4294967295"},
        {"%x %X %o", {-1, 0xABC, 8}, "ffffffff ABC 10"},
        {"%05d", {-42}, "-0042"},
        {"%-05d|", {42}, "42   |"},
        {"%s", {7}, "[ERR]"},
        {"%.5s", {7}, "[ERR]"},
        {"%.3s", {7}, ""},
        {"%.2s", {"abc"}, "ab"},
        {"%s", {(const char*)nullptr}, "[ERR]"},
        {"%5s|%-5s|", {"ab", "cd"}, "   ab|cd   |"},
        {"%s", {"a text of twenty one"}, "a text of twenty one"},
        {"%p", {0}, "(nil)"},
        {"%8p", {0}, "   (nil)"},
        {"%-8p|", {0}, "(nil)   |"},
        {"%p %P", {255, 0xABC}, "0xff 0XABC"},
        {"%8p", {255}, "    0xff"},
        {"%c%3c%-3c|", {'A', 'B', 'C'}, "A  BC  |"},
        {"%q%d", {1, 2}, "2"},
        {"%n%d", {1, 2}, "2"},
        {"%*d|", {4, 7}, "   7|"},
        {"%*d|", {-4, 7}, "7   |"},
        {"%.*d", {3, 7}, "007"},
        {"%.*d", {-1, 0}, "0"},
        {"%ld %hd %Lx %lld", {1, 2, 255, 3}, "1 2 ff 3"},
        {"%%", {}, "%"},
        {"100%% sure", {}, "100% sure"},
        {"100%", {}, "100"},
        {"abc%-5l", {1}, "abc"},
        {"%1$d", {7}, "d"},
        {"", {}, ""},
        {"%s", {""}, ""},
        {"%d %s %x", {}, "0 [ERR] 0"},
        {"%d|%x|%p|", {"text", "text", "text"}, "0|0|(nil)|"},
        {"%*d|%.*d|", {"text", 7, "text", 8}, "7|8|"},   /* nor as a width or precision */
        {"a longer literal run %d and more literal text", {3},
         "a longer literal run 3 and more literal text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fmt(c.format, c.values), c.want) << "format " << c.format;
}

TEST(SprFormat, LongOutputsGrowAndStageCorrectly)
{
    /* 100 single characters pass through the 32-byte stage several times, between blocks */
    std::string format, want;
    std::vector<Arg> values;
    for (int i = 0; i < 100; i++) {
        format += "%c";
        values.push_back('a' + i % 26);
        want += (char)('a' + i % 26);
        if (i % 30 == 29) {
            format += "%s";
            values.push_back("<block of more than ten>");
            want += "<block of more than ten>";
        }
    }
    EXPECT_EQ(Fmt(format.c_str(), values), want);

    std::string big(10000, 'x');
    EXPECT_EQ(Fmt("[%s]", {big.c_str()}), "[" + big + "]");
    EXPECT_EQ(Fmt("%-3000d|", {1}).size(), 3001u);
}

TEST(SprFormat, HostileFormatsGiveDefinedOutput)
{
    /* hundreds of directives and only two arguments */
    std::string format, want = "1two0(nil)[ERR]";
    for (int i = 0; i < 300; i++)
        format += "%d%s%x%p%q%5s";
    for (int i = 1; i < 300; i++)
        want += "0[ERR]0(nil)[ERR]";
    EXPECT_EQ(Fmt(format.c_str(), {1, "two"}), want);

    /* widths that would ask for gigabytes are held at SPR_MAX_WIDTH */
    EXPECT_EQ(Fmt("%2000000000d", {1}).size(), (size_t)SPR_MAX_WIDTH);
    EXPECT_EQ(Fmt("%99999999999999999999d", {1}).size(), (size_t)SPR_MAX_WIDTH);
    EXPECT_EQ(Fmt("%*d", {INT_MIN, 1}).size(), (size_t)SPR_MAX_WIDTH);
    EXPECT_EQ(Fmt("%.2000000000d", {1}).size(), (size_t)SPR_MAX_WIDTH);
    /* ... and the whole text of one call at SPR_MAX_OUTPUT (16 of them fit): past it the
     * call fails instead. */
    std::string wide;
    for (int i = 0; i < 16; i++)
        wide += "%65535d";
    EXPECT_EQ(Fmt(wide.c_str(), {}).size(), 16u * SPR_MAX_WIDTH);
    wide += "%65535d";
    intptr_t args[] = {(intptr_t)wide.c_str()};
    char* out = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(SPR_Format(&out, wide.c_str(), args, "S"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(err.find("Formatted text too long!"), std::string::npos) << err;
    EXPECT_EQ(Fmt("%.*s", {INT_MAX, "abc"}), "abc");

    /* a format of flags only, and the missing list of arguments altogether */
    EXPECT_EQ(Fmt("x%-+ #0"), "x");
    char* r = nullptr;
    ASSERT_EQ(SPR_Format(&r, "%d|%s", nullptr, nullptr), 0);
    EXPECT_STREQ(r, "0|[ERR]");
    free(r);
}
