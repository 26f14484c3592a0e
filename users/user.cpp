/* User records (see user.h): the user variable table and the record files users/<name>.
 *
 * One user may be on two lines at once, and the sysop may change a record while its user is
 * on. So a save never writes the table as it stands over the record: it writes only what the
 * table changed since it was loaded (the variables whose value differs from the loaded one,
 * the new ones, and the password hash when it changed), onto the record as it is on disk at
 * that moment. The disk record is read and the new one written under the lock on the folder
 * users/ that every save takes, so no other save comes between them. */
#include "users/user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/errline.h"
#include "platform/rewrite.h"
#include "platform/textfile.h"
#include "terminal/charset.h"
#include "text/mystring.h"
#include "users/names.h"
#include "users/usr_int.h"

static const char* const ERR_SRC = "user";

static UserVar usr_Vars[USR_MAX_VARS];
static int usr_VarCount = 0;
static bool usr_Initialized = false;

std::string usr_Hash;
/* The record the table is (loaded, saved or made as), "" for a table of its own. */
static std::string usr_RecordPath;

/* The table and the hash as that record was loaded (or last saved or made): what a save
 * compares with. */
static std::vector<UserVar> usr_Loaded;
static std::string usr_LoadedHash;

/* ==== The variable table ==== */

/* Case-insensitive in the C locale, as names are typed by scripts in any capitalisation. */
static bool usr_SameName(const char* a, const char* b)
{
    for (;; a++, b++) {
        int ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (ca >= 'a' && ca <= 'z')
            ca -= 32;
        if (cb >= 'a' && cb <= 'z')
            cb -= 32;
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

static UserVar* usr_Find(const char* name)
{
    for (int i = 0; i < usr_VarCount; i++)
        if (usr_SameName(usr_Vars[i].name, name))
            return &usr_Vars[i];
    return nullptr;
}

int USR_InitVars()
{
    usr_VarCount = 0;
    usr_Initialized = true;
    usr_Hash.clear();
    usr_RecordPath.clear();
    usr_Loaded.clear();
    usr_LoadedHash.clear();
    return 0;
}

/* The table is now what the record at path holds, for the next save to compare with. */
static void usr_Remember(const std::string& path)
{
    usr_RecordPath = path;
    usr_Loaded.assign(usr_Vars, usr_Vars + usr_VarCount);
    usr_LoadedHash = usr_Hash;
}

const char* USR_GetVar(const char* name)
{
    if (usr_SameName(name, USR_HASH_VAR))
        return usr_Hash.c_str();
    UserVar* v = usr_Find(name);
    return v ? v->value : nullptr;
}

/* A record line holds the name up to the first white space: a name with a blank inside
 * would come back as another variable with a mangled value (and one with a line feed would
 * start a forged variable line). Loading takes only lines that start with a letter, so a
 * name that starts otherwise would be saved and then silently lost. */
static bool usr_StorableName(const char* name)
{
    unsigned char first = (unsigned char)name[0];
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return false;
    for (const char* p = name; *p; p++)
        if (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            return false;
    return true;
}

int USR_SetVar(const char* name, const char* value)
{
    if (!usr_Initialized) {
        ERROR_LINE(0, "User not initialized!");
        return -1;
    }
    name = STR_SkipSpace(name);
    value = STR_SkipSpace(value);
    /* The hash is made by setpassword only: a script that set it could give any record a
     * password it chose without knowing the old one. */
    if (usr_SameName(name, USR_HASH_VAR)) {
        fprintf(stderr, "'%s' is set by setpassword only!\n", name);
        return -1;
    }
    /* A record keeps one variable a line: a line feed would start a forged variable line. */
    if (strlen(value) > (size_t)USR_VALUE_LEN || strchr(value, '\n')) {
        fprintf(stderr, "'%s' does not fit in a user variable!\n", value);
        return -1;
    }
    if (UserVar* v = usr_Find(name)) {
        strcpy(v->value, value);
        return 0;
    }
    if (usr_VarCount == USR_MAX_VARS) {
        fputs("Out of variable space!", stderr);
        return -1;
    }
    if (strlen(name) > (size_t)USR_NAME_LEN) {
        fprintf(stderr, "Identifier '%s' is too long!\n", name);
        return -1;
    }
    if (!usr_StorableName(name)) {
        fprintf(stderr, "Identifier '%s' is not a valid name!\n", name);
        return -1;
    }
    UserVar* v = &usr_Vars[usr_VarCount++];
    strcpy(v->name, name);
    strcpy(v->value, value);
    return 0;
}

/* ==== Record files ==== */

/* The user name decides only which file inside users/ is meant, never where it lies. */
static bool usr_CheckName(const char* user)
{
    if (STR_IsFileName(user))
        return true;
    ERROR_LINE(0, "Bad user name '%s'!", user);
    return false;
}

static std::string usr_Path(const char* user)
{
    return USR_RecordPath(user);
}

/* A variable line: the name runs to the first white space, the value follows that one
 * separating character; the line end is not part of the value. Gives both to take. */
static void usr_SplitLine(char* line, const std::function<void(const char*, const char*)>& take)
{
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n')
        line[--len] = '\0';
    char* value = line + len;
    for (char* p = line; *p; p++) {
        if (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
            *p = '\0';
            value = p + 1;
            break;
        }
    }
    take(line, value);
}

/* A record line into the table: the hash, or a variable. */
static void usr_LoadLine(const char* name, const char* value)
{
    if (usr_SameName(name, USR_HASH_VAR))
        usr_Hash = STR_SkipSpace(value);
    else
        USR_SetVar(name, value);
}

/* Every variable line of a record file, in order, to take. 0, or -1 after an error line when
 * out of memory. */
static int usr_ReadLines(FILE* f, const std::function<void(const char*, const char*)>& take)
{
    /* The line reader grows with the line, so an over-long line stays one line (and is
     * refused as a whole) instead of coming back in pieces that might look like variables. */
    std::vector<char> buffer;
    try {
        buffer.resize(1024);
    } catch (const std::bad_alloc&) {
        return ERROR_LINE(1024, "Out of memory!");
    }
    for (;;) {
        bool delivered = false;
        if (STR_ReadLine(f, buffer, &delivered) < 0)
            return -1;
        if (!delivered)
            return 0;
        unsigned char first = (unsigned char)buffer[0];
        if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))
            usr_SplitLine(buffer.data(), take);
    }
}

int USR_Load(const char* user)
{
    if (!usr_CheckName(user))
        return -1;
    std::string path = usr_Path(user);
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return -1;
    }
    USR_InitVars();
    int result = usr_ReadLines(f, usr_LoadLine);
    fclose(f);
    usr_Remember(path);
    return result;
}

