/* File status and directory search in the old system's terms.
 *
 * The host asks for a file's size and last-write time as a packed DOS date and time, and
 * searches folders with attribute words (low byte: attributes an entry may have beyond a
 * plain file; high byte: attributes it must have). On POSIX: stat gives size and time
 * (local time, two-second resolution); directories, hidden files (name starts with ".") and
 * read-only files (no write permission) carry those attributes, every regular file counts
 * as archived and nothing is a system file. There is one search at a time, as the old
 * system's shared search handle gave it. */
#pragma once

#include <cstdint>
#include <string>

constexpr int PLT_RC_FILE_NOT_FOUND = 2;
constexpr int PLT_RC_PATH_NOT_FOUND = 3;
constexpr int PLT_RC_NO_MORE_FILES = 18;

enum : unsigned {
    PLT_ATTR_READONLY = 0x01,
    PLT_ATTR_HIDDEN = 0x02,
    PLT_ATTR_SYSTEM = 0x04,
    PLT_ATTR_DIRECTORY = 0x10,
    PLT_ATTR_ARCHIVED = 0x20,
};

struct PltFileInfo {
    uint16_t dateLastWrite; /* day bits 0-4, month 5-8, year - 1980 bits 9-15 */
    uint16_t timeLastWrite; /* two-second units bits 0-4, minute 5-10, hour 11-15 */
    uint32_t size;          /* bytes, at most 0xFFFFFFFF */
    unsigned attributes;    /* PLT_ATTR_* */
};

/* Status of a path (file or folder). 0, PLT_RC_FILE_NOT_FOUND, PLT_RC_PATH_NOT_FOUND or
 * another errno value. Times before 1980 or after 2107 are held at those ends. */
int PLT_QueryPathInfo(const char* path, PltFileInfo* info);

struct PltFindEntry {
    PltFileInfo info;
    std::string name; /* without the folder */
};

/* Starts a new search (ending the previous one): the entries of the pattern's folder whose
 * names match its last part ("*" and "?", without regard to case; a trailing ".*" also
 * matches names without a dot) and whose attributes the word allows, in name order.
 * 0 with the first entry, PLT_RC_NO_MORE_FILES when none matches, PLT_RC_PATH_NOT_FOUND
 * when the folder cannot be read. */
int PLT_FindFirst(const char* pattern, unsigned attr, PltFindEntry* entry);

/* The next entry of the search: 0, PLT_RC_NO_MORE_FILES after the last one, or
 * 6 (invalid handle) when no search was started. */
int PLT_FindNext(PltFindEntry* entry);
