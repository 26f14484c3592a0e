/* Accounts in-process: the rule for new names, exclusive creation raced by many processes,
 * the password hash (Argon2id, the former PBKDF2 records, checks that give nothing away) and
 * the table of failed log-ons under many writers. */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "users/user.h"

namespace fs = std::filesystem;

namespace {

// Runs each test inside its own temporary folder, because the user functions work on relative
// paths such as users/Ann. The variables of the current user are shared by the whole process, so
// SetUp resets them to keep one test's name or hash out of the next.
class Logon : public testing::Test {
protected:
    void SetUp() override
    {
        old_ = fs::current_path();
        fs::current_path(dir_.path());
        USR_InitVars();
    }
    // This runs before dir_ is destroyed, so the process has left the folder by the time it goes.
    void TearDown() override { fs::current_path(old_); }

    TempDir dir_;
    fs::path old_;
};

/* Runs f in n child processes that start together (a pipe is the starting gun); each one's
 * result is its exit code, in the order of i. */
template <class F>
std::vector<int> InChildren(int n, F f)
{
    int gun[2];
    EXPECT_EQ(pipe(gun), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < n; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            // A read ends at end of file only when no process holds the write end open. Without
            // this close the child would keep the pipe open itself and wait forever.
            close(gun[1]);
            char c;
            (void)!read(gun[0], &c, 1); /* returns at end of file: all start at once */
            // _exit leaves without running the parent's exit handlers or flushing copied output
            // buffers. Only the low 8 bits reach the parent, so f must return 0 to 255.
            _exit(f(i));
        }
        pids.push_back(pid);
    }
    close(gun[0]);
    // This closes the last write end and releases the children, so it has to come after all the
    // forks.
    close(gun[1]);
    std::vector<int> codes;
    for (pid_t p : pids) {
        int status = 0;
        waitpid(p, &status, 0);
        // A child killed by a signal gives -1, which no exit status can equal.
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return codes;
}

struct NameCase {
    const char* name;
    const char* problem; /* nullptr: a good name */
};

}  // namespace

TEST_F(Logon, OneRuleForNewNames)
{
    // The literal for \xe1 is split in two because a hex escape would otherwise take the following
    // e as another digit. Good names in this list must differ in more than case: they are all
    // created in one users folder, and a second spelling would count as taken.
    const NameCase cases[] = {
        {"Ann", nullptr},
        {"Ann-Marie O'Neil", nullptr},
        {"J. R. Bob", nullptr},
        {"R2D2", nullptr},
        {"Bob.Smith", nullptr},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", nullptr}, /* 35 */
        {"A", "A name has 2 to 35 characters."},
        {"", "A name has 2 to 35 characters."},
        {"NEW", "NEW is the word for registering; choose another name."},
        {"new", "NEW is the word for registering; choose another name."},
        {"a..b", "A name cannot have two dots in a row."},
        {"Bob.bak", "A name cannot end in .new or .bak."},
        {"Carl.NEW", "A name cannot end in .new or .bak."},
        {"Ann  Lee", "One blank between words, please, and none at the end."},
        {"Ann ", "One blank between words, please, and none at the end."},
        {" Ann", "A name starts with a letter or a digit."},
        {".bob", "A name starts with a letter or a digit."},
        {"-rf", "A name starts with a letter or a digit."},
        {"1234", "A name needs a letter."},
        {"a/b", "Use letters, digits, blanks, dots, dashes and apostrophes only."},
        {"Bob\x07", "Use letters, digits, blanks, dots, dashes and apostrophes only."},
        {"J\x94rg", nullptr},                    /* the letters of code page 850: J\xc3\xb6rg */
        {"Zo\x89 \x8fngstr\x94m", nullptr},
        {"Stra\xe1" "e", nullptr},
        {"\x90mile", nullptr},                    /* a name may start with an accented capital */
        {"Bob\xb0", "Use letters, digits, blanks, dots, dashes and apostrophes only."}, /* a shade block */
        {"5\x9c", "Use letters, digits, blanks, dots, dashes and apostrophes only."},  /* the pound sign */
    };
    std::string long36(36, 'x');
    EXPECT_STREQ(USR_NameProblem(long36.c_str()), "A name has 2 to 35 characters.");
    // EXPECT_STREQ accepts a null pointer only against another null pointer, so a good name can't
    // pass by returning an empty message.
    for (const NameCase& c : cases) {
        std::string name = c.name;
        const char* got = USR_NameProblem(name.c_str());
        EXPECT_STREQ(got, c.problem) << name;
        /* Every name the rule lets through can be made and loaded again. */
        if (!got) {
            USR_InitVars();
            ASSERT_EQ(USR_SetVar("name", name.c_str()), 0);
            EXPECT_EQ(USR_Create(name.c_str()), 0) << name;
            EXPECT_EQ(USR_Load(name.c_str()), 0) << name;
            EXPECT_STREQ(USR_GetVar("name"), name.c_str());
        } else {
            // Only the result is checked here: -1 for a name that breaks the rule, as against 1
            // for one that is taken. Each capture must be ended before the next one starts.
            testing::internal::CaptureStderr();
            EXPECT_EQ(USR_Create(name.c_str()), -1) << name;
            testing::internal::GetCapturedStderr();
        }
    }
}

