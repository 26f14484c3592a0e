/* File-area built-ins: file lists, listings, tags, entry fields and file operations.
 *
 * Registered already; their work comes with the file-area module (files/). Until then each
 * handler below does nothing and hands back nothing. */
#include "host/zelmain.h"

static int zel_GotoFArea(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_FileList(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_TypeFile(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_FileInfo(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_FileFlag(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_DszField(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_SplitPath(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_ClrFTags(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_GetFTag(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_NewFiles(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_GetFField(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_SetFField(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_FKill(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_FMove(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_FDelete(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_FRename(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_FFindFirst(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_FFindNext(ZelCall& c)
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
