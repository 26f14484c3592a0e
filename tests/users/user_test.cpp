/* User records in-process: the variable table's checks in their order, the exact bytes of a
 * saved record, loading with comments and damaged files, refused names, the user id. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "messages/message.h"
#include "users/user.h"

namespace fs = std::filesystem;

/* Each test works in a fresh folder as the host's current directory. */
class Users : public testing::Test {
protected:
    void SetUp() override
    {
        old_ = fs::current_path();
        fs::current_path(dir_.path());
        USR_InitVars();
    }
    void TearDown() override { fs::current_path(old_); }

    /* Runs f and hands back what it wrote on standard error. */
    template <class F>
    static std::string Err(F f)
    {
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }

    static std::string Get(const char* name)
    {
        const char* v = USR_GetVar(name);
        return v ? v : "<none>";
    }

    TempDir dir_;
    fs::path old_;
};

static const std::string k16 = "abcdefghijklmnop";
static const std::string k64(64, 'v');

TEST_F(Users, LimitsAndTheirMessages)
{
    EXPECT_EQ(USR_SetVar(k16.c_str(), k64.c_str()), 0);
    EXPECT_EQ(Get(k16.c_str()), k64);

    std::string e = Err([] { EXPECT_EQ(USR_SetVar("name17_xxxxxxxxxx", "v"), -1); });
    EXPECT_EQ(e, "Identifier 'name17_xxxxxxxxxx' is too long!\n");
    std::string v65(65, 'w');
    e = Err([&] { EXPECT_EQ(USR_SetVar("x", v65.c_str()), -1); });
    EXPECT_EQ(e, "'" + v65 + "' does not fit in a user variable!\n");
    EXPECT_EQ(Get("x"), "<none>");
    /* The value is checked first, even for a variable that exists. */
    e = Err([&] { EXPECT_EQ(USR_SetVar(k16.c_str(), v65.c_str()), -1); });
    EXPECT_EQ(e, "'" + v65 + "' does not fit in a user variable!\n");
    EXPECT_EQ(Get(k16.c_str()), k64);
    /* The length counts after the leading blanks are skipped. */
    EXPECT_EQ(USR_SetVar("   padded", ("  " + k64).c_str()), 0);
    EXPECT_EQ(Get("padded"), k64);
    EXPECT_EQ(Get("   padded"), "<none>") << "the lookup does not trim";
    /* An empty name would be saved as a line starting with blanks, which loading skips. */
    e = Err([] { EXPECT_EQ(USR_SetVar("  ", "empty name"), -1); });
    EXPECT_EQ(e, "Identifier '' is not a valid name!\n");
    EXPECT_EQ(Get(""), "<none>");
}

/* A record holds one variable a line: a line feed inside a name or value would let the text
 * after it load as a variable of its own (overriding any set before it). */
TEST_F(Users, LineFeedsCannotForgeVariables)
{
    ASSERT_EQ(USR_SetVar("level", "10"), 0);
    ASSERT_EQ(USR_SetVar("subject", "hello"), 0);
    std::string e = Err([] { EXPECT_EQ(USR_SetVar("subject", "hi\nlevel 255"), -1); });
    EXPECT_EQ(e, "'hi\nlevel 255' does not fit in a user variable!\n");
    e = Err([] { EXPECT_EQ(USR_SetVar("x\nlevel", "255"), -1); });
    EXPECT_EQ(e, "Identifier 'x\nlevel' is not a valid name!\n");
    /* A blank inside a name would give it back as another variable. */
    /* ... and loading takes only lines that start with a letter: any other first byte would
     * be saved and silently lost. */
    for (const char* bad : {"first name", "tab\there", "cr\rname", "1st", "_x", "\xe5ka", "-"}) {
        e = Err([bad] { EXPECT_EQ(USR_SetVar(bad, "v"), -1) << bad; });
        EXPECT_EQ(e, "Identifier '" + std::string(bad) + "' is not a valid name!\n");
    }
    EXPECT_EQ(Get("subject"), "hello");
    ASSERT_EQ(USR_SetVar("cr", "a\rb"), 0) << "a lone CR reads back as it is";
    ASSERT_EQ(USR_Save("joe"), 0);
    USR_InitVars();
    ASSERT_EQ(USR_Load("joe"), 0);
    EXPECT_EQ(Get("level"), "10");
    EXPECT_EQ(Get("subject"), "hello");
    EXPECT_EQ(Get("cr"), "a\rb");
}

