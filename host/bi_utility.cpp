/* Utility built-ins: text files, arrays, time, environment, sorting, commands.
 *
 * toupper system loadstring savestring loadarray savearray fappend fprepend fexists getenv
 * tokstr setdatestr parsecmnd random sort nowtime time2str str2time timepart run: thin layers
 * over text/mystring, files/files (prepending, the listing words) and the C library.
 *
 * Safe runs: system, run, fappend and fprepend have no effect (the dispatcher answers them); the
 * four file functions loadstring, savestring, loadarray and savearray reach only files inside
 * the safe folder: the name is cut to its base part there (zel_SafePath), and a path that a
 * symbolic link would lead out of the folder is refused; the two that write stop at the
 * door's share of bytes (bi_DoorMayWrite). getenv reads only the caller's terminal and
 * language variables there. */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "host/tandemoor.h"
#include "host/zelmain.h"
#include "platform/console.h"
#include "platform/rewrite.h"
#include "platform/textfile.h"
#include "terminal/comm.h"
#include "terminal/serial.h"
#include "text/mystring.h"

static const StrKeyword bi_TimeParts[] = {"year", "month", "day", "hour", "minute",
                                          "second", "wday", ""};

/* ==== Confined file names ==== */

/* The name a file built-in works on: as given outside a safe run, else confined to the safe
 * folder (false after an error line when a link leads out of it). */
static bool bi_FileName(const BiCall& c, int i, std::string* path)
{
    if (bi_SafeMode())
        return bi_ConfinedPath(bi_Text(c, i), path);
    *path = bi_Text(c, i);
    return true;
}

/* ==== Files ==== */

static int bi_LoadString(BiCall& c)
{
    std::string path;
    if (!bi_FileName(c, 0, &path))
        return BI_CALL_FAILED;
    std::optional<std::string> text;
    if (STR_ReadFile(path.c_str(), &text) == 0 && text)
        bi_ReturnLongText(c, text->data(), text->size());
    else
        bi_ReturnText(c, "");
    return BI_CALL_DONE;
}

static int bi_SaveString(BiCall& c)
{
    std::string path;
    if (!bi_FileName(c, 1, &path) || !bi_DoorMayWrite(bi_TextLen(c, 0)))
        return BI_CALL_FAILED;
    STR_SaveText(std::string_view(bi_Text(c, 0), bi_TextLen(c, 0)), path.c_str(),
                 bi_Count(c) >= 3);
    return BI_CALL_DONE;
}

static int bi_LoadArray(BiCall& c)
{
    std::string path;
    if (!bi_FileName(c, 0, &path))
        return BI_CALL_FAILED;
    std::optional<std::vector<std::string>> lines;
    if (STR_LoadArray(path.c_str(), &lines) != 0)
        return BI_CALL_NOW;
    if (!lines || lines->empty()) {
        if (lines && !bi_ArrayResize(c, 1, 0))
            return ERROR_LINE(0, "Can't resize the array!");
        bi_ReturnInt(c, 0);
        return BI_CALL_DONE;
    }
    int n = (int)std::min(lines->size(), (size_t)INT_MAX);
    if (!bi_ArrayResize(c, 1, n))
        return ERROR_LINE(n, "Can't resize the array!");
    for (int i = 0; i < n; i++) {
        const std::string& l = (*lines)[(size_t)i];
        if (!bi_ArraySet(c, 1, i, l.data(), l.size()))
            return ERROR_LINE(i + 1, "Can't store element %d of the array!", i + 1);
    }
    bi_ReturnInt(c, n);
    return BI_CALL_DONE;
}

static int bi_SaveArray(BiCall& c)
{
    int n = bi_ArraySize(c, 0);
    if (n <= 0)
        return ERROR_LINE(0, "No elements in array!");
    if (bi_Count(c) >= 3 && bi_Int(c, 2) < n)
        n = std::max(0, (int)bi_Int(c, 2));
    std::string path;
    if (!bi_FileName(c, 1, &path))
        return BI_CALL_FAILED;
    std::string text;
    for (int i = 0; i < n; i++) {
        std::string e;
        if (!bi_ArrayGet(c, 0, i, &e))
            return ERROR_LINE(i + 1, "Element %d of the array is no text!", i + 1);
        text += e;
    }
    if (!bi_DoorMayWrite(text.size()))
        return BI_CALL_FAILED;
    /* Through <file>.new: a failed write leaves the old file whole. */
    if (PLT_RewriteFile(path.c_str(), false, [&](FILE* f) {
            return PLT_TWrite(f, text.data(), text.size());
        }) != PLT_REWRITE_OK)
        return ERROR_LINE(errno, "Can't open '%s'. %s", bi_Text(c, 1), strerror(errno));
    return BI_CALL_DONE;
}

