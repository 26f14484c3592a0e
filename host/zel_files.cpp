/* File-area built-ins: file lists, listings, tags, entry fields and file operations.
 *
 * Registered and dispatched already; their work comes with the file-area module.
 * Until then each of these calls does nothing and hands back nothing:
 *   gotofarea filelist typefile fileinfo fileflag dszfield splitpath clrftags getftag
 *   newfiles getffield setffield fkill fmove fdelete frename ffindfirst ffindnext */
#include "host/zelmain.h"

int zel_FilesCall(ZelCall& c)
{
    return ZEL_CALL_DONE;
}
