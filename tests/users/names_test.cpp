/* The index of user names in-process: lookups in any case (code page 850 letters too) and of
 * names that are no record, an index rebuilt when it is missing, damaged or out of step with
 * changes made by hand, and kept in step by many processes saving records at once. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "users/names.h"
#include "users/user.h"

namespace fs = std::filesystem;

namespace {

const char* const kIndex = "users/..names/index";

class UserNames : public testing::Test {
protected:
    void SetUp() override
    {
        old_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(old_); }

    /* The index file's inode: a rebuild puts a new file in its place. 0 when it is missing. */
    static ino_t IndexInode()
    {
        struct stat st;
        return stat(kIndex, &st) == 0 ? st.st_ino : 0;
    }

    TempDir dir_;
    fs::path old_;
};

struct Lookup {
    const char* name;
    const char* path;
};

/* "\x84" is a small a with diaeresis in code page 850, "\x8E" its capital. */
const Lookup kLookups[] = {
    {"Sysop", "users/Sysop"},       {"SYSOP", "users/Sysop"},       {"sysop", "users/Sysop"},
    {"bob", "users/Bob"},           {"BOB", "users/Bob"},           {"\x8Elma", "users/\x84lma"},
    {"\x84LMA", "users/\x84lma"},   {"nobody", "users/nobody"},     {"Nobody", "users/Nobody"},
    {"Sysop2", "users/Sysop2"},     {"bo", "users/bo"},
};

void ExpectLookups()
{
    for (const Lookup& l : kLookups)
        EXPECT_EQ(USR_RecordPath(l.name), l.path) << l.name;
}

TEST_F(UserNames, AnyCaseFindsTheRecordAndOtherNamesStayAsGiven)
{
    EXPECT_EQ(USR_RecordPath("bob"), "users/bob") << "no users folder: nothing to find";
    EXPECT_FALSE(fs::exists("users"));
    dir_.write("users/Sysop", "level 255\r\n");
    dir_.write("users/Bob", "");
    dir_.write("users/\x84lma", "");
    dir_.write("users/Bob.new", ""); /* a save's temporary file is no record */
    ExpectLookups();
    ino_t built = IndexInode();
    EXPECT_NE(built, 0u) << "the first lookup in another case made the index";
    ExpectLookups();
    EXPECT_EQ(IndexInode(), built) << "the index in step answers without a rebuild";
    EXPECT_EQ(USR_RecordPath("BOB.NEW"), "users/BOB.NEW");
}

TEST_F(UserNames, ChangesByHandAndADamagedIndexHaveItRebuilt)
{
    dir_.write("users/Sysop", "");
    EXPECT_EQ(USR_RecordPath("sysop"), "users/Sysop");
    EXPECT_EQ(USR_RecordPath("carol"), "users/carol");
    dir_.write("users/Carol", ""); /* copied in by hand */
    EXPECT_EQ(USR_RecordPath("carol"), "users/Carol");
    fs::remove("users/Sysop"); /* deleted by hand */
    EXPECT_EQ(USR_RecordPath("sysop"), "users/sysop");
    /* A registration looks the name up under the folder's lock, which it holds already:
     * a record copied in by hand since is seen there (the index rebuilt under that lock). */
    dir_.write("users/Dave", "");
    USR_InitVars();
    EXPECT_EQ(USR_Create("DAVE"), 1) << "taken in another case";
    EXPECT_EQ(USR_Create("Erin"), 0);
    EXPECT_EQ(USR_RecordPath("ERIN"), "users/Erin");

    std::string index = dir_.read(kIndex);
    ASSERT_GT(index.size(), 72u);
    std::vector<std::string> damaged = {"", index.substr(0, 40), index.substr(0, index.size() - 3),
                                        std::string(index.size(), 'x')};
    for (size_t i = 0; i < damaged.size(); i++) {
        dir_.write(kIndex, damaged[i]);
        EXPECT_EQ(USR_RecordPath("CAROL"), "users/Carol") << "damage " << i;
        EXPECT_EQ(USR_RecordPath("SYSOP"), "users/SYSOP") << "damage " << i;
    }
    /* A damaged table behind a sound head (its first 72 bytes): slots that point outside the
     * names, or none empty, are found out as well. */
    for (char fill : {'\x01', '\xff'}) {
        std::string wild = index;
        for (size_t at = 72; at < wild.size(); at++)
            wild[at] = fill;
        dir_.write(kIndex, wild);
        EXPECT_EQ(USR_RecordPath("CAROL"), "users/Carol") << (int)fill;
    }
}

/* Many hosts saving records at once, new names and old ones, each under the folder's lock:
 * afterwards every record is found in another case from the index as they left it. */
TEST_F(UserNames, ManyProcessesSavingAtOnceKeepTheIndexInStep)
{
    dir_.write("users/Old0", "");
    dir_.write("users/Old1", "");
    ASSERT_EQ(USR_RecordPath("OLD0"), "users/Old0"); /* the index is made before they start */
    constexpr int kProcs = 8, kEach = 25;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; p++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int bad = 0;
            for (int i = 0; i < kEach; i++) {
                USR_InitVars();
                std::string name = "Caller" + std::to_string(p) + "x" + std::to_string(i);
                USR_SetVar("who", name.c_str());
                bad += USR_Save(name.c_str()) != 0;
                bad += USR_Save(i % 2 ? "old0" : "OLD1") != 0; /* an old record saved again */
            }
            _exit(bad);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    ino_t kept = IndexInode();
    ASSERT_NE(kept, 0u);
    for (int p = 0; p < kProcs; p++)
        for (int i = 0; i < kEach; i++) {
            std::string name = "Caller" + std::to_string(p) + "x" + std::to_string(i);
            std::string lower = "caller" + std::to_string(p) + "X" + std::to_string(i);
            ASSERT_EQ(USR_RecordPath(lower.c_str()), "users/" + name);
            EXPECT_EQ(dir_.read("users/" + name), "who              " + name + "\r\n");
        }
    EXPECT_EQ(USR_RecordPath("old1"), "users/Old1");
    EXPECT_EQ(IndexInode(), kept) << "no lookup had to rebuild the index";
    EXPECT_FALSE(fs::exists("users/old0")) << "a save in another case writes the record itself";
}

} // namespace