TEST_F(Users, FiftyVariables)
{
    for (int i = 0; i < USR_MAX_VARS; i++)
        ASSERT_EQ(USR_SetVar(("v" + std::to_string(i)).c_str(), "x"), 0) << i;
    EXPECT_EQ(USR_SetVar("V7", "changed"), 0) << "an existing one still works";
    EXPECT_EQ(Get("v7"), "changed");
    std::string e = Err([] { EXPECT_EQ(USR_SetVar("new", "x"), -1); });
    EXPECT_EQ(e, "Out of variable space!");
    /* A full table refuses a new name before looking at its length. */
    e = Err([] { EXPECT_EQ(USR_SetVar("much_too_long_a_name", "x"), -1); });
    EXPECT_EQ(e, "Out of variable space!");
    USR_InitVars();
    EXPECT_EQ(Get("v7"), "<none>");
    EXPECT_EQ(USR_SetVar("new", "x"), 0);
}

TEST_F(Users, SavedRecordBytes)
{
    ASSERT_EQ(USR_SetVar("age", "42"), 0);
    ASSERT_EQ(USR_SetVar("City", "Lund "), 0);
    ASSERT_EQ(USR_SetVar("CITY", "Malmo "), 0);  /* same variable, first spelling kept */
    ASSERT_EQ(USR_SetVar(k16.c_str(), ""), 0);
    EXPECT_FALSE(fs::exists("users"));
    ASSERT_EQ(USR_Save("Joe Caller"), 0) << "creates the users folder";
    EXPECT_EQ(dir_.read("users/Joe Caller"),
              "age" + std::string(13, ' ') + " 42\r\n"
              "City" + std::string(12, ' ') + " Malmo \r\n" +
              k16 + " \r\n");
    EXPECT_FALSE(fs::exists("users/Joe Caller.new"));

    USR_InitVars();
    ASSERT_EQ(USR_Save("nobody"), 0);
    EXPECT_EQ(dir_.read("users/nobody"), "") << "an empty table writes an empty file";
}

TEST_F(Users, RoundTrip)
{
    ASSERT_EQ(USR_SetVar("Name", "Joe"), 0);
    ASSERT_EQ(USR_SetVar("last", "Sun Oct  1 12:00"), 0);
    ASSERT_EQ(USR_Save("joe"), 0);
    USR_InitVars();
    ASSERT_EQ(USR_Load("joe"), 0);
    EXPECT_EQ(Get("NAME"), "Joe");
    EXPECT_EQ(Get("last"), "Sun Oct  1 12:00");
}

TEST_F(Users, LoadSkipsCommentsAndReadsOddLines)
{
    dir_.write("users/u",
               "# a comment line\r\n"
               "1digit first\r\n"
               " blank first\r\n"
               "\tTab first\r\n"
               "\r\n"
               "name            Joe Caller\r\n"
               "flag\r\n"                    /* a name-only line: empty value */
               "tabbed\t  value  \r\n"       /* trailing blanks stay */
               "lf_only x\n"
               "identifier_too_long 1\r\n"
               "last            no line end");
    std::string e = Err([] { EXPECT_EQ(USR_Load("u"), 0); });
    EXPECT_EQ(e, "Identifier 'identifier_too_long' is too long!\n");
    EXPECT_EQ(Get("name"), "Joe Caller");
    EXPECT_EQ(Get("flag"), "");
    EXPECT_EQ(Get("tabbed"), "value  ");
    EXPECT_EQ(Get("lf_only"), "x");
    EXPECT_EQ(Get("last"), "no line end");
    EXPECT_EQ(Get("a"), "<none>");
    EXPECT_EQ(Get("1digit"), "<none>");
    EXPECT_EQ(Get("blank"), "<none>");
    EXPECT_EQ(Get("Tab"), "<none>");
}

TEST_F(Users, LoadDamagedFiles)
{
    /* A line of 5000 characters is one line, refused whole; its tail does not come back as
     * a variable of its own. */
    std::string longValue(2000, 'a');
    longValue += "tail 1";
    longValue += std::string(3000, 'b');
    dir_.write("users/long", "huge " + longValue + "\r\nok yes\r\n");
    std::string e = Err([] { EXPECT_EQ(USR_Load("long"), 0); });
    EXPECT_EQ(e, "'" + longValue + "' does not fit in a user variable!\n");
    EXPECT_EQ(Get("ok"), "yes");
    EXPECT_EQ(Get("huge"), "<none>");
    EXPECT_EQ(Get("tail"), "<none>");

    dir_.write("users/nul", std::string("a\0b 1\r\nc 2\0junk\r\nd 3", 20));
    EXPECT_EQ(USR_Load("nul"), 0);
    EXPECT_EQ(Get("a"), "");
    EXPECT_EQ(Get("c"), "2");
    EXPECT_EQ(Get("d"), "3");

    dir_.write("users/noend", "only 1");
    EXPECT_EQ(USR_Load("noend"), 0);
    EXPECT_EQ(Get("only"), "1");

    dir_.write("users/empty", "");
    EXPECT_EQ(USR_Load("empty"), 0);
    EXPECT_EQ(Get("only"), "<none>") << "an empty file empties the table";
}

