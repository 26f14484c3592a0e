/* User records (see user.h): the user variable table and the record files users/<name>. */
#include "users/user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/errline.h"
#include "platform/rewrite.h"
#include "platform/textfile.h"
#include "text/mystring.h"
#include "users/names.h"

static const char* const ERR_SRC = "user";

static UserVar usr_Vars[USR_MAX_VARS];
static int usr_VarCount = 0;
static bool usr_Initialized = false;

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
    return 0;
}

const char* USR_GetVar(const char* name)
{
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
 * separating character; the line end is not part of the value. */
static void usr_LoadLine(char* line)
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
    USR_SetVar(line, value);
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
    /* The line reader grows with the line, so an over-long line stays one line (and is
     * refused as a whole) instead of coming back in pieces that might look like variables. */
    std::vector<char> buffer;
    int result = 0;
    try {
        buffer.resize(1024);
    } catch (const std::bad_alloc&) {
        ERROR_LINE(1024, "Out of memory!");
        fclose(f);
        return -1;
    }
    for (;;) {
        bool delivered = false;
        if (STR_ReadLine(f, buffer, &delivered) < 0) {
            result = -1;
            break;
        }
        if (!delivered)
            break;
        unsigned char first = (unsigned char)buffer[0];
        if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))
            usr_LoadLine(buffer.data());
    }
    fclose(f);
    return result;
}

static void usr_CantCreate(const char* user, int err)
{
    fprintf(stderr, "Can't create '%s'. %s\n", user, strerror(err));
}

int USR_Save(const char* user)
{
    if (!usr_CheckName(user))
        return -1;
    /* A fresh BBS has no users folder yet. */
    if (mkdir(USR_DIR, 0777) != 0 && errno != EEXIST) {
        usr_CantCreate(user, errno);
        return -1;
    }
    std::string path = usr_Path(user);
    /* Only a complete new record may replace the old one: a full disk leaves it intact. The
     * rewrite runs under the folder's lock, with the name index kept in step. */
    int rc = PLT_REWRITE_OPEN;
    USR_ChangeFolder(path.c_str() + strlen(USR_DIR) + 1, [&]() {
        rc = PLT_RewriteFileLocked(path.c_str(), false, [](FILE* f) {
            for (int i = 0; i < usr_VarCount; i++)
                if (!PLT_TPrintf(f, "%-*s %s\n", USR_NAME_LEN, usr_Vars[i].name, usr_Vars[i].value))
                    return false;
            return true;
        });
        return rc == PLT_REWRITE_OK;
    });
    if (rc != PLT_REWRITE_OK) {
        usr_CantCreate(user, errno);
        return -1;
    }
    return 0;
}
