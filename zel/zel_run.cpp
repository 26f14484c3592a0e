/* ZEL on Lua 5.4 (see zel.h): running scripts, and the errors they end with.
 *
 * zelRunFile reads a script file (a regular file only, opened without waiting) and zelRunText
 * joins its lines; both compile source text only and call the chunk through zel_Call, which
 * keeps the run on the instance's list of runs and the string methods of its environment in
 * force while it runs. A safe run goes on in zel_sandbox.cpp. Script errors are caught by a
 * message handler that records and reports them (event -1) while the failing stack is still
 * there, so the host sees the true file and line; an error found without a stack (compile
 * errors, unreadable files, memory) is recorded from its message. */
#include "zel/zel_int.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* ==== Errors ==== */

/* Splits "<src>:<line>: <text>" (the form Lua gives compile errors). */
static bool zel_SplitPosition(const std::string& msg, int* line, std::string* text)
{
    for (size_t at = msg.find(':'); at != std::string::npos; at = msg.find(':', at + 1)) {
        size_t d = at + 1;
        while (d < msg.size() && msg[d] >= '0' && msg[d] <= '9')
            d++;
        if (d > at + 1 && msg.compare(d, 2, ": ") == 0) {
            *line = atoi(msg.c_str() + at + 1);
            *text = msg.substr(d + 2);
            return true;
        }
    }
    return false;
}

static void zel_Report(ZelInstance* z, lua_State* L, int code)
{
    if (z->errorsOn)
        zel_Event(z, L, ZEL_EV_ERROR, 'I', code, nullptr, 0);
}

/* Records an error found without a stack (compile errors, unreadable files, memory). A memory
 * error names the line the script was last seen at (line 0 is an unreadable file's). */
static void zel_RecordPlain(ZelInstance* z, int code, const char* file, const char* msg)
{
    try {
        z->errCode = code;
        z->errFile = file;
        z->errLine = 0;
        int line = 0;
        std::string text;
        if (zel_SplitPosition(msg, &line, &text)) {
            z->errLine = line;
            z->errText = text;
        } else {
            z->errText = msg;
        }
        if (code == ZEL_ERR_MEMORY && z->errLine == 0 && z->seenLine > 0) {
            z->errLine = z->seenLine;
            z->errFile = z->seenSource;
        }
    } catch (...) {
    }
}

/* The rest of the message handler, where C++ may run (nothing below raises). */
static void zel_RecordRuntime(ZelInstance* z, const char* msg, const lua_Debug* ar, bool found)
{
    try {
        z->errCode = ZEL_ERR_RUN;
        std::string text = msg;
        if (found) {
            const char* src = ar->source;
            z->errFile = (src[0] == '@' || src[0] == '=') ? src + 1 : ar->short_src;
            z->errLine = ar->currentline;
            std::string prefix = std::string(ar->short_src) + ":" + std::to_string(ar->currentline) + ": ";
            if (text.compare(0, prefix.size(), prefix) == 0)
                text.erase(0, prefix.size());
        } else {
            z->errFile = z->runs.empty() ? "" : z->runs.back().file;
            z->errLine = 0;
        }
        z->errText = text;
    } catch (...) {
    }
}

/* Message handler of every run: records text, line and file while the stack that failed is
 * still there, and tells the host (event -1) before Lua unwinds. */
static int zel_MsgHandler(lua_State* L)
{
    ZelInstance* z = zel_Inst(L);
    const char* msg = lua_tostring(L, 1);
    if (!msg) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
            msg = lua_tostring(L, -1);
        else
            msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    lua_Debug ar;
    bool found = false;
    for (int level = 1; lua_getstack(L, level, &ar); level++) {
        if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
            found = true;
            break;
        }
    }
    zel_RecordRuntime(z, msg, &ar, found);
    if (!z->runs.empty())
        z->runs.back().reported = true;
    zel_Report(z, L, ZEL_ERR_RUN);
    lua_pushstring(L, msg);
    return 1;
}

/* The error value on top of L as a message. */
static const char* zel_ErrorValue(lua_State* L)
{
    return lua_isstring(L, -1) ? lua_tostring(L, -1) : "error";
}

int zel_LoadFailed(ZelInstance* z, lua_State* L, int status, const char* file)
{
    int code = zel_CodeOf(status);
    zel_RecordPlain(z, code, file, zel_ErrorValue(L));
    lua_pop(L, 1);
    zel_Report(z, L, code);
    return code;
}

/* ==== Calling a chunk ==== */

int zel_Call(ZelInstance* z, lua_State* L, int nresults, zel_Run run, int stringRef)
{
    const char* file = run.file.c_str();
    size_t depth = z->depth;
    int prevStrings = z->stringNow;
    if (!zel_SetStringIndex(z, L, stringRef == LUA_NOREF ? z->refStringLib : stringRef)) {
        lua_pop(L, 1);
        return LUA_ERRMEM;
    }
    try {
        z->runs.push_back(std::move(run));
        file = z->runs.back().file.c_str();
    } catch (...) {
        lua_pop(L, 1);
        zel_SetStringIndex(z, L, prevStrings);
        return LUA_ERRMEM;
    }
    int fn = lua_gettop(L);
    lua_pushcfunction(L, zel_MsgHandler);
    lua_insert(L, fn);
    zel_Running before = zel_EnterRunning(z, L);
    /* The hook at the run's first instruction notes where it is: a memory error on the first
     * line has a line too. */
    lua_sethook(L, zel_Hook, zel_HookMask(z) | LUA_MASKCOUNT, 1);
    int status = lua_pcall(L, 0, nresults, fn);
    zel_LeaveRunning(z, before);
    lua_remove(L, fn);
    zel_SetStringIndex(z, L, prevStrings);
    while (z->depth > depth)
        zel_LeaveFrame(z);
    if (status != LUA_OK) {
        if (!z->runs.back().reported) {
            zel_RecordPlain(z, zel_CodeOf(status), file, zel_ErrorValue(L));
            zel_Report(z, L, zel_CodeOf(status));
        }
        lua_pop(L, 1);
    }
    z->runs.pop_back();
    if (z->runs.empty())
        z->stopped = false;
    return status;
}

