/* File-area built-ins: file lists, listings, tags, entry fields and file operations.
 *
 * gotofarea filelist typefile fileinfo fileflag dszfield splitpath clrftags getftag newfiles
 * getffield setffield fkill fmove fdelete frename ffindfirst ffindnext: thin layers over
 * files/files (the current area, listings, tags, entries) and platform/osfile (file status and
 * directory search). In a safe run only splitpath, clrftags and getftag work; the
 * dispatcher answers the others (nothing handed back). */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/files.h"
#include "host/zelmain.h"
#include "terminal/comm.h"
#include "platform/osfile.h"
#include "text/mystring.h"

static const StrKeyword zel_FileListParts[] = {"string", "date", ""};
static const StrKeyword zel_FileInfoParts[] = {"size", "year", "month", "day", "hour",
                                               "min", "sec", "time", ""};
static const StrKeyword zel_SplitPathParts[] = {"path", "file", ""};
static const StrKeyword zel_DszParts[] = {"protocol", "fsize", "dte", "cps", "errors",
                                          "stops", "psize", "file", "serial", ""};

/* A field id names a field by two characters; a shorter one, or one with a blank, a comma,
 * a colon or a control byte in them, names none. */
static bool zel_FieldId(const ZelCall& c, int i)
{
    if (FIL_IsFieldId(zel_Text(c, i)))
        return true;
    ERROR_LINE(0, "Bad field id '%s'!", zel_Text(c, i));
    return false;
}

static int zel_GotoFArea(ZelCall& c)
{
    FIL_GotoArea(zel_Text(c, 0), zel_Text(c, 1));
    return ZEL_CALL_DONE;
}

/* Without arguments the whole list; with them a search. Part, field and text come together:
 * one or two of them is a call the host cannot carry out. */
static int zel_FileList(ZelCall& c)
{
    if (zel_Count(c) == 0) {
        zel_ReturnInt(c, FIL_ListAll());
        return ZEL_CALL_DONE;
    }
    if (STR_Keyword(zel_Text(c, 0), zel_FileListParts) < 0)
        return ERROR_LINE(0, "Unknown filelist() part id: %s", zel_Text(c, 0));
    if (zel_Count(c) < 3)
        return ERROR_LINE(zel_Count(c), "filelist() needs a part, a field id and a text");
    if (!zel_FieldId(c, 1))
        return ZEL_CALL_FAILED;
    FIL_ListMatching(zel_Text(c, 1), zel_Text(c, 2));
    zel_ReturnInt(c, com_Stop ? 1 : 0);
    return ZEL_CALL_DONE;
}

static int zel_TypeFile(ZelCall& c)
{
    int result = 0;
    FIL_TypeFile(zel_Text(c, 0), &result);
    zel_ReturnInt(c, result);
    return ZEL_CALL_DONE;
}

static int zel_FileInfo(ZelCall& c)
{
    int part = STR_Keyword(zel_Text(c, 1), zel_FileInfoParts);
    FileStatus st = {};
    if (part >= 0)
        OS_FileStatus(zel_Text(c, 0), &st);
    if (part < 0 || (st.flags & OS_FS_MISSING)) {
        zel_ReturnInt(c, -1);
        return ZEL_CALL_DONE;
    }
    const int32_t values[] = {(int32_t)st.size, st.year, st.month, st.day, st.hour,
                              st.minute, st.second, (int32_t)st.time};
    zel_ReturnInt(c, values[part]);
    return ZEL_CALL_DONE;
}

static int zel_DszField(ZelCall& c)
{
    int part = STR_Keyword(zel_Text(c, 2), zel_DszParts);
    if (part < 0)
        return ZEL_CALL_DONE;
    std::string word;
    FIL_DszField(zel_Text(c, 0), zel_Int(c, 1), part, &word);
    zel_ReturnText(c, word.c_str());
    return ZEL_CALL_DONE;
}

/* Paths here separate folders with '/', paths from old scripts with '\\': either splits. */
static int zel_SplitPath(ZelCall& c)
{
    const char* path = zel_Text(c, 0);
    const char* sep = strrchr(path, '\\');
    const char* slash = strrchr(path, '/');
    if (!sep || (slash && slash > sep))
        sep = slash;
    if (!sep)
        return ZEL_CALL_DONE;
    int part = STR_Keyword(zel_Text(c, 1), zel_SplitPathParts);
    if (part < 0)
        return ERROR_LINE(0, "Unknown splitpath() part id: %s", zel_Text(c, 1));
    if (part == 0)
        zel_ReturnBytes(c, path, (size_t)(sep - path));
    else
        zel_ReturnText(c, sep + 1);
    return ZEL_CALL_DONE;
}

static int zel_ClrFTags(ZelCall& c)
{
    FIL_ClearTags();
    return ZEL_CALL_DONE;
}

static int zel_GetFTag(ZelCall& c)
{
    zel_ReturnText(c, FIL_GetTag(zel_Int(c, 0)).c_str());
    return ZEL_CALL_DONE;
}