/* The text is appended whole or not at all (a full disk leaves no half line to run into the
 * next one's). */
static int bi_FAppend(BiCall& c)
{
    const char* name = bi_Text(c, 0);
    int err = 0;
    int rc = PLT_TAppendWhole(name, bi_Text(c, 1), bi_TextLen(c, 1), &err);
    if (rc != 0) {
        fprintf(stderr, "Can't %s '%s'. %s\n", rc == PLT_APPEND_OPEN ? "open" : "write", name, strerror(err));
        com_Errno = -2;
    }
    return BI_CALL_DONE;
}

static int bi_FPrepend(BiCall& c)
{
    FIL_PrependText(bi_Text(c, 0), bi_Text(c, 1));
    return BI_CALL_DONE;
}

static int bi_FExists(BiCall& c)
{
    FILE* f = STR_OpenRead(bi_Text(c, 0));
    if (f)
        fclose(f);
    bi_ReturnInt(c, f ? 1 : 0);
    return BI_CALL_DONE;
}

/* ==== Texts ==== */

static int bi_ToUpper(BiCall& c)
{
    bi_ReturnInt(c, STR_ToUpper(bi_Int(c, 0)));
    return BI_CALL_DONE;
}

/* What a door may read of the host's environment: the caller's terminal and language, none
 * of the host's folders, paths or settings. */
static bool bi_DoorMayRead(const char* name)
{
    static const char* const names[] = {"LANG", "TERM", "COLUMNS", "LINES", "LANGUAGE"};
    for (const char* n : names)
        if (strcmp(name, n) == 0)
            return true;
    return strncmp(name, "LC_", 3) == 0;
}

static int bi_GetEnv(BiCall& c)
{
    if (bi_SafeMode() && !bi_DoorMayRead(bi_Text(c, 0)))
        return BI_CALL_DONE;
    const char* value = getenv(bi_Text(c, 0));
    if (value)
        bi_ReturnText(c, value);
    return BI_CALL_DONE;
}

static int bi_TokStr(BiCall& c)
{
    std::string_view delimiters = bi_Count(c) >= 3
        ? std::string_view(bi_Text(c, 2), bi_TextLen(c, 2)) : std::string_view(";");
    std::optional<std::string> token;
    STR_Token(std::string_view(bi_Text(c, 0), bi_TextLen(c, 0)), bi_Int(c, 1), delimiters,
              &token);
    if (token)
        bi_ReturnLongText(c, token->data(), token->size());
    else
        bi_ReturnText(c, "");
    return BI_CALL_DONE;
}

/* Many matching commands can make a result longer than the buffer: it is handed back whole. */
static int bi_ParseCmnd(BiCall& c)
{
    int n = bi_ArraySize(c, 1);
    std::string result;
    for (int i = 0; i < n; i++) {
        std::string command;
        if (bi_ArrayGet(c, 1, i, &command) && STR_MatchCommand(command.c_str(), bi_Text(c, 0)) == 1)
            result += std::to_string(i) + ",";
    }
    if (!result.empty())
        bi_ReturnLongText(c, result.data(), result.size());
    return BI_CALL_DONE;
}

/* Byte order, unsigned: capitals before small letters, code page 850 letters last. */
static int bi_Sort(BiCall& c)
{
    int n = bi_ArraySize(c, 0);
    std::vector<std::string> items;
    for (int i = 0; i < n; i++) {
        std::string e;
        if (!bi_ArrayGet(c, 0, i, &e))
            return ERROR_LINE(i + 1, "Element %d of the array is no text!", i + 1);
        items.push_back(std::move(e));
    }
    std::sort(items.begin(), items.end());
    for (int i = 0; i < n; i++)
        if (!bi_ArraySet(c, 0, i, items[(size_t)i].data(), items[(size_t)i].size()))
            return ERROR_LINE(i + 1, "Can't store element %d of the array!", i + 1);
    return BI_CALL_DONE;
}

/* Missing elements leave their words as they are. */
static int bi_SetDateStr(BiCall& c)
{
    std::string word;
    for (int i = 0; i < FIL_DAY_WORDS; i++)
        if (i < bi_ArraySize(c, 0) && bi_ArrayGet(c, 0, i, &word))
            FIL_SetDayWord(i, word.c_str());
    for (int i = 0; i < FIL_MONTHS; i++)
        if (i < bi_ArraySize(c, 1) && bi_ArrayGet(c, 1, i, &word))
            FIL_SetMonthName(i, word.c_str());
    return BI_CALL_DONE;
}

