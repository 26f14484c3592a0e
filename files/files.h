/* File areas: the file lists a script names, the listings and new-files scans shown to the
 * caller, the numbered tags of shown files, entry fields and the operations that change lists.
 *
 * A file area is a list (a text file, one line per file) and the folder holding its files;
 * gotofarea selects the current one and every operation below works on it. A list line whose
 * first character is white space is a text line; any other line is an entry:
 *   NAME,ID:value,ID:value,...,TX:description to the end of the line
 * Ids are two characters, case-sensitive; a value ends at the next comma, except TX, which
 * runs to the line end and hides everything after it.
 *
 * Results: 0, or -1 after an error line (source "files"): a malformed entry line, out of
 * memory. A list that cannot be opened or rewritten gives 0 with nothing done, the host error
 * value (com_Errno) -2 and a "Can't open" / "Can't create" message on standard error. A list
 * is only ever replaced whole (see FIL_SetEntryField), never left half written. */
#pragma once

#include <ctime>
#include <string>

/* Limits a script can see. */
constexpr int FIL_PATH_MAX = 511;  /* characters kept of a list path or area folder */
constexpr int FIL_TAG_COUNT = 99;  /* tags run 1..99, then 1 again */
constexpr int FIL_WORD_MAX = 9;    /* characters of a day word or month name */
constexpr int FIL_DAY_WORDS = 3;
constexpr int FIL_MONTHS = 12;

/* ==== Area ==== */

/* Selects the current area: its list and the folder of its files (a trailing '/' is dropped;
 * "" is the current folder). Nothing is opened or checked. Longer texts are cut at
 * FIL_PATH_MAX characters. */
void FIL_GotoArea(const char* list, const char* dir);

/* ==== Listings ==== */

/* Shows one list line (with its line end): a text line as it is, an entry as a line with its
 * tag, size, date and description (or as "missing"); an entry without TX only gets a note on
 * standard error. 0, or -1 after a parse error or failed output. */
int FIL_ShowEntry(const char* line);

/* Every line of the current list, until the caller stops it. 0 or -1. */
int FIL_ListAll();

/* The entries whose field (first two characters of `field`) contains text, without regard to
 * case; for TX the file name is searched too. 0 or -1. */
int FIL_ListMatching(const char* field, const char* text);

/* The entries dated at or after `since` (DA, else the file's own date). An entry with neither
 * (no readable DA and no file) has no known date and is not shown. 0 or -1. */
int FIL_NewFiles(time_t since);

/* Types a text file to the caller page by page. 0 with *result 0; 0 with *result the system
 * error number (com_Errno -2) when the file cannot be opened; -1 when output failed. */
int FIL_TypeFile(const char* path, int* result);

/* ==== Words of the listings ==== */

/* Sets day word i (0 today, 1 yesterday, 2 the day before) or month name i (0 January); an
 * empty word switches it off. Words are cut at FIL_WORD_MAX characters. */
void FIL_SetDayWord(int i, const char* word);
void FIL_SetMonthName(int i, const char* word);

/* ==== Tags ==== */

/* The path shown under tag n (1..99); "" for any other n or an unused slot. */
std::string FIL_GetTag(int n);

/* Forgets every tag; the next file shown gets tag 1. */
void FIL_ClearTags();

/* ==== Entries ==== */

/* True when a field id text names a field: at least two characters (only two are used), neither
 * a blank, a comma, a colon nor a control byte. */
bool FIL_IsFieldId(const char* field);

/* The field of the first entry named `name` (compared without regard to case) into *value
 * ("" when the field or the entry is absent); FN gives the file name. *found tells whether
 * the entry exists. 0 or -1. */
int FIL_GetEntryField(const char* name, const char* field, std::string* value, bool* found);

/* Sets the field in every entry named `name`: replaced in place when the entry has it, else
 * put directly after the name (a new TX, which hides what follows it, goes last). Line ends
 * in the value are written as blanks. Nothing happens when there is no such entry. 0 or -1. */
int FIL_SetEntryField(const char* name, const char* field, const char* value);

/* Removes every entry named `name`; the last one removed goes to *removed (may be null).
 * 0 or -1. */
int FIL_KillEntry(const char* name, std::string* removed);

/* Moves every entry named `name`, in list order, to the top of the list at dest. The
 * destination is written first and the entries leave the current list only after that, so
 * a failure at any point never loses one (at worst it stands in both lists). 0 or -1. */
int FIL_MoveEntry(const char* name, const char* dest);

/* Puts text in front of the file's contents (creating the file with the text alone when it
 * does not exist). 0 or -1. */
int FIL_PrependText(const char* path, const char* text);

/* ==== Transfer log ==== */

/* Part names of FIL_DszField, in index order. */
enum {
    FIL_DSZ_PROTOCOL, FIL_DSZ_FSIZE, FIL_DSZ_DTE, FIL_DSZ_CPS, FIL_DSZ_ERRORS,
    FIL_DSZ_STOPS, FIL_DSZ_PSIZE, FIL_DSZ_FILE, FIL_DSZ_SERIAL, FIL_DSZ_COUNT,
};

/* The word of a transfer log line (line from 1) at the part's position into *word ("" when
 * the line or word is missing). A log that cannot be opened sets com_Errno -2. 0. */
int FIL_DszField(const char* path, int line, int part, std::string* word);