static int zel_NewFiles(ZelCall& c)
{
    if (FIL_NewFiles((time_t)zel_Int(c, 0)) != 0)
        return ZEL_CALL_NOW;
    zel_ReturnInt(c, com_Stop ? 1 : 0);
    return ZEL_CALL_DONE;
}

static int zel_GetFField(ZelCall& c)
{
    if (!zel_FieldId(c, 1))
        return ZEL_CALL_FAILED;
    std::string value;
    bool found;
    if (FIL_GetEntryField(zel_Text(c, 0), zel_Text(c, 1), &value, &found) != 0)
        return ZEL_CALL_NOW;
    if (!value.empty())
        zel_ReturnText(c, value.c_str());
    return ZEL_CALL_DONE;
}

static int zel_SetFField(ZelCall& c)
{
    if (!zel_FieldId(c, 1))
        return ZEL_CALL_FAILED;
    return FIL_SetEntryField(zel_Text(c, 0), zel_Text(c, 1), zel_Text(c, 2)) != 0
               ? ZEL_CALL_NOW : ZEL_CALL_DONE;
}

static int zel_FKill(ZelCall& c)
{
    return FIL_KillEntry(zel_Text(c, 0), nullptr) != 0 ? ZEL_CALL_NOW : ZEL_CALL_DONE;
}

static int zel_FMove(ZelCall& c)
{
    return FIL_MoveEntry(zel_Text(c, 0), zel_Text(c, 1)) != 0 ? ZEL_CALL_NOW : ZEL_CALL_DONE;
}

static int zel_FDelete(ZelCall& c)
{
    zel_ReturnInt(c, unlink(zel_Text(c, 0)) == 0 ? 0 : errno);
    return ZEL_CALL_DONE;
}

/* rename() would quietly replace an existing file; the old system refused, and a script
 * relies on that to keep an upload from overwriting another file. */
static int zel_FRename(ZelCall& c)
{
    const char* from = zel_Text(c, 0);
    const char* to = zel_Text(c, 1);
    int rc = 0;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
        rc = errno;
        /* A file system without the no-replace form: look first, then rename. */
        struct stat st;
        if (rc == EINVAL || rc == ENOSYS)
            rc = lstat(to, &st) == 0 ? EEXIST : rename(from, to) == 0 ? 0 : errno;
    }
    zel_ReturnInt(c, rc);
    return ZEL_CALL_DONE;
}

/* The name found is handed back; none found hands back nothing (errno tells why). */
static int zel_FFound(ZelCall& c, const std::string& name)
{
    if (!name.empty())
        zel_ReturnText(c, name.c_str());
    return ZEL_CALL_DONE;
}

static int zel_FFindFirst(ZelCall& c)
{
    std::string name;
    com_Errno = OS_FindFile(zel_Text(c, 0), zel_Count(c) >= 2 ? zel_Text(c, 1) : nullptr, &name);
    return zel_FFound(c, name);
}

static int zel_FFindNext(ZelCall& c)
{
    std::string name;
    com_Errno = OS_FindFile(nullptr, nullptr, &name);
    return zel_FFound(c, name);
}

/* Accepted and ignored. */
static int zel_FileFlag(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

/* ==== Registry rows ==== */

static const ZelRow zel_FilesTable[] = {
    {"gotofarea", 59, 'I', "SS", ZEL_SAFE_NONE, zel_GotoFArea},
    {"filelist", 60, 'I', "sss", ZEL_SAFE_NONE, zel_FileList},
    {"typefile", 61, 'I', "S", ZEL_SAFE_NONE, zel_TypeFile},
    {"fileinfo", 62, 'I', "SS", ZEL_SAFE_NONE, zel_FileInfo},
    {"fileflag", 63, 'S', "S", ZEL_SAFE_NONE, zel_FileFlag},
    {"dszfield", 64, 'S', "SIS", ZEL_SAFE_NONE, zel_DszField},
    {"splitpath", 65, 'S', "SS", ZEL_SAFE_WORKS, zel_SplitPath},
    {"clrftags", 66, 'I', "", ZEL_SAFE_WORKS, zel_ClrFTags},
    {"getftag", 67, 'S', "I", ZEL_SAFE_WORKS, zel_GetFTag},
    {"newfiles", 68, 'I', "I", ZEL_SAFE_NONE, zel_NewFiles},
    {"getffield", 69, 'S', "SS", ZEL_SAFE_NONE, zel_GetFField},
    {"setffield", 70, 'S', "SSS", ZEL_SAFE_NONE, zel_SetFField},
    {"fkill", 71, 'I', "Si", ZEL_SAFE_NONE, zel_FKill},
    {"fmove", 72, 'I', "SS", ZEL_SAFE_NONE, zel_FMove},
    {"fdelete", 73, 'I', "S", ZEL_SAFE_NONE, zel_FDelete},
    {"frename", 74, 'I', "SS", ZEL_SAFE_NONE, zel_FRename},
    {"ffindfirst", 75, 'S', "Ss", ZEL_SAFE_NONE, zel_FFindFirst},
    {"ffindnext", 76, 'S', "", ZEL_SAFE_NONE, zel_FFindNext},
};

const ZelRows zel_FilesRows = zel_Rows(zel_FilesTable);