static int bi_Random(BiCall& c)
{
    bi_ReturnInt(c, rand() % 1000);
    return BI_CALL_DONE;
}

/* ==== Commands ==== */

/* The environment of a child program: the host's, with the call's clock for the editor
 * (EDITOR_TIMELEFT: seconds left in the call; EDITOR_IDLE: the idle limit, 0 none;
 * EDITOR_MESSAGE_MAX: the largest message in bytes), which it needs to end in time. */
static std::vector<std::string> bi_ChildEnvironment()
{
    static const char* const own[] = {"EDITOR_TIMELEFT=", "EDITOR_IDLE=", "EDITOR_MESSAGE_MAX="};
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        bool replaced = false;
        for (const char* name : own)
            replaced = replaced || strncmp(*e, name, strlen(name)) == 0;
        if (!replaced)
            env.push_back(*e);
    }
    long long left = (long long)(com_CallEnd - time(nullptr));
    env.push_back(std::string(own[0]) + std::to_string(left < 0 ? 0 : left));
    env.push_back(std::string(own[1]) + std::to_string(com_IdleTimeout < 0 ? 0 : com_IdleTimeout));
    env.push_back(std::string(own[2]) + std::to_string(bi_MessageLimit()));
    return env;
}

/* Starts argv[0] (looked up in PATH with search) with the call's environment and waits for
 * it, known to the watchdog meanwhile. The host ignores SIGPIPE for its own writes; the
 * child starts with the default. While it runs, the console's interrupt and quit keys are its
 * alone, as with system(). The wait status; a program that cannot be started gives 127, as
 * the shell does. */