TEST_F(Logon, OfManyCreationsOfOneNameAtOnceExactlyOneWins)
{
    const char* spellings[] = {"Bob", "BOB", "bob", "boB"};
    for (int round = 0; round < 5; round++) {
        // Without a fresh folder the winner of the round before would make all eight attempts find
        // the name taken.
        fs::remove_all("users");
        // Each of the four spellings is tried by two children. Adding 10 keeps the result -1
        // within the range of an exit status, as 9.
        std::vector<int> codes = InChildren(8, [&](int i) {
            USR_InitVars();
            USR_SetVar("who", std::to_string(i).c_str());
            return USR_Create(spellings[i % 4]) + 10; /* 10 made, 11 taken, 9 failed */
        });
        int made = 0, taken = 0;
        for (int c : codes) {
            made += c == 10;
            taken += c == 11;
        }
        EXPECT_EQ(made, 1) << "round " << round;
        EXPECT_EQ(taken, 7) << "round " << round;
        int files = 0;
        for (auto& e : fs::directory_iterator("users")) {
            if (e.path().filename() == "..names") /* the index of the names */
                continue;
            files++;
            // Every spelling has three letters, so a leftover such as Bob.new would show by its
            // length.
            EXPECT_EQ(e.path().filename().string().size(), 3u) << e.path();
        }
        EXPECT_EQ(files, 1) << "one record, no leftovers";
    }
}