TEST_F(Users, MissingFileKeepsTheTable)
{
    ASSERT_EQ(USR_SetVar("keep", "me"), 0);
    std::string e = Err([] { EXPECT_EQ(USR_Load("ghost"), -1); });
    EXPECT_EQ(e, "") << "no message";
    EXPECT_EQ(Get("keep"), "me");
    fs::create_directories("users/adir");
    EXPECT_EQ(USR_Load("adir"), -1) << "a folder is no user file";
    EXPECT_EQ(Get("keep"), "me");
}

TEST_F(Users, PathLikeNamesTouchNothing)
{
    dir_.write("users/x", "keep 1\r\n");
    dir_.write("outside", "secret 1\r\n");
    ASSERT_EQ(USR_SetVar("mine", "2"), 0);
    for (const char* bad : {"../outside", "a/b", "a\\b", "c:outside", "..", ".", "", "x/..",
                            "a..b"}) {
        std::string e = Err([&] {
            EXPECT_EQ(USR_Load(bad), -1) << bad;
            EXPECT_EQ(USR_Save(bad), -1) << bad;
        });
        EXPECT_NE(e.find(">> Error: Bad user name '" + std::string(bad) + "'! (0) (user:"),
                  std::string::npos) << e;
    }
    EXPECT_EQ(Get("mine"), "2");
    EXPECT_EQ(Get("secret"), "<none>");
    EXPECT_EQ(dir_.read("outside"), "secret 1\r\n");
    EXPECT_EQ(dir_.read("users/x"), "keep 1\r\n");
    int files = 0;
    for (auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        (void)entry;
        files++;
    }
    EXPECT_EQ(files, 3) << "users, users/x, outside: nothing new";

    std::string longName(USR_MAX_USERNAME, 'n');
    EXPECT_EQ(USR_Save(longName.c_str()), 0);
    std::string tooLong(USR_MAX_USERNAME + 1, 'n');
    Err([&] { EXPECT_EQ(USR_Save(tooLong.c_str()), -1); });
}

/* Saving "joe" writes joe.new first (and message maps keep a .bak): a user or id of that name
 * would have its record overwritten by someone else's save. */
TEST_F(Users, NamesOfTheRewritesTemporaryFilesAreRefused)
{
    dir_.write("users/joe.new", "mine 1\r\n");
    ASSERT_EQ(USR_SetVar("x", "1"), 0);
    /* Names are looked up ignoring case, so the suffixes are refused in any case; control
     * bytes would make files no one can type or list safely. */
    for (const char* bad : {"joe.new", "joe.bak", ".new", "JOE.NEW", "joe.Bak", "a\nb", "\x1b[2J",
                            "tab\tname", "del\x7f"}) {
        std::string e = Err([&] { EXPECT_EQ(USR_Save(bad), -1) << bad; });
        EXPECT_NE(e.find("Bad user name"), std::string::npos) << e;
        Err([&] { EXPECT_EQ(MSG_SetUid(bad), -2) << bad; });
    }
    EXPECT_EQ(dir_.read("users/joe.new"), "mine 1\r\n");
    Err([] { EXPECT_EQ(USR_Load("JOE.NEW"), -1) << "the leftover is not a record"; });
    EXPECT_EQ(USR_Save("joe.news"), 0);
    EXPECT_EQ(USR_Save("new"), 0);
}

