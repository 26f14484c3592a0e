/* File areas through real scripts run by the built tandemoor in local mode: lists and area
 * folders made by each test, listings compared byte by byte, and the lists the entry
 * operations leave on disk. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "script.h"

namespace {

using Lines = std::vector<std::string>;

// Builds small file lists and area folders on disk, runs Lua scripts on them, and checks the
// listings printed between '<<' and '>>', the values given to out(), and the bytes of the lists
// left behind. Each test has its own Area, whose run() puts the same set-up calls in front of the
// script. Dates are worked out from the clock, because listings show recent days as words. Tags
// count on through a run, so the order of the listings in a script decides the tag numbers a test
// must expect.
std::string Crlf(const Lines& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\r\n";
    return out;
}

/* A data folder with a file list "list" and the area folder "area". */
struct Area {
    // The list, the area folder and a test's extra files lie side by side here, and scripts name
    // them relative to this folder.
    TempDir dir;

    void list(const Lines& lines, const std::string& name = "list") const
    {
        // Writing under a name already used replaces the earlier list, which some tests do between
        // two runs.
        dir.write(name, Crlf(lines));
    }
    /* A file of the area with size bytes, last written at `when` (0: now). */
    void file(const std::string& name, size_t size, time_t when = 0) const
    {
        dir.write("area/" + name, std::string(size, 'x'));
        // The time is set after the write, since writing the content would set it to now again.
        // Only size and time matter to a listing, so the content is filler.
        if (when) {
            struct utimbuf t = {when, when};
            utime(dir.file("area/" + name).c_str(), &t);
        }
    }
    ScriptRun run(const std::string& body, std::string_view input = {}) const
    {
        // The long screen keeps the more prompt out of the listings; a test that wants the prompt
        // sets a shorter length in its body. The list need not exist when the script starts, which
        // the missing-list test makes use of.
        return RunScript(dir, "gotofarea('list', 'area')\nscreenlen(1000)\n" + body, input);
    }
};

/* Local noon `days` days ago. */
time_t DaysAgo(int days)
{
    // mktime() brings a day out of range back into the calendar: on 1 March, two days ago is day
    // -1 of March, which becomes 27 February, or 28 February in a leap year. Noon and a tm_isdst
    // of -1 keep a change of daylight saving from moving the result to a neighbouring date.
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_mday -= days;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Works in local time like DaysAgo(), so a day made there comes out as the same date here. The
// default format is the one a DA: field holds, for instance 19950915.
std::string Ymd(time_t t, const char* fmt = "%Y%m%d")
{
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, fmt, &tm);
    return buf;
}

// Counts from 1900, as struct tm does: a time in 1994 gives 94.
int YearOf(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    return tm.tm_year;
}

/* A listing line with colours off, for names of up to 16 characters. */
std::string Row(int tag, const char* name, int size, const std::string& date, const char* text)
{
    // Name and size together fill 24 columns, so "Readme.Txt" with size 1234 has ten spaces
    // between them. The date is not padded here: callers pass it filled up to 8 characters, such
    // as "Today   ".
    char buf[256];
    snprintf(buf, sizeof buf, "%2d %-16s%8d %s %s\n", tag, name, size, date.c_str(), text);
    return buf;
}

// The leading 0 in four of these drops the bold that the leading 1 of YELLOW sets, so each colour
// comes out right whatever was set before it.
const std::string RED = "\x1b[0;31m", YELLOW = "\x1b[1;33m", MAGENTA = "\x1b[0;35m",
                  GREEN = "\x1b[0;32m", CYAN = "\x1b[0;36m";

/* ==== Listing layout ==== */

TEST(FileListing, ColumnsAndColoursByteByByte)
{
    Area a;
    std::string today = Ymd(DaysAgo(0));
    // The names are chosen by length: 10 characters fit the 16-column name field, while 20 and 23
    // run over it. GONE.ZIP gets no file, and NOTX.ZIP has no description.
    a.list({" Text line one",
            "README.TXT,DA:" + today + ",TX:ten chars",
            "twenty_characters.ab,DA:" + today + ",TX:twenty",
            "twenty_three_chars.abcd,DA:" + today + ",TX:twenty-three",
            "GONE.ZIP,TX:lost",
            "NOTX.ZIP,DA:19950101"});
    a.file("README.TXT", 1234);
    a.file("twenty_characters.ab", 5);
    a.file("twenty_three_chars.abcd", 42);
    ScriptRun r = a.run("print('<<') local x = filelist() print('>>') out(x)\n"
                        "setsysvar('colour', 0)\n"
                        "print('<<') x = filelist() print('>>') out(x)\n");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> shown = Sections(r.out);
    // This has to be an ASSERT: with fewer sections the indexing below would read past the end of
    // the vector. The same holds for the other size checks in these tests.
    ASSERT_EQ(shown.size(), 2u);
    // A name over 16 characters takes its space from the size column. With 20 characters and a
    // blank, 3 columns are left for the size, "  5", and the date stays in line. With 23 nothing
    // is left, so "42" follows at its own width and the rest of the row moves two columns right.
    // The lower-case names also show that each part of a name gets a capital.
    EXPECT_EQ(shown[0],
              CYAN + " Text line one\n" +
              RED + " 1 " + YELLOW + "Readme.Txt      " + MAGENTA + "    1234 " + GREEN +
                  "Today    " + CYAN + "ten chars\n" +
              RED + " 2 " + YELLOW + "Twenty_Characters.Ab " + MAGENTA + "  5 " + GREEN +
                  "Today    " + CYAN + "twenty\n" +
              RED + " 3 " + YELLOW + "Twenty_Three_Chars.Abcd " + MAGENTA + "42 " + GREEN +
                  "Today    " + CYAN + "twenty-three\n" +
              "   " + YELLOW + "Gone.Zip        " + RED + "  missing         " + CYAN + "lost\n");
    EXPECT_EQ(shown[1],
              " Text line one\n"
              " 4 Readme.Txt          1234 Today    ten chars\n"
              " 5 Twenty_Characters.Ab   5 Today    twenty\n"
              " 6 Twenty_Three_Chars.Abcd 42 Today    twenty-three\n"
              "   Gone.Zip          missing         lost\n")
        << "tags go on across listings; the missing file takes none";
    EXPECT_EQ(r.lines, (Lines{"0", "0"}));
    // An entry without TX: is reported and left out of the listing, but the call still returns 0.
    // The quoted line keeps its line end, read as a plain LF although the list is stored with CR
    // LF.
    EXPECT_NE(r.err.find("No TX: field for 'NOTX.ZIP,DA:19950101\n'\n"), std::string::npos) << r.err;
}

