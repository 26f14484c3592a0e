/* The file services of the os module: a file's status in the record the host's callers read,
 * and the folder search behind ffindfirst and ffindnext with its search attributes.
 *
 * They keep the os module's OS_ names; its clock and console-key half is terminal/os, which
 * needs the serial driver. These two need only fileinfo (the old system's status and search
 * on POSIX), so they sit in the platform layer and every floor above may use them. */
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

/* Status of a file as OS_FileStatus fills it. */
struct FileStatus {
    uint8_t year;   /* of the last write, - 1900 */
    uint8_t month;  /* 1..12 */
    uint8_t day;    /* 1..31 */
    uint8_t hour, minute, second; /* always 23:59:59 after a successful query */
    time_t time;    /* the last write in seconds (local time, two-second resolution) */
    uint32_t size;  /* bytes */
    uint8_t flags;  /* OS_FS_MISSING */
};

constexpr uint8_t OS_FS_MISSING = 0x01; /* the file could not be queried */

/* Fills the record from the file's status: date of the last write, the time in seconds, the
 * size, and the fixed time of day 23:59:59. A file that cannot be queried sets only the
 * missing flag. 0 in both cases. */
int OS_FileStatus(const char* path, FileStatus* status);

/* With a pattern: starts a new search; the attribute letters (A D H R S must be archived, a
 * directory, hidden, read-only, system; d h s may be a directory, hidden, system) are added
 * to the search attributes for the rest of the run. Without a pattern: the next entry of the
 * last search. *name is the name found, or "" at the end or on failure. Returns the system's
 * return code of the search (0 when found), which the host gives scripts as errno. */
int OS_FindFile(const char* pattern, const char* letters, std::string* name);

/* The search attribute word (starts at 0x0021; only grows). */
unsigned OS_FindAttr();