static void usr_CantCreate(const char* user, int err)
{
    fprintf(stderr, "Can't create '%s'. %s\n", user, strerror(err));
}

/* The table as record lines: the variables in order, then the hash when there is one. */
static bool usr_WriteTable(FILE* f)
{
    for (int i = 0; i < usr_VarCount; i++)
        if (!PLT_TPrintf(f, "%-*s %s\n", USR_NAME_LEN, usr_Vars[i].name, usr_Vars[i].value))
            return false;
    return usr_Hash.empty() || PLT_TPrintf(f, "%-*s %s\n", USR_NAME_LEN, USR_HASH_VAR, usr_Hash.c_str());
}

/* A fresh BBS has no users folder yet. */
/* A record holds a password hash: readable by the board's own user only, as is the folder
 * (its names tell who calls). */
static bool usr_Private(FILE* f)
{
    return fchmod(fileno(f), 0600) == 0;
}

static bool usr_MakeFolder(const char* user)
{
    if (mkdir(USR_DIR, 0700) == 0 || errno == EEXIST)
        return true;
    usr_CantCreate(user, errno);
    return false;
}

/* One line of a record as it stands on disk, kept whole: a merge loses nothing of it. */
struct usr_Line {
    std::string name, value;
};

/* The record at path as it is on disk now. 1, or 0 when there is none (yet, or any more),
 * or -1 when it cannot be read. */
static int usr_ReadDisk(const std::string& path, std::vector<usr_Line>* lines)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return errno == ENOENT ? 0 : -1;
    int rc = usr_ReadLines(f, [&](const char* name, const char* value) {
        lines->push_back({name, STR_SkipSpace(value)});
    });
    fclose(f);
    return rc == 0 ? 1 : -1;
}

/* The line of the name in the disk record takes the value (its spelling stays), or the
 * record gets a line at its end while it has room. */
static void usr_Put(std::vector<usr_Line>* lines, const char* name, const std::string& value)
{
    bool found = false;
    for (usr_Line& l : *lines)
        if (usr_SameName(l.name.c_str(), name)) {
            l.value = value;
            found = true;
        }
    if (found)
        return;
    if (lines->size() >= (size_t)USR_MAX_VARS + 1) /* the variables and the hash */
        fputs("Out of variable space!", stderr);
    else
        lines->push_back({name, value});
}

/* The table's changes put onto the disk record: the variables whose value differs from the
 * one the record had when this table took it (or that it lacked), and the hash when it
 * changed. A table that is not this record's counts as changed throughout. */
static void usr_Merge(std::vector<usr_Line>* lines, const std::string& path)
{
    bool own = path == usr_RecordPath;
    for (int i = 0; i < usr_VarCount; i++) {
        const UserVar& v = usr_Vars[i];
        bool same = false;
        if (own)
            for (const UserVar& old : usr_Loaded)
                if (usr_SameName(old.name, v.name))
                    same = strcmp(old.value, v.value) == 0;
        if (!same)
            usr_Put(lines, v.name, v.value);
    }
    if (!usr_Hash.empty() && (!own || usr_Hash != usr_LoadedHash))
        usr_Put(lines, USR_HASH_VAR, usr_Hash);
}