TEST_F(Logon, PasswordHashIsStoredAndCheckedAndGivesNothingAway)
{
    USR_SetVar("name", "Ann");
    ASSERT_EQ(USR_SetPassword("s3cret pass", 11), 0);
    std::string hash = USR_PasswordHash();
    // rfind with position 0 tests for a prefix. The settings are 64 MiB of memory, two passes and
    // one lane.
    EXPECT_EQ(hash.rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u) << hash;
    ASSERT_EQ(USR_Create("Ann"), 0);
    std::string record = dir_.read("users/Ann");
    // Field names are padded to 17 columns, so passhash is followed by nine blanks.
    EXPECT_NE(record.find("passhash         " + hash + "\r\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("s3cret"), std::string::npos);

    /* A second hash of the same password has its own salt. */
    ASSERT_EQ(USR_SetPassword("s3cret pass", 11), 0);
    EXPECT_NE(hash, USR_PasswordHash());

    USR_InitVars();
    // The password is right, but a check works on the record in memory, and USR_InitVars has just
    // emptied that.
    EXPECT_EQ(USR_CheckPassword("Ann", "s3cret pass", 11), 0) << "the table is not Ann's record";
    ASSERT_EQ(USR_Load("ann"), 0);
    // The record still has the first hash, since the second was set in memory and never saved.
    EXPECT_EQ(USR_PasswordHash(), hash);
    EXPECT_STREQ(USR_GetVar("PassHash"), hash.c_str());
    EXPECT_EQ(USR_CheckPassword("ANN", "s3cret pass", 11), 1);
    EXPECT_EQ(USR_CheckPassword("Ann", "s3cret pas", 10), 0);
    // 11 characters, a zero byte and an x make 13. A check that stopped at the zero byte would
    // wrongly accept this.
    EXPECT_EQ(USR_CheckPassword("Ann", "s3cret pass\0x", 13), 0) << "every byte counts";
    EXPECT_EQ(USR_CheckPassword("Bob", "s3cret pass", 11), 0) << "another name: not this record";
    testing::internal::CaptureStderr();
    EXPECT_EQ(USR_SetVar("passhash", "$argon2id$forged"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "'passhash' is set by setpassword only!\n");
    EXPECT_EQ(USR_PasswordHash(), hash);
}

TEST_F(Logon, WeakerHashesAndTheFormerPbkdf2RecordsAreRenewedByAGoodPassword)
{
    /* PBKDF2-HMAC-SHA256("password", "salt", 4096 rounds), the published test vector. */
    dir_.write("users/Old",
               "name             Old\r\n"
               "pwsalt           73616c74\r\n"
               "pwrounds         4096\r\n"
               "pwhash           c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a\r\n");
    ASSERT_EQ(USR_Load("Old"), 0);
    EXPECT_EQ(USR_CheckPassword("Old", "passwort", 8), 0);
    // A wrong password must not start the renewal, or a guess would become the new password.
    EXPECT_STREQ(USR_PasswordHash(), "");
    EXPECT_EQ(USR_CheckPassword("Old", "password", 8), 1);
    EXPECT_EQ(std::string(USR_PasswordHash()).rfind("$argon2id$", 0), 0u);
    // Renewal happens in memory: the new hash replaces the old fields, and only the USR_Save below
    // puts it on disk. The reload then proves that the saved record works without them.
    EXPECT_STREQ(USR_GetVar("pwhash"), "");
    ASSERT_EQ(USR_Save("Old"), 0);
    ASSERT_EQ(USR_Load("Old"), 0);
    EXPECT_EQ(USR_CheckPassword("Old", "password", 8), 1) << "the new hash";
    EXPECT_EQ(USR_CheckPassword("Old", "passwort", 8), 0);
    /* A hash of a weaker setting (8 MiB, one pass) is renewed by a good password only. */
    const std::string weak =
        "$argon2id$v=19$m=8192,t=1,p=1$V9UNBwjl8gYTmntZIQdIkg$xXp6HeZmjoVrpXPmeOv0uzCYY64tLy38B9wYWSboeJk";
    dir_.write("users/Weak", "passhash         " + weak + "\r\n");
    ASSERT_EQ(USR_Load("Weak"), 0);
    EXPECT_EQ(USR_CheckPassword("Weak", "passwort", 8), 0);
    EXPECT_EQ(USR_PasswordHash(), weak);
    EXPECT_EQ(USR_CheckPassword("Weak", "password", 8), 1);
    EXPECT_EQ(std::string(USR_PasswordHash()).rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u);

    dir_.write("users/None", "name             None\r\n");
    ASSERT_EQ(USR_Load("None"), 0);
    EXPECT_EQ(USR_CheckPassword("None", "", 0), 0) << "a record without a password";
}

TEST_F(Logon, TheWaitGrowsAfterThreeFailuresAndEachTryWaitsItsTurn)
{
    // The time is passed in, so long waits are tested without sleeping.
    const time_t t0 = 1800000000;
    /* Tries made at one moment (as by many calls at once) are due one after another. */
    const long long dues[] = {0, 0, 0, 5, 15, 35, 75, 155, 315, 615};
    for (long long want : dues) {
        time_t due = 0;
        ASSERT_EQ(USR_BrakeTry("10.0.0.9", "Bob", t0, &due), 0);
        EXPECT_EQ(due - t0, want);
    }
    // Address and name are braked separately, so a new address doesn't help against Bob, nor a new
    // name from the same address.
    EXPECT_EQ(USR_BrakeWait("10.0.0.9", "somebody else", t0), 915) << "the address waits";
    EXPECT_EQ(USR_BrakeWait("10.0.0.7", "BOB", t0), 915) << "and so does the name";
    EXPECT_EQ(USR_BrakeWait("10.0.0.7", "Ann", t0), 0);
    EXPECT_EQ(USR_BrakeWait("10.0.0.7", "Ann", t0 + 915 + USR_BRAKE_FORGET + 1), 0);

    std::string table = dir_.read(USR_BRAKE_FILE);
    EXPECT_NE(table.find("address 10 1800000915 10.0.0.9\r\n"), std::string::npos) << table;
    // Names are kept in lower case, which is why BOB found the row made for Bob.
    EXPECT_NE(table.find("name 10 1800000915 bob\r\n"), std::string::npos) << table;

    /* A good try forgets the name and gives the address its try back. */
    time_t due = 0;
    ASSERT_EQ(USR_BrakeTry("10.0.0.5", "Cy", t0, &due), 0);
    ASSERT_EQ(USR_BrakeGood("10.0.0.5", "Cy", due), 0);
    table = dir_.read(USR_BRAKE_FILE);
    EXPECT_EQ(table.find("cy"), std::string::npos) << table;
    EXPECT_EQ(table.find("10.0.0.5"), std::string::npos) << table;

    // The result is the number of rows removed. Clearing Bob leaves the row of the address, and an
    // empty key then clears what remains.
    EXPECT_EQ(USR_BrakeClear("BOB"), 1);
    EXPECT_EQ(USR_BrakeWait("10.0.0.7", "Bob", t0), 0);
    EXPECT_EQ(USR_BrakeClear(""), 1) << "the address was left";
    EXPECT_EQ(USR_BrakeWait("10.0.0.9", "Bob", t0), 0);
}

TEST_F(Logon, TheTableCountsEveryTryOfManyCallsAtOnce)
{
    const time_t t0 = 1800000000;
    // All 24 children update the same address row while each adds a name of its own. A lost update
    // would show as a count below 24 or a missing name.
    std::vector<int> codes = InChildren(24, [&](int i) {
        time_t due;
        return USR_BrakeTry("192.0.2.1", ("caller " + std::to_string(i)).c_str(), t0, &due) == 0 ? 0 : 1;
    });
    for (int c : codes)
        EXPECT_EQ(c, 0);
    std::string table = dir_.read(USR_BRAKE_FILE);
    EXPECT_NE(table.find("address 24 "), std::string::npos) << table;
    for (int i = 0; i < 24; i++)
        EXPECT_NE(table.find(" caller " + std::to_string(i) + "\r\n"), std::string::npos) << i;
}
