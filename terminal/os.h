/* Clock, console keys, file status and directory search.
 *
 * The few operating-system services the host needs beyond files and the serial port:
 * pausing, the local console's keyboard, the millisecond counter, a file's size and
 * last-write date, and the directory search behind ffindfirst and ffindnext. */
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

/* Pauses the given milliseconds (nothing for 0 or less). 0. */
int OS_Sleep(int ms);

/* Tests put their own pause in place of the real one (nullptr restores it), to see what a
 * caller asked for without waiting for it. */
void OS_SetSleeper(void (*sleeper)(int ms));

/* Non-zero when a console key is waiting. */
int OS_KeyHit();

/* The next console key (0..255), or -1 when none is waiting. Extended keys arrive as two
 * keys, 0xE0 and the scan code. */
int OS_GetKey();

/* 0 with the millisecond counter modulo 1000 (0..999) in *value. */
int OS_Milliseconds(int* value);

/* Fills the record from the file's status: date of the last write, the time in seconds, the
 * size, and the fixed time of day 23:59:59. A file that cannot be queried sets only the
 * missing flag. 0 in both cases. */
int OS_FileStatus(const char* path, FileStatus* status);

/* With a pattern: starts a new search; the attribute letters (A D H R S must be archived, a
 * directory, hidden, read-only, system; d h s may be a directory, hidden, system) are added
 * to the search attributes for the rest of the run. Without a pattern: the next entry of the
 * last search. The name found, or "" at the end or on failure; com_Errno becomes the
 * system's return code (0 when found). 0. */
int OS_FindFile(const char* pattern, const char* letters, std::string* name);

/* The search attribute word (starts at 0x0021; only grows). */
unsigned OS_FindAttr();