int USR_Save(const char* user)
{
    if (!usr_CheckName(user) || !usr_MakeFolder(user))
        return -1;
    std::string path = usr_Path(user);
    /* Only a complete new record may replace the old one: a full disk leaves it intact. The
     * disk record is read inside the rewrite, under the folder's lock, with the name index
     * kept in step. */
    int rc = PLT_REWRITE_OPEN;
    USR_ChangeFolder(path.c_str() + strlen(USR_DIR) + 1, [&]() {
        rc = PLT_RewriteFileLocked(path.c_str(), false, [&](FILE* f) {
            if (!usr_Private(f))
                return false;
            std::vector<usr_Line> lines;
            int disk = usr_ReadDisk(path, &lines);
            if (disk < 0)
                return false;
            /* With no record on disk there is nothing to merge onto: the whole table is it. */
            if (disk == 0)
                return usr_WriteTable(f);
            usr_Merge(&lines, path);
            for (const usr_Line& l : lines)
                if (!PLT_TPrintf(f, "%-*s %s\n", USR_NAME_LEN, l.name.c_str(), l.value.c_str()))
                    return false;
            return true;
        });
        return rc == PLT_REWRITE_OK;
    });
    if (rc != PLT_REWRITE_OK) {
        usr_CantCreate(user, errno);
        return -1;
    }
    usr_Remember(path);
    return 0;
}

/* ==== New records and the name rule ==== */

/* A letter of code page 850, the set names are kept in: ASCII's, and the accented ones (those
 * with a capital or small form, and ß, ÿ, ı, which have none there), so that Zoë Ångström can
 * register whatever set the caller's terminal uses. */
static bool usr_IsLetter(unsigned char c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return CHS_UpperCase()[c] != c || CHS_LowerCase()[c] != c || c == 0xE1 || c == 0x98 || c == 0xD5;
}

static bool usr_IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

/* True when name ends in suffix, a to z case ignored. */
static bool usr_EndsWith(const char* name, const char* suffix)
{
    size_t n = strlen(name), k = strlen(suffix);
    return n >= k && usr_SameName(name + n - k, suffix);
}

const char* USR_NameProblem(const char* name)
{
    size_t len = strlen(name);
    if (len < (size_t)USR_NEW_NAME_MIN || len > (size_t)USR_NEW_NAME_MAX)
        return "A name has 2 to 35 characters.";
    bool letter = false;
    for (const char* p = name; *p; p++) {
        unsigned char c = (unsigned char)*p;
        letter = letter || usr_IsLetter(c);
        if (!usr_IsLetter(c) && !usr_IsDigit(c) && !strchr(" .-'", c))
            return "Use letters, digits, blanks, dots, dashes and apostrophes only.";
    }
    if (!usr_IsLetter((unsigned char)name[0]) && !usr_IsDigit((unsigned char)name[0]))
        return "A name starts with a letter or a digit.";
    if (strstr(name, "  ") || name[len - 1] == ' ')
        return "One blank between words, please, and none at the end.";
    if (!letter)
        return "A name needs a letter.";
    if (strstr(name, ".."))
        return "A name cannot have two dots in a row.";
    if (usr_EndsWith(name, ".new") || usr_EndsWith(name, ".bak"))
        return "A name cannot end in .new or .bak.";
    if (usr_SameName(name, "new"))
        return "NEW is the word for registering; choose another name.";
    return nullptr;
}

int USR_Create(const char* user)
{
    if (const char* problem = USR_NameProblem(user)) {
        ERROR_LINE(0, "Bad user name '%s'! %s", user, problem);
        return -1;
    }
    if (!usr_CheckName(user) || !usr_MakeFolder(user))
        return -1;
    /* The record's name as typed: usr_Path would give an existing record of another
     * capitalisation, which is what the check under the lock looks for. */
    std::string path = std::string(USR_DIR) + "/" + user;
    bool taken = false;
    int rc = PLT_REWRITE_OPEN;
    USR_ChangeFolder(user, [&]() {
        /* Under the folder's lock: no other save or creation can come between this look
         * and the rename. */
        struct stat st;
        if (lstat(usr_Path(user).c_str(), &st) == 0) {
            taken = true;
            return false;
        }
        rc = PLT_RewriteFileLocked(path.c_str(), false, [](FILE* f) { return usr_Private(f) && usr_WriteTable(f); });
        return rc == PLT_REWRITE_OK;
    });
    if (taken)
        return 1;
    if (rc != PLT_REWRITE_OK) {
        usr_CantCreate(user, errno);
        return -1;
    }
    usr_Remember(path);
    return 0;
}

bool USR_IsRecordOf(const char* user)
{
    return !usr_RecordPath.empty() && STR_IsFileName(user) && usr_Path(user) == usr_RecordPath;
}
