/* The os module's file services: file status and folder search. */
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

#include "harness.h"
#include "platform/osfile.h"

namespace {

void SetMtime(const std::string& path, time_t t)
{
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

} // namespace

TEST(OsFileStatus, GivesTheDateOfTheLastWriteAndTheFixedTimeOfDay)
{
    TempDir dir;
    dir.write("old.txt", "hello");
    time_t when = LocalTime(1995, 10, 3, 14, 5, 6);
    SetMtime(dir.file("old.txt"), when);

    FileStatus st = {};
    st.flags = OS_FS_MISSING;
    EXPECT_EQ(OS_FileStatus(dir.file("old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.flags & OS_FS_MISSING, 0);
    EXPECT_EQ(st.year, 95);
    EXPECT_EQ(st.month, 10);
    EXPECT_EQ(st.day, 3);
    EXPECT_EQ(st.hour, 23);
    EXPECT_EQ(st.minute, 59);
    EXPECT_EQ(st.second, 59);
    EXPECT_EQ(st.time, when);
    EXPECT_EQ(st.size, 5u);

    /* two-second resolution; a date after 1999 */
    SetMtime(dir.file("old.txt"), LocalTime(2024, 2, 29, 23, 59, 59));
    EXPECT_EQ(OS_FileStatus(dir.file("old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.year, 124);
    EXPECT_EQ(st.month, 2);
    EXPECT_EQ(st.day, 29);
    EXPECT_EQ(st.time, LocalTime(2024, 2, 29, 23, 59, 58));

    /* before 1980 the old date format has no place: held at its first day */
    SetMtime(dir.file("old.txt"), LocalTime(1970, 6, 1, 12, 0, 0));
    EXPECT_EQ(OS_FileStatus(dir.file("old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.year, 80);
    EXPECT_EQ(st.time, LocalTime(1980, 1, 1, 0, 0, 0));
}

TEST(OsFileStatus, AMissingPathSetsOnlyTheMissingFlag)
{
    FileStatus st;
    memset(&st, 0x5A, sizeof st);
    st.flags = 0x40;
    FileStatus before = st;
    for (const char* path : {"/nonexistent/file", "", "/etc/passwd/not-a-dir"}) {
        EXPECT_EQ(OS_FileStatus(path, &st), 0);
        EXPECT_EQ(st.flags, 0x41) << path;
        EXPECT_EQ(st.year, before.year);
        EXPECT_EQ(st.time, before.time);
        EXPECT_EQ(st.size, before.size);
        st.flags = 0x40;
    }
}

namespace {

/* All names of one search: the first, then each next until the end; the return code after
 * each (0 while a name is found, the code that ended the search in *endRc). */
std::vector<std::string> Search(const std::string& pattern, const char* letters,
                                int* endRc = nullptr)
{
    std::vector<std::string> names;
    std::string name;
    int rc = OS_FindFile(pattern.c_str(), letters, &name);
    while (!name.empty()) {
        EXPECT_EQ(rc, 0);
        names.push_back(name);
        rc = OS_FindFile(nullptr, nullptr, &name);
    }
    if (endRc)
        *endRc = rc;
    return names;
}

using Names = std::vector<std::string>;

} // namespace

/* The search attributes only grow during a run, so this one test walks through them in
 * order; no other test of this program searches. */
TEST(OsFindFile, SearchesWithGrowingAttributes)
{
    TempDir dir;
    dir.write("a.txt", "a");
    dir.write("B.TXT", "b");
    dir.write("notes", "n");
    dir.write("ro.txt", "r");
    dir.write(".hidden", "h");
    dir.write("sub/inner.txt", "i");
    chmod(dir.file("ro.txt").c_str(), 0444);
    std::string all = dir.path() + "/*";

    std::string name = "x";
    EXPECT_EQ(OS_FindFile(nullptr, nullptr, &name), 6) << "no search started yet";
    EXPECT_EQ(name, "");

    EXPECT_EQ(OS_FindAttr(), 0x0021u);
    int end = 0;
    EXPECT_EQ(Search(dir.path() + "/*.txt", nullptr, &end), (Names{"B.TXT", "a.txt", "ro.txt"}));
    EXPECT_EQ(end, 18) << "no more files";
    EXPECT_EQ(OS_FindFile(nullptr, nullptr, &name), 18) << "and again after the end";
    EXPECT_EQ(name, "");

    EXPECT_EQ(Search(dir.path() + "/*.*", ""), (Names{"B.TXT", "a.txt", "notes", "ro.txt"}));
    EXPECT_EQ(Search(dir.path() + "/?.TxT", ""), (Names{"B.TXT", "a.txt"}));
    EXPECT_EQ(Search(dir.path() + "/notes", ""), (Names{"notes"}));
    EXPECT_EQ(Search(dir.path() + "/none*", "", &end), Names{});
    EXPECT_EQ(end, 18);
    EXPECT_EQ(Search(dir.path() + "/missing/*", "", &end), Names{});
    EXPECT_EQ(end, 3) << "path not found";
    EXPECT_EQ(Search(dir.path() + "/sub/*", "xyz"), (Names{"inner.txt"})) << "unknown letters";
    EXPECT_EQ(OS_FindAttr(), 0x0021u);

    /* d: directories as well; from now on also without letters */
    EXPECT_EQ(Search(all, "d"), (Names{"B.TXT", "a.txt", "notes", "ro.txt", "sub"}));
    EXPECT_EQ(OS_FindAttr(), 0x0031u);
    EXPECT_EQ(Search(all, nullptr), (Names{"B.TXT", "a.txt", "notes", "ro.txt", "sub"}));

    /* h: hidden names too ("." and ".." are hidden folders) */
    EXPECT_EQ(Search(all, "h"),
              (Names{".", "..", ".hidden", "B.TXT", "a.txt", "notes", "ro.txt", "sub"}));

    /* R: must be read-only (and stays so for the rest of the run) */
    EXPECT_EQ(Search(all, "R"), (Names{"ro.txt"}));
    EXPECT_EQ(OS_FindAttr(), 0x0133u);
    chmod(dir.file("ro.txt").c_str(), 0644);
}