TEST(FileListing, DateColumnAndDayWords)
{
    Area a;
    time_t now = time(nullptr);
    int year = YearOf(now);
    struct Case {
        std::string da;
        std::string want; /* the 8-character date column */
    };
    // The fixed dates lie in past years, so they show as numbers. The year is counted from 1900,
    // which makes 2000 come out as 100 and that date one character wider than the others.
    std::vector<Case> cases = {
        {Ymd(DaysAgo(0)), "Today   "},
        {"19941231", "94-12-31"},
        {"20000105", "100-01-05"},
    };
    /* Day words and month names count only inside the current year. */
    auto inYear = [&](time_t t, const std::string& word) {
        return YearOf(t) == year ? word : Ymd(t, "%y-%m-%d");
    };
    cases.push_back({Ymd(DaysAgo(1)), inYear(DaysAgo(1), "Yestrday")});
    static const char* months[] = {"Jan", "Febr", "March", "April", "May", "June",
                                   "July", "Aug", "Sept", "Oct", "Nov", "Dec"};
    auto dayMonth = [&](time_t t) {
        struct tm tm;
        localtime_r(&t, &tm);
        char buf[16];
        // Two columns for the day, a blank and five for the month make up the 8 of the date
        // column: the 7th of May gives " 7 May  ", and "March" just fits.
        snprintf(buf, sizeof buf, "%2d %-5.5s", tm.tm_mday, months[tm.tm_mon]);
        return inYear(t, buf);
    };
    cases.push_back({Ymd(DaysAgo(2)), dayMonth(DaysAgo(2))});
    time_t lastDay = DaysAgo(0);
    struct tm tm;
    localtime_r(&lastDay, &tm);
    // On 31 December this date would be today and show as the day word, so the case is left out on
    // that day.
    if (tm.tm_mon != 11 || tm.tm_mday != 31) {
        std::string dec31 = std::to_string(tm.tm_year + 1900) + "1231";
        cases.push_back({dec31, "31 Dec  "}); /* in the future, this year */
    }
    Lines list;
    // The number in the name ties each file to its case, so a wrong row in the output points at
    // the date that caused it.
    for (size_t i = 0; i < cases.size(); i++) {
        list.push_back("F" + std::to_string(i) + ".ZIP,DA:" + cases[i].da + ",TX:d");
        a.file("F" + std::to_string(i) + ".ZIP", 1);
    }
    a.list(list);
    ScriptRun r = a.run("setsysvar('colour', 0)\n"
                        "print('<<') filelist() print('>>')\n");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string want;
    // This is the first listing of the run, so entry i has tag i + 1.
    for (size_t i = 0; i < cases.size(); i++)
        want += Row((int)i + 1, ("F" + std::to_string(i) + ".Zip").c_str(), 1, cases[i].want, "d");
    EXPECT_EQ(Between(r.out), want);

    /* A cleared first day word: today falls to the second one; month names are cut at 5. */
    a.list({"NEW.ZIP,DA:" + Ymd(DaysAgo(0)) + ",TX:d", "OLD.ZIP,DA:" + Ymd(DaysAgo(2)) + ",TX:d"});
    a.file("NEW.ZIP", 1);
    a.file("OLD.ZIP", 1);
    // This run starts its tags at 1 again. All twelve month names begin with "Month", so the
    // expected text is the same in whatever month the test runs.
    r = a.run("setsysvar('colour', 0)\n"
              "local m = {} for i = 1, 12 do m[i] = 'Monthname' .. i end\n"
              "setdatestr({'', 'Recent', ''}, m)\n"
              "print('<<') filelist() print('>>')\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // The lambda is called on the spot. Its text counts only when the day lies in the current
    // year; otherwise inYear() puts the numeric date in its place.
    std::string old = inYear(DaysAgo(2), [&] {
        struct tm t;
        time_t d = DaysAgo(2);
        localtime_r(&d, &t);
        char buf[16];
        snprintf(buf, sizeof buf, "%2d Month", t.tm_mday);
        return std::string(buf);
    }());
    EXPECT_EQ(Between(r.out), Row(1, "New.Zip", 1, "Recent  ", "d") + Row(2, "Old.Zip", 1, old, "d"));
}

TEST(FileListing, FileDateWhenThereIsNoDaField)
{
    Area a;
    // There are two ways to have no usable date: no DA: field at all, and one that cannot be read
    // as a date. Both must fall back to the time of the file on disk.
    a.list({"OLD.ZIP,TX:from the file", "BAD.ZIP,DA:soon,TX:unreadable date"});
    struct tm tm = {};
    // Years count from 1900 and months from 0, so these values mean 31 December 1994. The -1 below
    // lets mktime() find out about daylight saving itself.
    tm.tm_year = 94;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 10;
    tm.tm_isdst = -1;
    a.file("OLD.ZIP", 3, mktime(&tm));
    a.file("BAD.ZIP", 4, mktime(&tm));
    ScriptRun r = a.run("setsysvar('colour', 0)\nprint('<<') filelist() print('>>')\n");
    EXPECT_EQ(Between(r.out), Row(1, "Old.Zip", 3, "94-12-31", "from the file") +
                              Row(2, "Bad.Zip", 4, "94-12-31", "unreadable date"));
}

TEST(FileListing, TagsWrapAfter99AndRestartAfterClear)
{
    Area a;
    // One file listed 99 times uses up tags 1 to 99 without the need for 99 files. The entry after
    // them, B.TXT, then shows where the count goes next.
    Lines list(99, "A.TXT,TX:a");
    list.push_back("B.TXT,TX:b");
    a.list(list);
    a.file("A.TXT", 1);
    a.file("B.TXT", 1);
    // A list with a single entry, for the listing after the clearing: it must fill tag 1 and leave
    // tag 2 empty.
    a.dir.write("one", "B.TXT,TX:b\r\n");
    // Tags 0 and 100 lie outside the range and give an empty string, not an error. The brackets
    // make an empty result visible in the output.
    ScriptRun r = a.run("filelist()\n"
              "out(getftag(1), getftag(2), getftag(99))\n"
              "out('[' .. getftag(0) .. ']', '[' .. getftag(100) .. ']')\n"
              "clrftags()\n"
              "out('[' .. getftag(1) .. ']')\n"
              "gotofarea('one', 'area')\n"
              "filelist()\n"
              "out(getftag(1), '[' .. getftag(2) .. ']')\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"area/B.TXT area/A.TXT area/A.TXT", "[] []", "[]",
                              "area/B.TXT []"}))
        << "the 100th file took tag 1 again";
}