TEST_F(Users, FailedSaveKeepsTheOldRecord)
{
    dir_.write("users/joe", "old 1\r\n");
    ASSERT_EQ(USR_SetVar("new", "2"), 0);

    /* The new file cannot be created. */
    fs::create_directories("users/joe.new");
    std::string e = Err([] { EXPECT_EQ(USR_Save("joe"), -1); });
    EXPECT_EQ(e, "Can't create 'joe'. Is a directory\n");
    EXPECT_EQ(dir_.read("users/joe"), "old 1\r\n");
    fs::remove("users/joe.new");

    /* The disk is full while writing. */
    fs::create_symlink("/dev/full", "users/joe.new");
    e = Err([] { EXPECT_EQ(USR_Save("joe"), -1); });
    EXPECT_EQ(e, "Can't create 'joe'. No space left on device\n");
    EXPECT_EQ(dir_.read("users/joe"), "old 1\r\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status("users/joe.new")));

    /* The record's place is taken by a folder. */
    fs::create_directories("users/dir/sub");
    e = Err([] { EXPECT_EQ(USR_Save("dir"), -1); });
    EXPECT_NE(e.find("Can't create 'dir'."), std::string::npos) << e;
    EXPECT_TRUE(fs::is_directory("users/dir/sub"));
    EXPECT_FALSE(fs::exists("users/dir.new"));

    /* users itself is a plain file. */
    TempDir other;
    fs::current_path(other.path());
    other.write("users", "not a folder");
    e = Err([] { EXPECT_EQ(USR_Save("joe"), -1); });
    EXPECT_EQ(e, "Can't create 'joe'. Not a directory\n");
    EXPECT_EQ(other.read("users"), "not a folder");
    fs::current_path(dir_.path());

    /* The table goes onto the record as it is on disk: its own variable stays. */
    ASSERT_EQ(USR_Save("joe"), 0);
    EXPECT_EQ(dir_.read("users/joe"), "old" + std::string(13, ' ') + " 1\r\nnew" + std::string(13, ' ') + " 2\r\n");
}


/* A save writes only what this call changed since loading, onto the record as another call
 * (or the sysop) has left it on disk meanwhile. Each case: the record loaded, what this call
 * sets, what the other side writes to disk before the save, and the record after the save. */
TEST_F(Users, SaveMergesThisCallsChangesOntoTheDiskRecord)
{
    auto rec = [](std::initializer_list<std::pair<const char*, const char*>> vars) {
        std::string s;
        for (auto& v : vars)
            s += std::string(v.first) + std::string(17 - strlen(v.first), ' ') + v.second + "\r\n";
        return s;
    };
    struct Case {
        const char* what;
        std::string loaded;
        std::vector<std::pair<const char*, const char*>> sets;
        std::string disk; /* "" : the record is gone from disk */
        std::string saved;
    } cases[] = {
        {"each side's variable stays", rec({{"pwhash", "old"}, {"calls", "5"}}), {{"pwhash", "new"}},
         rec({{"pwhash", "old"}, {"calls", "6"}}), rec({{"pwhash", "new"}, {"calls", "6"}})},
        {"a value set back to the loaded one is no change", rec({{"calls", "5"}}), {{"calls", "7"}, {"calls", "5"}},
         rec({{"calls", "6"}}), rec({{"calls", "6"}})},
        {"new variables of both sides", rec({{"a", "1"}}), {{"mine", "x"}},
         rec({{"a", "1"}, {"theirs", "y"}}), rec({{"a", "1"}, {"theirs", "y"}, {"mine", "x"}})},
        {"a name in another case is the same variable", rec({{"Calls", "5"}}), {{"CALLS", "9"}},
         rec({{"Calls", "6"}, {"lastcall", "1"}}), rec({{"Calls", "9"}, {"lastcall", "1"}})},
        {"a record gone from disk gets the whole table", rec({{"a", "1"}, {"b", "2"}}), {{"b", "3"}}, "",
         rec({{"a", "1"}, {"b", "3"}})},
    };
    for (const Case& c : cases) {
        dir_.write("users/ann", c.loaded);
        ASSERT_EQ(USR_Load("ann"), 0) << c.what;
        for (auto& s : c.sets)
            ASSERT_EQ(USR_SetVar(s.first, s.second), 0) << c.what;
        if (c.disk.empty())
            fs::remove("users/ann");
        else
            dir_.write("users/ann", c.disk);
        ASSERT_EQ(USR_Save("ann"), 0) << c.what;
        EXPECT_EQ(dir_.read("users/ann"), c.saved) << c.what;
        EXPECT_EQ(Get(c.sets.back().first), c.sets.back().second) << "the save leaves the table as it was";
    }

    /* After a save only later changes count: the other side's change made since stays. */
    dir_.write("users/ann", rec({{"x", "1"}, {"y", "1"}}));
    ASSERT_EQ(USR_Load("ann"), 0);
    ASSERT_EQ(USR_SetVar("x", "2"), 0);
    ASSERT_EQ(USR_Save("ann"), 0);
    dir_.write("users/ann", rec({{"x", "3"}, {"y", "1"}}));
    ASSERT_EQ(USR_SetVar("y", "2"), 0);
    ASSERT_EQ(USR_Save("ann"), 0);
    EXPECT_EQ(dir_.read("users/ann"), rec({{"x", "3"}, {"y", "2"}}));

    /* Saved under another name, the whole table is that record's change. */
    dir_.write("users/bob", rec({{"x", "0"}, {"z", "9"}}));
    ASSERT_EQ(USR_Save("bob"), 0);
    EXPECT_EQ(dir_.read("users/bob"), rec({{"x", "2"}, {"z", "9"}, {"y", "2"}}));
}
