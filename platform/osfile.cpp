/* File status and folder search of the os module (see osfile.h). */
#include "platform/osfile.h"

#include "platform/fileinfo.h"

/* ==== File status ==== */

int OS_FileStatus(const char* path, FileStatus* status)
{
    PltFileInfo info;
    if (PLT_QueryPathInfo(path, &info) != 0) {
        status->flags |= OS_FS_MISSING;
        return 0;
    }
    // Clears this one bit and leaves the others as the caller had them, so flags must be
    // initialised before the call.
    status->flags &= (uint8_t)~OS_FS_MISSING;
    status->size = info.size;
    struct tm tm = {};
    // The packed year counts from 1980 and tm_year from 1900, hence the 80; tm_mon starts at 0. A
    // date word of 0x5A21 gives 45 + 80 = 125, month 1 - 1 = 0 and day 1: 1 January 2025.
    tm.tm_year = ((info.dateLastWrite >> 9) & 0x7F) + 80;
    tm.tm_mon = ((info.dateLastWrite >> 5) & 0x0F) - 1;
    tm.tm_mday = info.dateLastWrite & 0x1F;
    tm.tm_hour = (info.timeLastWrite >> 11) & 0x1F;
    tm.tm_min = (info.timeLastWrite >> 5) & 0x3F;
    tm.tm_sec = (info.timeLastWrite & 0x1F) * 2;
    // The packed time is local, so mktime works out whether summer time applied on that date.
    tm.tm_isdst = -1;
    status->year = (uint8_t)tm.tm_year;
    status->month = (uint8_t)(tm.tm_mon + 1);
    status->day = (uint8_t)tm.tm_mday;
    status->time = mktime(&tm);
    /* Only the date counts for the callers (new-file scans compare days); the true time of
     * day is kept in `time`. */
    status->hour = 23;
    status->minute = 59;
    status->second = 59;
    return 0;
}

/* ==== Folder search ==== */

static unsigned os_FindAttr = 0x0021;

struct OsAttrLetter {
    char letter;
    unsigned bits;
};

// A capital sets its attribute in both bytes, so an entry must have it; a small letter sets the
// low byte alone, which merely admits such entries.
static const OsAttrLetter os_AttrLetters[] = {
    {'A', 0x2020}, {'D', 0x1010}, {'H', 0x0202}, {'R', 0x0101}, {'S', 0x0404},
    {'d', 0x0010}, {'h', 0x0002}, {'s', 0x0004},
};

unsigned OS_FindAttr()
{
    return os_FindAttr;
}

int OS_FindFile(const char* pattern, const char* letters, std::string* name)
{
    PltFindEntry entry;
    int rc;
    if (pattern != nullptr) {
        for (const char* l = letters ? letters : ""; *l; l++)
            for (const OsAttrLetter& a : os_AttrLetters)
                if (a.letter == *l)
                    os_FindAttr |= a.bits;
        rc = PLT_FindFirst(pattern, os_FindAttr, &entry);
    } else {
        rc = PLT_FindNext(&entry);
    }
    if (rc == 0)
        *name = entry.name;
    else
        name->clear();
    return rc;
}