TEST(FileListing, KeyStopsTheListingAfterTheEntryShown)
{
    Area a;
    // The search below looks for an 'i', which is in "first" and "third", so it would go on to a
    // second match if the key did not stop it.
    a.list({"A.TXT,TX:first", "B.TXT,TX:second", "C.TXT,TX:third"});
    for (const char* f : {"A.TXT", "B.TXT", "C.TXT"})
        a.file(f, 1);
    // The one key given as input is enough for all three listings: each of them ends after its
    // first entry.
    ScriptRun r = a.run("setsysvar('colour', 0)\n"
                        "print('<<') local x = filelist() print('>>') out(x)\n"
                        "print('<<') x = filelist('string', 'TX', 'i') print('>>') out(x)\n"
                        "print('<<') x = newfiles(1) print('>>') out(x)\n",
                        "x");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> shown = Sections(r.out);
    ASSERT_EQ(shown.size(), 3u);
    // A plain listing starts at once and returns 0 even when stopped. The search and the new-files
    // scan put two line ends before their first match, and return 1 when stopped. Each stopped
    // listing used one tag, hence 1, 2 and 3.
    EXPECT_EQ(shown[0], Row(1, "A.Txt", 1, "Today   ", "first"));
    EXPECT_EQ(shown[1], "\n\n" + Row(2, "A.Txt", 1, "Today   ", "first"))
        << "stopped: no closing line end";
    EXPECT_EQ(shown[2], "\n\n" + Row(3, "A.Txt", 1, "Today   ", "first"));
    EXPECT_EQ(r.lines, (Lines{"0", "1", "1"}));
}

/* ==== Fields ==== */