static int bi_Spawn(char* const argv[], bool search)
{
    std::vector<std::string> env = bi_ChildEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    struct sigaction ignore = {}, oldInt, oldQuit;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int err = search ? posix_spawnp(&pid, argv[0], nullptr, &attr, argv, envp.data())
                     : posix_spawn(&pid, argv[0], nullptr, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    int status = -1;
    if (err != 0) {
        fprintf(stderr, "Can't run '%s'. %s\n", argv[0], strerror(err));
        status = 127 << 8;
    } else {
        time_t started = time(nullptr);
        SYS_WatchChild(pid);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        SYS_WatchChild(0);
        bi_ChildEnded(started);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    return status;
}

/* The exit status of a child as the script sees it: its exit code, 128 + the signal that
 * ended it, or -1. */
static int bi_ExitResult(int status)
{
    return status == -1 ? -1
         : WIFEXITED(status) ? WEXITSTATUS(status)
         : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

/* Runs a child through start, which gives its wait status (-1 when it could not start). The
 * child gets the caller's line (the port descriptor is inherited) and the console in its
 * ordinary mode; afterwards the host takes both back and checks that the caller is still
 * there. A caller gone ends the call at the next built-in. */
template <typename Start>
static int bi_Child(BiCall& c, Start start)
{
    if (!com_Local && SER_Exit() != 0)
        return BI_CALL_NOW;
    fflush(nullptr);
    PLT_ConsoleSuspend();
    int status = start();
    PLT_ConsoleResume();
    /* A caller who hung up meanwhile ends the call as a hang-up, at the next built-in. */
    if (!com_Local && SER_Resume(com_Handle) != 0) {
        com_Carrier = false;
        return BI_CALL_NOW;
    }
    int result = bi_ExitResult(status);
    /* A child that failed or was killed leaves behind what the caller typed for it (a
     * cancelled transfer its cancel keys): none of it may answer the script's next prompt. */
    if (result != 0)
        COM_DropInput();
    bi_ReturnInt(c, result);
    return BI_CALL_DONE;
}

/* The command through /bin/sh -c, as system() runs it. */
static int bi_System(BiCall& c)
{
    char sh[] = "/bin/sh", dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(bi_Text(c, 0)), nullptr};
    return bi_Child(c, [&] { return bi_Spawn(argv, false); });
}

/* The program and its arguments, each one word of the child's argument vector as given: no
 * shell reads them, so no text a caller typed (a file name, a search word) can become a
 * command. The program is looked up in PATH when its name has no slash. */
static int bi_Run(BiCall& c)
{
    std::vector<std::string> words;
    for (int i = 0; i < bi_Count(c); i++) {
        if (bi_Type(c, i) == 'I')
            words.push_back(std::to_string(bi_Int(c, i)));
        else if (strlen(bi_Text(c, i)) != bi_TextLen(c, i))
            return ERROR_LINE(i + 1, "Argument %d of run() holds a NUL byte!", i + 1);
        else
            words.emplace_back(bi_Text(c, i));
    }
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return bi_Child(c, [&] { return bi_Spawn(argv.data(), true); });
}

/* ==== Time ==== */

static int bi_NowTime(BiCall& c)
{
    bi_ReturnInt(c, (int32_t)time(nullptr));
    return BI_CALL_DONE;
}

static bool bi_LocalTime(int32_t t, struct tm* tm)
{
    time_t v = t;
    return localtime_r(&v, tm) != nullptr;
}

static int bi_Time2Str(BiCall& c)
{
    struct tm tm;
    if (bi_Int(c, 0) < 1 || !bi_LocalTime(bi_Int(c, 0), &tm))
        bi_ReturnText(c, "<null time>");
    else
        bi_ReturnTextF(c, "%04d-%02d-%02d,%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return BI_CALL_DONE;
}

static int bi_Str2Time(BiCall& c)
{
    struct tm tm = {};
    int n = sscanf(bi_Text(c, 0), "%04d%*c%02d%*c%02d%*c%02d%*c%02d%*c%02d", &tm.tm_year,
                   &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
    time_t t = -1;
    if (n == 6) {
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        tm.tm_isdst = -1;
        t = mktime(&tm);
    }
    /* Scripts keep times as 32-bit numbers: a time beyond them cannot be represented. */
    bi_ReturnInt(c, t < 0 || t > INT32_MAX ? 0 : (int32_t)t);
    return BI_CALL_DONE;
}

static int bi_TimePart(BiCall& c)
{
    int part = STR_Keyword(bi_Text(c, 1), bi_TimeParts);
    if (part < 0) {
        fprintf(stderr, "\nUnknown time part: '%s'.\n", bi_Text(c, 1));
        return BI_CALL_DONE;
    }
    struct tm tm;
    if (bi_Int(c, 0) < 1 || !bi_LocalTime(bi_Int(c, 0), &tm)) {
        bi_ReturnInt(c, 0);
        return BI_CALL_DONE;
    }
    const int values[] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                          tm.tm_min, tm.tm_sec, (tm.tm_wday + 6) % 7};
    bi_ReturnInt(c, values[part]);
    return BI_CALL_DONE;
}

/* ==== Registry rows ==== */

static const BiRow bi_UtilityTable[] = {
    {"toupper", 4, 'I', "I", BI_SAFE_WORKS, bi_ToUpper},
    {"system", 13, 'I', "S", BI_SAFE_NONE, bi_System},
    {"loadstring", 14, 'S', "S", BI_SAFE_CONFINED, bi_LoadString},
    {"savestring", 15, 'I', "SSi", BI_SAFE_CONFINED, bi_SaveString},
    {"loadarray", 16, 'I', "SB", BI_SAFE_CONFINED, bi_LoadArray},
    {"savearray", 17, 'I', "BSi", BI_SAFE_CONFINED, bi_SaveArray},
    {"fappend", 19, 'I', "SS", BI_SAFE_NONE, bi_FAppend},
    {"fprepend", 20, 'I', "SS", BI_SAFE_NONE, bi_FPrepend},
    {"fexists", 21, 'I', "S", BI_SAFE_WORKS, bi_FExists},
    {"getenv", 22, 'S', "S", BI_SAFE_LISTED, bi_GetEnv},
    {"tokstr", 24, 'S', "SIs", BI_SAFE_WORKS, bi_TokStr},
    {"setdatestr", 25, 'I', "BB", BI_SAFE_WORKS, bi_SetDateStr},
    {"parsecmnd", 26, 'S', "SB", BI_SAFE_WORKS, bi_ParseCmnd},
    {"random", 27, 'I', "", BI_SAFE_WORKS, bi_Random},
    {"sort", 29, 'I', "B", BI_SAFE_WORKS, bi_Sort},
    {"nowtime", 77, 'I', "", BI_SAFE_WORKS, bi_NowTime},
    {"time2str", 78, 'S', "I", BI_SAFE_WORKS, bi_Time2Str},
    {"str2time", 79, 'I', "S", BI_SAFE_WORKS, bi_Str2Time},
    {"timepart", 80, 'I', "IS", BI_SAFE_WORKS, bi_TimePart},
    {"run", 106, 'I', "So>", BI_SAFE_NONE, bi_Run},
};

const BiRows bi_UtilityRows = bi_Rows(bi_UtilityTable);
