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

static const StrKeyword bi_FileListParts[] = {"string", "date", ""};
static const StrKeyword bi_FileInfoParts[] = {"size", "year", "month", "day", "hour",
                                              "min", "sec", "time", ""};
static const StrKeyword bi_SplitPathParts[] = {"path", "file", ""};
static const StrKeyword bi_DszParts[] = {"protocol", "fsize", "dte", "cps", "errors",
                                         "stops", "psize", "file", "serial", ""};

/* A field id names a field by two characters; a shorter one, or one with a blank, a comma,
 * a colon or a control byte in them, names none. */
static bool bi_FieldId(const BiCall& c, int i)
{
    if (FIL_IsFieldId(bi_Text(c, i)))
        return true;
    ERROR_LINE(0, "Bad field id '%s'!", bi_Text(c, i));
    return false;
}

static int bi_GotoFArea(BiCall& c)
{
    FIL_GotoArea(bi_Text(c, 0), bi_Text(c, 1));
    return BI_CALL_DONE;
}

/* Without arguments the whole list; with them a search. Part, field and text come together:
 * one or two of them is a call the host cannot carry out. */
static int bi_FileList(BiCall& c)
{
    if (bi_Count(c) == 0) {
        bi_ReturnInt(c, FIL_ListAll());
        return BI_CALL_DONE;
    }
    if (STR_Keyword(bi_Text(c, 0), bi_FileListParts) < 0)
        return ERROR_LINE(0, "Unknown filelist() part id: %s", bi_Text(c, 0));
    if (bi_Count(c) < 3)
        return ERROR_LINE(bi_Count(c), "filelist() needs a part, a field id and a text");
    if (!bi_FieldId(c, 1))
        return BI_CALL_FAILED;
    FIL_ListMatching(bi_Text(c, 1), bi_Text(c, 2));
    bi_ReturnInt(c, com_Stop ? 1 : 0);
    return BI_CALL_DONE;
}

static int bi_TypeFile(BiCall& c)
{
    int result = 0;
    FIL_TypeFile(bi_Text(c, 0), &result);
    bi_ReturnInt(c, result);
    return BI_CALL_DONE;
}

static int bi_FileInfo(BiCall& c)
{
    int part = STR_Keyword(bi_Text(c, 1), bi_FileInfoParts);
    FileStatus st = {};
    if (part >= 0)
        OS_FileStatus(bi_Text(c, 0), &st);
    if (part < 0 || (st.flags & OS_FS_MISSING)) {
        bi_ReturnInt(c, -1);
        return BI_CALL_DONE;
    }
    const int32_t values[] = {(int32_t)st.size, st.year, st.month, st.day, st.hour,
                              st.minute, st.second, (int32_t)st.time};
    bi_ReturnInt(c, values[part]);
    return BI_CALL_DONE;
}

static int bi_DszField(BiCall& c)
{
    int part = STR_Keyword(bi_Text(c, 2), bi_DszParts);
    if (part < 0)
        return BI_CALL_DONE;
    std::string word;
    FIL_DszField(bi_Text(c, 0), bi_Int(c, 1), part, &word);
    bi_ReturnText(c, word.c_str());
    return BI_CALL_DONE;
}

/* Paths here separate folders with '/', paths from old scripts with '\\': either splits. */
static int bi_SplitPath(BiCall& c)
{
    const char* path = bi_Text(c, 0);
    const char* sep = strrchr(path, '\\');
    const char* slash = strrchr(path, '/');
    if (!sep || (slash && slash > sep))
        sep = slash;
    if (!sep)
        return BI_CALL_DONE;
    int part = STR_Keyword(bi_Text(c, 1), bi_SplitPathParts);
    if (part < 0)
        return ERROR_LINE(0, "Unknown splitpath() part id: %s", bi_Text(c, 1));
    if (part == 0)
        bi_ReturnBytes(c, path, (size_t)(sep - path));
    else
        bi_ReturnText(c, sep + 1);
    return BI_CALL_DONE;
}

static int bi_ClrFTags(BiCall& c)
{
    FIL_ClearTags();
    return BI_CALL_DONE;
}

static int bi_GetFTag(BiCall& c)
{
    bi_ReturnText(c, FIL_GetTag(bi_Int(c, 0)).c_str());
    return BI_CALL_DONE;
}

static int bi_NewFiles(BiCall& c)
{
    if (FIL_NewFiles((time_t)bi_Int(c, 0)) != 0)
        return BI_CALL_NOW;
    bi_ReturnInt(c, com_Stop ? 1 : 0);
    return BI_CALL_DONE;
}