TEST(FileFields, ParsingTable)
{
    Area a;
    // Each entry stands for one rule of the field parser. No files are made for them, as
    // getffield() needs only the list. The indented ARC.ZIP line would answer for the real entry
    // if text lines were searched too.
    a.list({"ARC.ZIP,DA:19950915,TX:Archiver, version 2",
            "HIDE.ZIP,TX:text first,DA:19950101",
            "BLANK.ZIP,DA:   19950102,TX:   spaced",
            "LOWER.ZIP,da:19950103,TX:x",
            "EMPTY.ZIP,TX:",
            "LAST.ZIP,UL:joe,DA:19950104",
            "SHORT.ZIP,D,UL:joe,TX:x",
            "BARE.ZIP,Up,TX:x,UL:joe",
            " ARC.ZIP,TX:a text line, not an entry",
            ""});
    // TX takes the rest of its line, commas and all, so a DA: or UL: written after it belongs to
    // the text and is not found. Blanks after the colon are skipped, and an empty TX counts as
    // missing. File names match in any case, but ids do not: "da" and "DA" are different fields.
    struct Case {
        const char* name;
        const char* id;
        const char* want;
    } cases[] = {
        {"arc.zip", "TX", "Archiver, version 2"},
        {"ARC.ZIP", "DA", "19950915"},
        {"Arc.Zip", "FN", "ARC.ZIP"},
        {"HIDE.ZIP", "DA", "nil"},
        {"HIDE.ZIP", "TX", "text first,DA:19950101"},
        {"BLANK.ZIP", "DA", "19950102"},
        {"BLANK.ZIP", "TX", "spaced"},
        {"LOWER.ZIP", "DA", "nil"},
        {"LOWER.ZIP", "da", "19950103"},
        {"EMPTY.ZIP", "TX", "nil"},
        {"LAST.ZIP", "UL", "joe"},
        {"LAST.ZIP", "TX", "nil"},
        {"LAST.ZIP", "DA", "19950104\n"}, /* the last field of a line keeps its line end */
        {"SHORT.ZIP", "UL", "joe"},         /* a field too short for an id is stepped over */
        {"BARE.ZIP", "UL", "nil"},          /* a bare id is a whole field: TX still hides UL */
        {"ARC.ZIP", "UL", "nil"},
        {"NOPE.ZIP", "TX", "nil"},
        {"ARC.ZIP", "TXT", "Archiver, version 2"}, /* two characters count */
    };
    // Makes a missing value and a line end visible, so that each case gives exactly one line of
    // output. The brackets around gsub() drop its second result, the number of replacements, which
    // would otherwise be returned as well.
    std::string body = "local function show(v) return v and (v:gsub('\\n', '<LF>')) or 'nil' end\n";
    Lines want;
    for (const Case& c : cases) {
        body += std::string("out(show(getffield('") + c.name + "', '" + c.id + "')))\n";
        std::string w = c.want;
        // Puts the same mark into the expected value as show() puts into the real one. back()
        // needs at least one character, so a case must not expect an empty string.
        if (w.back() == '\n')
            w.replace(w.size() - 1, 1, "<LF>");
        want.push_back(w);
    }
    ScriptRun r = a.run(body);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, want);
    // Asking for a field or a file that is not in the list is no error and leaves no message.
    EXPECT_EQ(r.err, "");
}

TEST(FileFields, NameOnlyLineFailsWithItsLineNumber)
{
    Area a;
    // NAMEONLY has no comma after it, so it cannot be an entry, and without a leading blank it is
    // no text line either. It stands third, and the text line before it counts too, which gives
    // the 3 in the message.
    a.list({"A.TXT,TX:fine", " text", "NAMEONLY", "B.TXT,TX:never reached"});
    a.file("A.TXT", 1);
    a.file("B.TXT", 1);
    ScriptRun r = a.run("setsysvar('colour', 0)\n"
                        "print('<<') local x = filelist() print('>>') out(x)\n"
                        "print('<<') x = filelist('string', 'TX', 'e') print('>>') out(x)\n");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> shown = Sections(r.out);
    ASSERT_EQ(shown.size(), 2u);
    // The plain listing breaks off at the bad line and returns -1, so B.TXT is not reached. The
    // search breaks off there as well but returns 0, and shows the line in another form. It also
    // leaves out " text", although that contains the 'e' searched for: text lines take no part in
    // searches.
    EXPECT_EQ(shown[0], Row(1, "A.Txt", 1, "Today   ", "fine") + " text\n?^NAMEONLY\n'\n");
    EXPECT_EQ(shown[1], "\n\n" + Row(2, "A.Txt", 1, "Today   ", "fine") + ">> 'NAMEONLY\n'\n");
    EXPECT_EQ(r.lines, (Lines{"-1", "0"}));
    // The number after "files:" is left open, so only the list line is pinned down. Counting the
    // matches checks that each of the two listings reported the error once.
    std::regex line(">> Error: No comma after filename! \\(3\\) \\(files:\\d+\\)\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), line),
                            std::sregex_iterator()), 2) << r.err;
}

/* ==== Searches and scans ==== */

TEST(FileSearch, FieldSearchesAndNewFiles)
{
    Area a;
    std::string today = Ymd(DaysAgo(0));
    // README stands in a name, in a description and in a text line, so each search below shows
    // which of these it looks at. NODATE.ZIP has neither a date nor a file.
    a.list({"README.TXT,DA:" + today + ",TX:first file",
            "OLD.ZIP,DA:19940101,TX:an old README",
            " a text line with readme",
            "NODATE.ZIP,TX:no date, no file"});
    a.file("README.TXT", 10);
    a.file("OLD.ZIP", 20);
    std::string line1 = Row(1, "Readme.Txt", 10, "Today   ", "first file");
    // The text 'readme.t' is in no description, only in the name README.TXT; "an old README" lacks
    // the ".t". The part name is also given in capitals, and that is accepted. The first scan
    // starts at midnight today and so finds README.TXT but not the entry from 1994. The second
    // starts at the largest signed 32-bit time, which nothing here reaches.
    ScriptRun r = a.run("setsysvar('colour', 0)\n"
                        "print('<<') filelist('string', 'TX', 'readme.t') print('>>')\n"
                        "print('<<') filelist('date', 'DA', 'readme') print('>>')\n"
                        "print('<<') filelist('STRING', 'TX', 'nothing like it') print('>>')\n"
                        "print('<<') local x = newfiles(str2time('" + today.substr(0, 4) + "-" +
                            today.substr(4, 2) + "-" + today.substr(6, 2) +
                            ",00:00:00')) print('>>') out(x)\n"
                        "print('<<') x = newfiles(2147483647) print('>>') out(x)\n"
                        "out(filelist('size', 'TX', 'x'))\n");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> shown = Sections(r.out);
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0], "\n\n" + line1 + "\n") << "TX finds a text that is only in the name";
    EXPECT_EQ(shown[1], "") << "DA does not look at the name";
    // A search or scan that finds nothing prints nothing, not even the two line ends that
    // otherwise come before the first match.
    EXPECT_EQ(shown[2], "");
    EXPECT_EQ(shown[3], "\n\n" + Row(2, "Readme.Txt", 10, "Today   ", "first file") + "\n");
    EXPECT_EQ(shown[4], "");
    // The two zeros come from the scans. The call with the unknown part returns no value at all,
    // which leaves out() with an empty line.
    EXPECT_EQ(r.lines, (Lines{"0", "0", ""})) << "an unknown part fails the call";
    EXPECT_NE(r.err.find("Unknown filelist() part id: size (0) (zelmain:"), std::string::npos);
}