/* A run for the chunk on top of L, named file. Result: false without memory (the chunk is
 * then popped). */
static bool zel_NewRun(lua_State* L, const char* file, zel_Run* run)
{
    try {
        run->file = file;
        return true;
    } catch (...) {
        lua_pop(L, 1);
        return false;
    }
}

/* ==== Script files ==== */

/* Reads a script file: a regular file of at most maxSize bytes (0: any size). Opened without
 * waiting, so a FIFO or a device is refused instead of blocking or reading without end;
 * noLink refuses a symbolic link as the last part of the name. */
static bool zel_ReadFile(const char* file, bool noLink, size_t maxSize, std::string* data,
                         std::string* why)
{
    int fd = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (noLink ? O_NOFOLLOW : 0));
    if (fd < 0) {
        int err = errno;
        struct stat st;
        if (noLink && err == ELOOP && lstat(file, &st) == 0 && S_ISLNK(st.st_mode))
            *why = "cannot open file (a symbolic link is not accepted)";
        else
            *why = std::string("cannot open file (") + strerror(err) + ")";
        return false;
    }
    struct stat st;
    bool ok = false;
    if (fstat(fd, &st) != 0)
        *why = std::string("cannot read file (") + strerror(errno) + ")";
    else if (S_ISDIR(st.st_mode))
        *why = std::string("cannot read file (") + strerror(EISDIR) + ")";
    else if (!S_ISREG(st.st_mode))
        *why = "cannot open file (not a regular file)";
    else if (maxSize && (unsigned long long)st.st_size > maxSize)
        *why = "cannot open file (larger than " + std::to_string(maxSize) + " bytes)";
    else
        ok = true;
    char buf[65536];
    while (ok) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = std::string("cannot read file (") + strerror(errno) + ")";
            ok = false;
        } else if (n == 0) {
            break;
        } else if (maxSize && data->size() + (size_t)n > maxSize) {
            *why = "cannot open file (larger than " + std::to_string(maxSize) + " bytes)";
            ok = false;
        } else {
            data->append(buf, (size_t)n);
        }
    }
    close(fd);
    return ok;
}

int zelRunFile(ZelHandle z, const char* file, const ZelTag* tags)
{
    if (!z || !file)
        return ZEL_ERR_TAG;
    lua_State* L = zel_CurrentThread(z);
    bool safe = zel_TagValue(tags, ZEL_TAG_SAFE, 0) == 1;
    std::string data, why, chunk;
    try {
        if (!zel_ReadFile(file, safe, (size_t)zel_TagLong(tags, ZEL_TAG_MAX_SIZE, 0), &data, &why)) {
            zel_RecordPlain(z, ZEL_ERR_FILE, file, why.c_str());
            zel_Report(z, L, ZEL_ERR_FILE);
            return ZEL_ERR_FILE;
        }
        chunk = std::string("@") + file;
    } catch (...) {
        return ZEL_ERR_MEMORY;
    }
    /* A first line starting with '#' (an interpreter line) is blanked, keeping line numbers. */
    if (!data.empty() && data[0] == '#')
        for (size_t i = 0; i < data.size() && data[i] != '\n'; i++)
            data[i] = ' ';
    if (!lua_checkstack(L, 8))
        return ZEL_ERR_MEMORY;
    int status = luaL_loadbufferx(L, data.data(), data.size(), chunk.c_str(), "t");
    if (status != LUA_OK)
        return zel_LoadFailed(z, L, status, file);
    zel_Run run;
    if (!zel_NewRun(L, file, &run))
        return ZEL_ERR_MEMORY;
    if (!safe)
        return zel_CodeOf(zel_Call(z, L, 0, std::move(run)));
    return zel_RunSandboxed(z, L, std::move(run), tags);
}

/* ==== Script texts ==== */

int zelRunText(ZelHandle z, const char* const* lines, int count, const ZelTag* tags)
{
    if (!z || (count > 0 && !lines))
        return ZEL_ERR_TAG;
    static const char* const name = "=(text)";
    lua_State* L = zel_CurrentThread(z);
    std::string text, expr;
    try {
        for (int i = 0; i < count; i++) {
            if (i > 0)
                text += '\n';
            text += lines[i] ? lines[i] : "";
        }
        expr = "return " + text;
    } catch (...) {
        return ZEL_ERR_MEMORY;
    }
    if (!lua_checkstack(L, 8))
        return ZEL_ERR_MEMORY;
    int base = lua_gettop(L);
    int status = luaL_loadbufferx(L, expr.data(), expr.size(), name, "t");
    if (status != LUA_OK) {
        lua_pop(L, 1);
        status = luaL_loadbufferx(L, text.data(), text.size(), name, "t");
        if (status != LUA_OK)
            return zel_LoadFailed(z, L, status, name + 1);
    }
    zel_Run run;
    if (!zel_NewRun(L, name + 1, &run))
        return ZEL_ERR_MEMORY;
    status = zel_Call(z, L, LUA_MULTRET, std::move(run));
    if (status == LUA_OK) {
        int32_t v = 0;
        z->textResult = (lua_gettop(L) > base && lua_type(L, base + 1) == LUA_TNUMBER &&
                         zel_IntArg(L, base + 1, &v)) ? v : 0;
    }
    lua_settop(L, base);
    return zel_CodeOf(status);
}