static int bi_GetFField(BiCall& c)
{
    if (!bi_FieldId(c, 1))
        return BI_CALL_FAILED;
    std::string value;
    bool found;
    if (FIL_GetEntryField(bi_Text(c, 0), bi_Text(c, 1), &value, &found) != 0)
        return BI_CALL_NOW;
    if (!value.empty())
        bi_ReturnText(c, value.c_str());
    return BI_CALL_DONE;
}

static int bi_SetFField(BiCall& c)
{
    if (!bi_FieldId(c, 1))
        return BI_CALL_FAILED;
    return FIL_SetEntryField(bi_Text(c, 0), bi_Text(c, 1), bi_Text(c, 2)) != 0
               ? BI_CALL_NOW : BI_CALL_DONE;
}

static int bi_FKill(BiCall& c)
{
    return FIL_KillEntry(bi_Text(c, 0), nullptr) != 0 ? BI_CALL_NOW : BI_CALL_DONE;
}

static int bi_FMove(BiCall& c)
{
    return FIL_MoveEntry(bi_Text(c, 0), bi_Text(c, 1)) != 0 ? BI_CALL_NOW : BI_CALL_DONE;
}

static int bi_FDelete(BiCall& c)
{
    bi_ReturnInt(c, unlink(bi_Text(c, 0)) == 0 ? 0 : errno);
    return BI_CALL_DONE;
}

/* rename() would quietly replace an existing file; the old system refused, and a script
 * relies on that to keep an upload from overwriting another file. */
static int bi_FRename(BiCall& c)
{
    const char* from = bi_Text(c, 0);
    const char* to = bi_Text(c, 1);
    int rc = 0;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
        rc = errno;
        /* A file system without the no-replace form: look first, then rename. */
        struct stat st;
        if (rc == EINVAL || rc == ENOSYS)
            rc = lstat(to, &st) == 0 ? EEXIST : rename(from, to) == 0 ? 0 : errno;
    }
    bi_ReturnInt(c, rc);
    return BI_CALL_DONE;
}

/* The name found is handed back; none found hands back nothing (errno tells why). */
static int bi_FFound(BiCall& c, const std::string& name)
{
    if (!name.empty())
        bi_ReturnText(c, name.c_str());
    return BI_CALL_DONE;
}

static int bi_FFindFirst(BiCall& c)
{
    std::string name;
    com_Errno = OS_FindFile(bi_Text(c, 0), bi_Count(c) >= 2 ? bi_Text(c, 1) : nullptr, &name);
    return bi_FFound(c, name);
}

static int bi_FFindNext(BiCall& c)
{
    std::string name;
    com_Errno = OS_FindFile(nullptr, nullptr, &name);
    return bi_FFound(c, name);
}

/* Accepted and ignored. */
static int bi_FileFlag(BiCall& c)
{
    return BI_CALL_DONE;
}

/* ==== Registry rows ==== */

static const BiRow bi_FilesTable[] = {
    {"gotofarea", 59, 'I', "SS", BI_SAFE_NONE, bi_GotoFArea},
    {"filelist", 60, 'I', "sss", BI_SAFE_NONE, bi_FileList},
    {"typefile", 61, 'I', "S", BI_SAFE_NONE, bi_TypeFile},
    {"fileinfo", 62, 'I', "SS", BI_SAFE_NONE, bi_FileInfo},
    {"fileflag", 63, 'S', "S", BI_SAFE_NONE, bi_FileFlag},
    {"dszfield", 64, 'S', "SIS", BI_SAFE_NONE, bi_DszField},
    {"splitpath", 65, 'S', "SS", BI_SAFE_WORKS, bi_SplitPath},
    {"clrftags", 66, 'I', "", BI_SAFE_WORKS, bi_ClrFTags},
    {"getftag", 67, 'S', "I", BI_SAFE_WORKS, bi_GetFTag},
    {"newfiles", 68, 'I', "I", BI_SAFE_NONE, bi_NewFiles},
    {"getffield", 69, 'S', "SS", BI_SAFE_NONE, bi_GetFField},
    {"setffield", 70, 'S', "SSS", BI_SAFE_NONE, bi_SetFField},
    {"fkill", 71, 'I', "Si", BI_SAFE_NONE, bi_FKill},
    {"fmove", 72, 'I', "SS", BI_SAFE_NONE, bi_FMove},
    {"fdelete", 73, 'I', "S", BI_SAFE_NONE, bi_FDelete},
    {"frename", 74, 'I', "SS", BI_SAFE_NONE, bi_FRename},
    {"ffindfirst", 75, 'S', "Ss", BI_SAFE_NONE, bi_FFindFirst},
    {"ffindnext", 76, 'S', "", BI_SAFE_NONE, bi_FFindNext},
};

const BiRows bi_FilesRows = bi_Rows(bi_FilesTable);