/* ==== Entry operations ==== */

TEST(FileEntries, SetFieldForms)
{
    Area a;
    // DUP.ZIP is there twice in different case, with a text line between the two that looks like
    // an entry but for its leading blank. A.ZIP has only a TX field and N.ZIP has none.
    a.list({"A.ZIP,TX:desc",
            "B.ZIP,DA:19950101,UL:joe,TX:d",
            "C.ZIP,DA:19950101,UL:joe",
            "DUP.ZIP,TX:one",
            " text line DUP.ZIP,TX:kept",
            "dup.zip,UL:x,TX:two",
            "N.ZIP,DA:19950101"});
    // n() gives the number of values a call returned, so the 0 expected for it means that
    // setffield() returns nothing.
    ScriptRun r = a.run("out(n(setffield('a.zip', 'DL', '5')))\n"
                        "setffield('B.ZIP', 'UL', 'ann')\n"
                        "setffield('C.ZIP', 'UL', 'ann')\n"
                        "setffield('C.ZIP', 'DA', '19960202')\n"
                        "setffield('B.ZIP', 'TX', 'new text')\n"
                        "setffield('B.ZIP', 'FN', 'OTHER.ZIP')\n"
                        "setffield('NONE.ZIP', 'TX', 'x')\n"
                        "out(getffield('dup.zip', 'TX'))\n"
                        "setffield('Dup.Zip', 'TX', 'both')\n"
                        "setffield('N.ZIP', 'TX', 'now')\n"
                        "setffield('C.ZIP', 'UL', 'two\\nlines\\r')\n"
                        "out(getffield('A.ZIP', 'DL'), getffield('B.ZIP', 'TX'))\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // getffield() answers from the first of two equal names, "one", while setffield() below
    // changes both of them.
    EXPECT_EQ(r.lines, (Lines{"0", "one", "5 new text"}));
    // A new field goes in before TX, as with DL:5, because anything after TX would become part of
    // the text. A new TX goes to the end of the line. The line end and the CR inside the value of
    // UL each become a blank, so one entry cannot break into two lines. Setting FN, or a field of
    // a name not listed, changes nothing.
    EXPECT_EQ(a.dir.read("list"), Crlf({"A.ZIP,DL:5,TX:desc",
                                        "B.ZIP,DA:19950101,UL:ann,TX:new text",
                                        "C.ZIP,DA:19960202,UL:two lines ",
                                        "DUP.ZIP,TX:both",
                                        " text line DUP.ZIP,TX:kept",
                                        "dup.zip,UL:x,TX:both",
                                        "N.ZIP,DA:19950101,TX:now"}));
    // Rewrites go through a second file with ".new" added to the name, and none may be left over.
    EXPECT_FALSE(a.dir.exists("list.new"));
}

TEST(FileEntries, KillMoveAndPrepend)
{
    Area a;
    // Both spellings of DUP.ZIP must move together although B.ZIP stands between them. The header
    // lines show that text lines stay in their own list.
    a.list({" header", "A.ZIP,TX:a", "DUP.ZIP,TX:one", "B.ZIP,TX:b", "dup.zip,TX:two"});
    a.list({" other header", "X.ZIP,TX:x"}, "other");
    ScriptRun r = a.run("out(n(fmove('dup.zip', 'other')))\n"
                        "fmove('NONE.ZIP', 'other')\n"
                        "out(n(fkill('b.zip')))\n"
                        "fkill('none.zip')\n"
                        "gotofarea('other', 'area')\n"
                        "fmove('x.zip', 'other')\n" /* onto its own list: to the top */
                        "fprepend('new', 'first line\\n')\n"
                        "fprepend('other', ' added\\n')\n"
                        "fprepend('other', '')\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"0", "0"}));
    EXPECT_EQ(a.dir.read("list"), Crlf({" header", "A.ZIP,TX:a"}));
    // Moved entries go to the top of the other list in their old order: first DUP.ZIP and dup.zip
    // above the header. Then X.ZIP, moved within its own list, goes above those two, and the added
    // line above everything. The empty text at the end adds no line.
    EXPECT_EQ(a.dir.read("other"), Crlf({" added", "X.ZIP,TX:x", "DUP.ZIP,TX:one",
                                         "dup.zip,TX:two", " other header"}));
    // fprepend() makes the file if there is none, and stores the LF of the script as CR LF like
    // the rest of the list.
    EXPECT_EQ(a.dir.read("new"), "first line\r\n");
    for (const char* f : {"list.new", "other.new", "new.new"})
        EXPECT_FALSE(a.dir.exists(f)) << f;
}

TEST(FileEntries, TransferLogWords)
{
    Area a;
    // The first line has all the words that are asked for. The second stops before the file name,
    // to show what a short line gives.
    a.dir.write("dsz.log",
                "Z  45411  2400 bps 1600 cps 0 errors 7 1024 /up/new.zip -1\r\n"
                "S 1000 19200 bps\r\n");
    ScriptRun r = a.run("out(dszfield('dsz.log', 1, 'cps'), dszfield('dsz.log', 1, 'FILE'),\n"
                        "    dszfield('dsz.log', 1, 'protocol'), dszfield('dsz.log', 1, 'serial'))\n"
                        "out('[' .. dszfield('dsz.log', 2, 'file') .. ']',\n"
                        "    '[' .. dszfield('dsz.log', 3, 'cps') .. ']',\n"
                        "    '[' .. dszfield('dsz.log', 0, 'cps') .. ']')\n"
                        "out(n(dszfield('dsz.log', 1, 'speed')), errno)\n"
                        "out('[' .. dszfield('missing.log', 1, 'cps') .. ']', errno)\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"1600 /up/new.zip Z -1", "[] [] []", "0 0", "[] -2"}));
}

/* ==== File operations ==== */

TEST(FileOperations, InfoSplitDeleteRenameFind)
{
    Area a;
    a.file("ONE.ZIP", 7);
    a.file("two.txt", 3);
    // Writing a file below it is what makes area/sub a folder, for the searches with and without
    // 'd'.
    a.dir.write("area/sub/inner", "");
    ScriptRun r = a.run(
        "out(fileinfo('area/ONE.ZIP', 'size'), fileinfo('area/ONE.ZIP', 'HOUR'),\n"
        "    fileinfo('area/ONE.ZIP', 'min'), fileinfo('area/ONE.ZIP', 'string'),\n"
        "    fileinfo('area/none', 'size'), fileinfo('area/ONE.ZIP', 'time') > 0)\n"
        "out(splitpath('c:\\\\bbs\\\\files\\\\x.zip', 'path'), splitpath('c:\\\\bbs\\\\x.zip', 'FILE'),\n"
        "    splitpath('area/sub/inner', 'path'), n(splitpath('plain', 'nonsense')),\n"
        "    n(splitpath('a/b', 'nonsense')))\n"
        "out(ffindfirst('area/*.zip'), n(ffindnext()), errno)\n"
        "out(ffindfirst('area/*'), ffindnext(), n(ffindnext()))\n"
        "out(ffindfirst('area/*', 'd'), ffindnext(), ffindnext())\n"
        "out(n(ffindfirst('nowhere/*')), errno)\n"
        "out(frename('area/two.txt', 'area/ONE.ZIP'), frename('area/two.txt', 'area/three.txt'))\n"
        "out(fdelete('area/three.txt'), fdelete('area/three.txt'))\n"
        "out(fexists('area/three.txt'), fexists('area/ONE.ZIP'), n(fileflag('x')))\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // '*.zip' finds ONE.ZIP, so patterns match in any case. Folders come up only when 'd' is
    // given: sub is in the third search but not in the second. A search with no more matches
    // returns no value and sets errno to 18, and one in a folder that does not exist sets it to 3.
    // Renaming onto an existing file is refused with 17 and leaves both files, so the next rename
    // still finds two.txt. Deleting the same file twice gives 0 and then 2.
    EXPECT_EQ(r.lines, (Lines{"7 23 59 -1 -1 true",
                              "c:\\bbs\\files x.zip area/sub 0 0",
                              "ONE.ZIP 0 18",
                              "ONE.ZIP two.txt 0",
                              "ONE.ZIP sub two.txt",
                              "0 3",
                              "17 0",
                              "0 2",
                              "0 1 0"}));
    // An unknown part leaves a message, but the script goes on: the calls after it still gave
    // their results above.
    EXPECT_NE(r.err.find("Unknown splitpath() part id: nonsense (0) (zelmain:"), std::string::npos);
}

TEST(FileOperations, TypeFileTranslatesStoredTexts)
{
    Area a;
    // The byte E4 is an a with two dots in ISO 8859-1. The last line has no line end, and the
    // output must not gain one.
    a.dir.write("note.txt", "line one\r\nv\xe4lkommen\r\nlast");
    a.dir.write("folder/inside", "");
    ScriptRun r = a.run("print('<<') local x = typefile('note.txt') print('>>') out(x)\n"
                        "charset(1, 3)\n" /* stored texts in ISO 8859-1 */
                        "print('<<') x = typefile('note.txt') print('>>') out(x)\n"
                        "out(typefile('missing.txt'), errno, typefile('folder'))\n");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> shown = Sections(r.out);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "line one\nv\xe4lkommen\nlast");
    // The same letter is 84 in code page 850. Without the charset() call, above, the byte came
    // through unchanged. In both cases CR LF is shown as a plain LF.
    EXPECT_EQ(shown[1], "line one\nv\x84lkommen\nlast") << "shown in code page 850";
    // The file that is missing gives 2, and a folder given as a file gives 21; a file that was
    // shown gives 0.
    EXPECT_EQ(r.lines, (Lines{"0", "0", "2 -2 21"}));

    /* Code page 437 art for a UTF-8 terminal: through 437's own mapping, not 850's. */
    a.dir.write("art.txt", "\xd5\xcd\xb8\r\n\xb3\xe0\xb3\r\n");
    r = a.run("charset(5, 2)\nprint('<<') typefile('art.txt') print('>>')\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // The last line shows the difference best: E0 is a Greek alpha in code page 437, CE B1 in
    // UTF-8, but a capital O with an accent in 850. The line-drawing bytes around it become three
    // bytes each.
    EXPECT_EQ(Between(r.out), "\xe2\x95\x92\xe2\x95\x90\xe2\x95\x95\n\xe2\x94\x82\xce\xb1\xe2\x94\x82\n");
}

/* ==== Bad input ==== */

TEST(FileBadInput, MissingListsFoldersAndFailedRewrites)
{
    Area a;
    // No list has been written yet. The listings still return 0 and set errno, and the field calls
    // return no value, so a script has to look at errno to tell a missing list from an empty one.
    ScriptRun r = a.run("out(filelist(), errno)\n"
                        "out(n(getffield('A.ZIP', 'TX')), n(setffield('A.ZIP', 'TX', 'x')))\n"
                        "out(newfiles(0), filelist('string', 'TX', ''))\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"0 -2", "0 0", "0 0"}));
    EXPECT_NE(r.err.find("Can't open 'list'. No such file or directory\n"), std::string::npos);

    /* An area folder that does not exist: every file is missing and takes no tag; an empty
     * folder name is the current folder. */
    a.list({"A.ZIP,TX:a"});
    // This file lies beside the list, not in "area", so only the listing with the empty folder
    // name can find it.
    a.dir.write("A.ZIP", "xy");
    r = a.run("setsysvar('colour', 0)\n"
              "gotofarea('list', 'no/such/folder')\n"
              "print('<<') filelist() print('>>')\n"
              "out('[' .. getftag(1) .. ']')\n"
              "gotofarea('list', '')\n"
              "print('<<') filelist() print('>>')\n"
              "out(getftag(1))\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // The missing file used up no tag, so the same entry gets tag 1 in the second listing. Its
    // size of 2 shows that the file beside the list was the one found.
    EXPECT_EQ(Sections(r.out), (Lines{"   A.Zip             missing         a\n",
                                      Row(1, "A.Zip", 2, "Today   ", "a")}));
    EXPECT_EQ(r.lines, (Lines{"[]", "./A.ZIP"}));

    /* A rewrite that cannot replace the list leaves it whole. */
    a.list({"A.ZIP,TX:a", "B.ZIP,TX:b"});
    a.list({"DEST.ZIP,TX:d"}, "dest");
    // A folder under the name of the rewrite file makes creating it fail, and as it is not empty
    // it cannot simply be removed either. From here on no rewrite of "list" can succeed, while
    // "dest" can still be written.
    a.dir.write("list.new/blocker", "");
    r = a.run("setffield('A.ZIP', 'TX', 'changed')\n"
              "fkill('B.ZIP')\n"
              "out(errno)\n"
              "fmove('A.ZIP', 'nowhere/list')\n"
              "fmove('A.ZIP', 'dest')\n" /* dest written, the source cannot be: in both */
              "gotofarea('dest', 'area')\n"
              "fprepend('list', 'x')\n"
              "fmove('DEST.ZIP', 'list')\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"-2"}));
    EXPECT_EQ(a.dir.read("list"), Crlf({"A.ZIP,TX:a", "B.ZIP,TX:b"}));
    // A move writes the destination first and the source after it, so a failure in between leaves
    // the entry twice and does not lose it. DEST.ZIP could not be put into "list" and therefore
    // stays here.
    EXPECT_EQ(a.dir.read("dest"), Crlf({"A.ZIP,TX:a", "DEST.ZIP,TX:d"}))
        << "a move that cannot reach its destination keeps the entry";
    EXPECT_NE(r.err.find("Can't create 'list.new'. Is a directory\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Can't open 'nowhere/list'. No such file or directory\n"),
              std::string::npos);
}

TEST(FileBadInput, LongLinesAndBadFieldIds)
{
    Area a;
    // One MiB in a single line, far more than a field call hands back.
    std::string big(1 << 20, 'w');
    a.list({"BIG.ZIP,UL:me,TX:" + big, "SMALL.ZIP,TX:s"});
    a.file("BIG.ZIP", 1);
    // An id needs at least two characters, so 'U', 'T' and the empty one are refused. A line end,
    // a comma or a colon in an id would upset the layout of the line, so those are refused too,
    // and the calls return no value.
    ScriptRun r = a.run("setffield('big.zip', 'UL', 'you')\n"
                        "out(getffield('BIG.ZIP', 'UL'), #getffield('BIG.ZIP', 'TX'))\n"
                        "out(n(getffield('BIG.ZIP', 'U')), n(setffield('BIG.ZIP', '', 'x')),\n"
                        "    n(filelist('string', 'T', 'x')))\n"
                        "out(n(setffield('SMALL.ZIP', 'X\\n', 'y')), n(setffield('SMALL.ZIP', 'X,', 'y')),\n"
                        "    n(getffield('SMALL.ZIP', ':X')))\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"you 1023", "0 0 0", "0 0 0"})) << "results stop at 1023 characters";
    // The limit is on what getffield() returns, not on what is stored: changing UL must carry the
    // whole long text over. The refused ids must leave SMALL.ZIP as it was.
    EXPECT_EQ(a.dir.read("list"), Crlf({"BIG.ZIP,UL:you,TX:" + big, "SMALL.ZIP,TX:s"}));
    EXPECT_NE(r.err.find("Bad field id 'U'!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Bad field id ''!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Bad field id 'T'!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Bad field id 'X,'!"), std::string::npos) << r.err;
}

/* ==== Capital names from old systems ==== */

TEST(FileListing, NamesInAnotherCaseFindTheFile)
{
    Area a;
    a.list({"README.TXT,TX:written in capitals", "Other.Txt,TX:mixed"});
    // The files differ from the list only in case, one all small and one all capitals, so on a
    // file system that tells case apart an exact look-up finds neither.
    a.file("readme.txt", 12);
    a.file("OTHER.TXT", 13);
    ScriptRun r = a.run("setsysvar('colour', 0)\n"
                        "print('<<') filelist() print('>>')\n"
                        "out(getftag(1), getftag(2))\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Between(r.out), Row(1, "Readme.Txt", 12, "Today   ", "written in capitals") +
                              Row(2, "Other.Txt", 13, "Today   ", "mixed"));
    // A tag holds the name as it is on disk, since that is the one that opens the file; the
    // listing shows its own capitals whatever the disk has.
    EXPECT_EQ(r.lines, (Lines{"area/readme.txt area/OTHER.TXT"}));
}

/* A listing reads the area folder once for the names in another case; a more prompt hook
 * that changes the area in the middle has the rest of the entries found in the new folder,
 * and a new-files scan finds its files the same way. */
TEST(FileListing, NamesInAnotherCaseFollowAnAreaChangedByAHook)
{
    Area a;
    a.list({"A.TXT,TX:a", "B.TXT,TX:b", "C.TXT,TX:c", "D.TXT,TX:d"});
    const char* names[] = {"a.txt", "b.txt", "c.txt", "d.txt"};
    // These differ in case from the names in "area" as well, so a name remembered from the first
    // folder would not open a file in the second.
    const char* others[] = {"a.TxT", "B.tXt", "c.TXt", "D.txT"};
    for (int i = 0; i < 4; i++) {
        a.file(names[i], (size_t)i + 1);
        // Sizes are 1 to 4 in "area" and 11 to 14 here, so the size column tells which folder a
        // file was found in.
        a.dir.write(std::string("area2/") + others[i], std::string((size_t)i + 11, 'y'));
    }
    // With a screen of 4 lines the prompt comes after three entries. The hook then switches to
    // area2 and returns 0, and the listing goes on. The area is set back before the scan, as the
    // hook has left it changed.
    ScriptRun r = a.run("setsysvar('colour', 0)\n"
                        "screenlen(4)\n"
                        "setfunc('moreprompt', \"gotofarea('list', 'area2') return 0\")\n"
                        "print('<<') filelist() print('>>')\n"
                        "out(getftag(1), getftag(4))\n"
                        "gotofarea('list', 'area')\n"
                        "print('<<') newfiles(0) print('>>')\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // The first three sizes come from "area". The fourth is 14, from area2, so the names read for
    // the old folder were not used for the new one.
    EXPECT_EQ(Between(r.out), Row(1, "A.Txt", 1, "Today   ", "a") + Row(2, "B.Txt", 2, "Today   ", "b") +
                              Row(3, "C.Txt", 3, "Today   ", "c") + Row(4, "D.Txt", 14, "Today   ", "d"));
    EXPECT_EQ(r.lines, (Lines{"area/a.txt area2/D.txT"}));
    std::vector<std::string> s = Sections(r.out);
    ASSERT_EQ(s.size(), 2u);
    // The hook is still set during the scan, so a file may come from either folder. The check is
    // therefore only that all four are shown and none is missing.
    for (const char* name : {"A.Txt", "B.Txt", "C.Txt", "D.Txt"})
        EXPECT_NE(s[1].find(name), std::string::npos) << s[1];
    EXPECT_EQ(s[1].find("missing"), std::string::npos) << s[1];
}

/* ==== Safe runs ==== */

TEST(FileSafeMode, OnlyTagsAndSplitpathWork)
{
    Area a;
    a.list({"A.ZIP,TX:a"});
    a.file("A.ZIP", 1);
    // The script writes the leading '=' itself, which is what gets its lines into r.lines. It adds
    // up the number of values returned by the calls that must not work, so a total of 0 means that
    // none of them gave anything back.
    a.dir.write("door.lua",
                "local function n(...) return select('#', ...) end\n"
                "print('=' .. getftag(1) .. ' ' .. splitpath('a/b', 'file'))\n"
                "local c = 0\n"
                "c = c + n(gotofarea('x', 'y')) + n(filelist()) + n(typefile('list'))\n"
                "c = c + n(fileinfo('list', 'size')) + n(dszfield('l', 1, 'cps'))\n"
                "c = c + n(newfiles(0)) + n(getffield('A.ZIP', 'TX')) + n(setffield('A.ZIP', 'TX', 'x'))\n"
                "c = c + n(fkill('A.ZIP')) + n(fmove('A.ZIP', 'list')) + n(fdelete('list'))\n"
                "c = c + n(frename('list', 'gone')) + n(ffindfirst('*')) + n(ffindnext())\n"
                "clrftags()\n"
                "print('=' .. c .. ' [' .. getftag(1) .. ']')\n");
    // The listing runs first, outside the safe run, so that there is a tag for the door script to
    // read and then clear.
    ScriptRun r = a.run("filelist()\nrunsafe('door.lua', 'area')\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.lines, (Lines{"area/A.ZIP b", "0 []"}));
    // Some of these calls return nothing even when they work, so the count of 0 does not prove
    // enough. The list still being whole shows that nothing was changed, moved, renamed or
    // deleted.
    EXPECT_EQ(a.dir.read("list"), Crlf({"A.ZIP,TX:a"}));
}

} // namespace
