/* File areas (see files.h): the current area, list lines and their fields, listings and
 * new-files scans, tags, entry operations, prepending and the transfer log.
 *
 * Every operation reads the whole list into memory first and closes it; operations that
 * change a list build the new text from those lines and hand it to one rewrite (<list>.new,
 * then a rename), so a parse error, a full disk or a failed rename leaves the old list whole.
 * A move writes its destination before it takes the entries out of the source. */
#include "files/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/errline.h"
#include "platform/osfile.h"
#include "platform/rewrite.h"
#include "platform/textfile.h"
#include "terminal/comm.h"
#include "text/mystring.h"

static const char* const ERR_SRC = "files";

/* ==== State ==== */

static std::string fil_ListPath;
static std::string fil_FilesDir;
static int fil_LineNo = 0;

static std::string fil_Tags[FIL_TAG_COUNT + 1]; /* slot 0 unused */
static int fil_LastTag = 0;

static std::string fil_DayWords[FIL_DAY_WORDS] = {"Today", "Yestrday", ""};
static std::string fil_MonthNames[FIL_MONTHS] = {"Jan", "Febr", "March", "April", "May",
                                                 "June", "July", "Aug", "Sept", "Oct",
                                                 "Nov", "Dec"};

using FilLines = std::vector<std::string>;

static constexpr int fil_Id(char a, char b)
{
    return (unsigned char)a * 256 + (unsigned char)b;
}
static constexpr int FIL_ID_FN = fil_Id('F', 'N');
static constexpr int FIL_ID_TX = fil_Id('T', 'X');
static constexpr int FIL_ID_DA = fil_Id('D', 'A');

static int fil_FieldId(const char* field)
{
    return field[0] ? fil_Id(field[0], field[1]) : 0;
}

/* ==== Colours of the listings (none while the colour switch is off) ==== */

/* The colour names of the listing's parts, in the order of FilRole. */
enum FilRole { FIL_RED, FIL_NAME, FIL_SIZE, FIL_DATE, FIL_TEXT };

static const char* fil_Colour(FilRole role)
{
    static const char* const names[] = {"red", "yellow", "magenta", "green", "cyan"};
    return com_Colour ? COM_ColourSeq(names[role]) : "";
}

/* ==== Lists: reading and rewriting ==== */

static bool fil_IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static bool fil_IsTextLine(const std::string& line)
{
    return fil_IsSpace(line[0]);
}

static bool fil_SameName(const std::string& a, const char* b)
{
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (STR_ToUpper((unsigned char)a[i]) != STR_ToUpper((unsigned char)b[i]))
            return false;
    return true;
}

/* The entry name of a line (the text before its first comma), or nullopt for a text line or
 * a line without a comma. */
static std::optional<std::string> fil_EntryName(const std::string& line)
{
    if (line.empty() || fil_IsTextLine(line))
        return std::nullopt;
    size_t comma = line.find(',');
    if (comma == std::string::npos)
        return std::nullopt;
    return line.substr(0, comma);
}

/* The lines of a list, each with its line end. False after "Can't open" (com_Errno -2), or
 * after an error line when out of memory (*failed set). */
static bool fil_ReadList(const std::string& path, FilLines* lines, bool* failed = nullptr)
{
    if (failed)
        *failed = false;
    try {
        std::string text;
        if (!PLT_TReadFile(path.c_str(), &text)) {
            com_Errno = -2;
            fprintf(stderr, "Can't open '%s'. %s\n", path.c_str(), strerror(errno));
            return false;
        }
        lines->clear();
        lines->reserve(256);
        size_t start = 0;
        while (start < text.size()) {
            size_t lf = text.find('\n', start);
            size_t end = lf == std::string::npos ? text.size() : lf + 1;
            lines->emplace_back(text, start, end - start);
            start = end;
        }
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    ERROR_LINE(0, "Out of memory!");
    if (failed)
        *failed = true;
    return false;
}

/* Replaces the file at path with what write puts into it, through <path>.new and one rename
 * (platform/rewrite.h): the old file stays whole until the new one is complete on disk.
 * False after "Can't create" (com_Errno -2). */
static bool fil_Replace(const std::string& path, const std::function<bool(FILE*)>& write)
{
    if (PLT_RewriteFile(path.c_str(), false, write) == PLT_REWRITE_OK)
        return true;
    com_Errno = -2;
    fprintf(stderr, "Can't create '%s.new'. %s\n", path.c_str(), strerror(errno));
    return false;
}

static bool fil_PutLines(FILE* f, const FilLines& lines)
{
    for (const std::string& l : lines)
        if (!PLT_TWrite(f, l.data(), l.size()))
            return false;
    return true;
}

/* The list at path replaced by lines; false after a failed rewrite. */
static bool fil_WriteList(const std::string& path, const FilLines& lines)
{
    return fil_Replace(path, [&](FILE* f) { return fil_PutLines(f, lines); });
}

/* ==== Fields ==== */

/* One field of an entry line: line[start, end), up to the next comma or, for a TX field and
 * the last one, up to the line end. A field of fewer than two characters has no id (0). */
struct FilField {
    size_t start;
    size_t end;
    int id;
    bool last;
};

/* Calls visit(field) for the fields after the name's comma, in order, while it returns true.
 * Lookups and rewrites both walk a line with this, so they always mean the same field. */
template <typename Visit>
static void fil_EachField(const std::string& line, size_t comma, Visit visit)
{
    size_t body = line.size() - (!line.empty() && line.back() == '\n' ? 1 : 0);
    size_t cur = comma;
    while (cur != std::string::npos && cur < body) {
        FilField f = {cur + 1, body, 0, true};
        if (body - f.start >= 2)
            f.id = fil_Id(line[f.start], line[f.start + 1]);
        size_t next = f.id == FIL_ID_TX ? std::string::npos : line.find(',', f.start);
        if (next < body) {
            f.end = next;
            f.last = false;
        } else {
            next = std::string::npos;
        }
        if (f.end - f.start < 2)
            f.id = 0;
        if (!visit(f))
            return;
        cur = next;
    }
}

/* The value of field id in a list line. 0 with the value or without one (absent); -1 after
 * an error line for a line without a comma. The search stops at TX, so TX hides every field
 * behind it. The value starts after "ID:" and its leading white space; the last field of a
 * line keeps the line end, TX never does. */
static int fil_LineField(const std::string& line, int id, std::optional<std::string>* value)
{
    value->reset();
    size_t comma = line.find(',');
    if (comma == std::string::npos) {
        printf(">> '%s'\n", line.c_str());
        fflush(stdout);
        ERROR_LINE(fil_LineNo, "No comma after filename!");
        return -1;
    }
    if (id == FIL_ID_FN) {
        *value = line.substr(0, comma);
        return 0;
    }
    fil_EachField(line, comma, [&](const FilField& f) {
        if (f.id == id) {
            size_t end = f.last && id != FIL_ID_TX ? line.size() : f.end;
            size_t cur = std::min(f.start + 3, end);
            while (cur < end && fil_IsSpace(line[cur]))
                cur++;
            *value = line.substr(cur, end - cur);
            return false;
        }
        return f.id != FIL_ID_TX;
    });
    return 0;
}

/* The line with field id set to value: the name, the new field first when the line lacks it
 * (present false), then the old fields in order with the wanted one's value replaced, and
 * the line end as it was. A new TX goes last instead: it runs to the line end, so in front
 * it would turn the entry's other fields into description. */
static std::string fil_RebuildLine(const std::string& line, int id, bool present,
                                   const char* value)
{
    size_t comma = line.find(',');
    std::string field = std::string(",") + (char)(id >> 8) + (char)(id & 0xff) + ":" + value;
    std::string out = line.substr(0, comma);
    if (!present && id != FIL_ID_TX)
        out += field;
    size_t done = comma;
    fil_EachField(line, comma, [&](const FilField& f) {
        if (f.id == id)
            out += field;
        else
            out.append(line, f.start - 1, f.end - f.start + 1);
        done = f.end;
        return true;
    });
    if (!present && id == FIL_ID_TX)
        out += field;
    out.append(line, done, std::string::npos);
    return out;
}

/* The date an entry counts as: local midnight of its DA date when that reads as three
 * numbers. */
static bool fil_DaTime(const std::optional<std::string>& da, struct tm* tm, time_t* t)
{
    int y, m, d;
    if (!da || da->empty() || sscanf(da->c_str(), "%04d%02d%02d", &y, &m, &d) != 3)
        return false;
    *tm = {};
    tm->tm_year = y - 1900;
    tm->tm_mon = m - 1;
    tm->tm_mday = d;
    tm->tm_isdst = -1;
    *t = mktime(tm);
    /* mktime has normalised the fields; the listing shows what DA says. */
    tm->tm_year = y - 1900;
    tm->tm_mon = m - 1;
    tm->tm_mday = d;
    return true;
}

/* The area folder's names while a listing runs (FilListing), read at most once for all its
 * entries; listings that nest (a hook that lists again) share it. */
static StrFolder fil_Folder;
static int fil_ListingDepth = 0;

struct FilListing {
    FilListing()
    {
        if (fil_ListingDepth++ == 0)
            fil_Folder = StrFolder{};
    }
    ~FilListing()
    {
        if (--fil_ListingDepth == 0)
            fil_Folder = StrFolder{};
    }
};

/* The path of an entry's file: lists from systems without case in file names often name
 * them in capitals, so a name differing only in case counts as the file. During a listing
 * the folder is read once for all entries, not once for each that differs in case. */
static std::string fil_EntryPath(const std::string& name)
{
    if (fil_ListingDepth == 0)
        return STR_PathNoCase(fil_FilesDir.c_str(), name.c_str());
    if (fil_Folder.dir != fil_FilesDir) { /* a hook changed the area meanwhile */
        fil_Folder = StrFolder{};
        fil_Folder.dir = fil_FilesDir;
    }
    return STR_PathNoCaseIn(&fil_Folder, name.c_str());
}

/* ==== Area ==== */

void FIL_GotoArea(const char* list, const char* dir)
{
    fil_ListPath.assign(list, strnlen(list, FIL_PATH_MAX));
    fil_FilesDir.assign(dir, strnlen(dir, FIL_PATH_MAX));
    while (fil_FilesDir.size() > 1 && fil_FilesDir.back() == '/')
        fil_FilesDir.pop_back();
    /* "" + "/" + name would name a file in the root folder. */
    if (fil_FilesDir.empty())
        fil_FilesDir = ".";
}

/* ==== Showing an entry ==== */

static int fil_NumDigits(uint32_t n)
{
    int d = 1;
    while (n >= 10) {
        n /= 10;
        d++;
    }
    return d;
}

/* The date column: yy-mm-dd, or in the current year the day and month name, or a day word
 * for the last days up to tonight. */
static std::string fil_DateColumn(const struct tm& date, time_t t)
{
    std::string col = STR_Format("%02d-%02d-%02d", date.tm_year, date.tm_mon + 1, date.tm_mday);
    time_t now = time(nullptr);
    struct tm today;
    localtime_r(&now, &today);
    if (date.tm_year != today.tm_year)
        return col;
    const std::string& month = fil_MonthNames[date.tm_mon >= 0 && date.tm_mon < 12 ? date.tm_mon : 0];
    if (!month.empty())
        col = STR_Format("%2d %-5.5s", date.tm_mday, month.c_str());
    today.tm_hour = 23;
    today.tm_min = 59;
    today.tm_sec = 59;
    today.tm_isdst = -1;
    double d = difftime(mktime(&today), t);
    if (d >= 0) {
        for (int i = 0; i < FIL_DAY_WORDS; i++) {
            if (d < 86400.0 * (i + 1) && !fil_DayWords[i].empty()) {
                col = STR_Format("%-8s", fil_DayWords[i].c_str());
                break;
            }
        }
    }
    return col;
}

static int fil_PrintEntryLine(const std::string& text)
{
    com_WrapIndent = 37;
    int rc = COM_PrintWrapped(text.c_str());
    com_WrapIndent = 0;
    return rc;
}

static int fil_ShowEntry(const std::string& line)
{
    if (line.empty())
        return 0;
    if (fil_IsTextLine(line))
        return COM_Print((fil_Colour(FIL_TEXT) + line).c_str());
    size_t comma = line.find(',');
    if (comma == std::string::npos) {
        printf("?^%s'\n", line.c_str());
        fflush(stdout);
        ERROR_LINE(fil_LineNo, "No comma after filename!");
        return -1;
    }
    std::optional<std::string> da, tx;
    if (fil_LineField(line, FIL_ID_DA, &da) != 0 || fil_LineField(line, FIL_ID_TX, &tx) != 0)
        return -1;
    if (!tx) {
        fprintf(stderr, "No TX: field for '%s'\n", line.c_str());
        return 0;
    }
    std::string name = line.substr(0, comma);
    std::string shown = name;
    STR_NameCase(shown.data());
    std::string path = fil_EntryPath(name);
    FileStatus st = {};
    OS_FileStatus(path.c_str(), &st);
    if (st.flags & OS_FS_MISSING)
        return fil_PrintEntryLine(STR_Format("   %s%-16s%s  missing         %s%s\n",
                                             fil_Colour(FIL_NAME), shown.c_str(),
                                             fil_Colour(FIL_RED), fil_Colour(FIL_TEXT),
                                             tx->c_str()));

    fil_LastTag = fil_LastTag % FIL_TAG_COUNT + 1;
    fil_Tags[fil_LastTag] = path;

    std::string size;
    int len = (int)shown.size();
    if (len <= 16) {
        size = STR_Format("%s%-16s%s%8u", fil_Colour(FIL_NAME), shown.c_str(),
                          fil_Colour(FIL_SIZE), (unsigned)st.size);
    } else {
        int w = len + fil_NumDigits(st.size) + 1;
        int width = w > 24 ? 0 : 23 - len;
        size = STR_Format("%s%-16s %s%*u", fil_Colour(FIL_NAME), shown.c_str(),
                          fil_Colour(FIL_SIZE), width, (unsigned)st.size);
    }

    struct tm date = {};
    time_t t = st.time;
    if (!fil_DaTime(da, &date, &t)) {
        date.tm_year = st.year;
        date.tm_mon = st.month - 1;
        date.tm_mday = st.day;
    }
    return fil_PrintEntryLine(STR_Format("%s%2d %s %s%s %s%s\n", fil_Colour(FIL_RED),
                                         fil_LastTag, size.c_str(), fil_Colour(FIL_DATE),
                                         fil_DateColumn(date, t).c_str(),
                                         fil_Colour(FIL_TEXT), tx->c_str()));
}

int FIL_ShowEntry(const char* line)
{
    return fil_ShowEntry(line);
}

/* ==== Listings ==== */

/* Sets the stop flag when the caller has pressed a key; true when the listing must stop. */
static bool fil_Stopped()
{
    COM_CheckStop();
    return com_Stop;
}

/* Reads the area's list for a listing and starts its count; false (with *rc the listing's
 * result: -1 after a failure, 0 when there is no list) when there is nothing to show. */
static bool fil_BeginListing(FilLines* lines, int* rc)
{
    bool failed;
    if (!fil_ReadList(fil_ListPath, lines, &failed)) {
        *rc = failed ? -1 : 0;
        return false;
    }
    /* A stop left over from earlier output is not the caller stopping this listing. */
    com_Stop = false;
    fil_LineNo = 0;
    return true;
}

int FIL_ListAll()
{
    FilListing listing;
    FilLines lines;
    int rc;
    if (!fil_BeginListing(&lines, &rc))
        return rc;
    for (const std::string& line : lines) {
        fil_LineNo++;
        if (fil_ShowEntry(line) != 0)
            return -1;
        if (fil_Stopped())
            break;
    }
    return 0;
}

/* Searches and scans: shows the entry lines that pick chooses (1; 0 passes over, -1 ends the
 * scan with -1), two line ends before the first and one after the last unless the caller
 * stopped it. checkAll: the key check runs after every entry line, not only after one shown. */
static int fil_ShowPicked(bool checkAll, const std::function<int(const std::string&)>& pick)
{
    FilListing listing;
    FilLines lines;
    int rc;
    if (!fil_BeginListing(&lines, &rc))
        return rc;
    bool shown = false;
    for (const std::string& line : lines) {
        fil_LineNo++;
        if (line.empty() || fil_IsTextLine(line))
            continue;
        int picked = pick(line);
        if (picked < 0)
            return -1;
        if (picked) {
            if (!shown && COM_Print("\n\n") != 0)
                return -1;
            shown = true;
            if (fil_ShowEntry(line) != 0)
                return -1;
        }
        if ((picked || checkAll) && fil_Stopped())
            break;
    }
    if (shown && !com_Stop && COM_Print("\n") != 0)
        return -1;
    return 0;
}

int FIL_ListMatching(const char* field, const char* text)
{
    int id = fil_FieldId(field);
    return fil_ShowPicked(true, [&](const std::string& line) {
        std::optional<std::string> value;
        if (fil_LineField(line, id, &value) != 0)
            return -1;
        if (!value)
            return 0;
        if (STR_FindNoCase(value->c_str(), text))
            return 1;
        /* A description search finds the file name as well. */
        if (id == FIL_ID_TX && fil_LineField(line, FIL_ID_FN, &value) == 0 &&
            STR_FindNoCase(value->c_str(), text))
            return 1;
        return 0;
    });
}

int FIL_NewFiles(time_t since)
{
    return fil_ShowPicked(false, [&](const std::string& line) {
        std::optional<std::string> name = fil_EntryName(line);
        if (!name)
            return 0;
        std::optional<std::string> da;
        if (fil_LineField(line, FIL_ID_DA, &da) != 0)
            return -1;
        struct tm date;
        time_t t;
        if (!fil_DaTime(da, &date, &t)) {
            FileStatus st = {};
            OS_FileStatus(fil_EntryPath(*name).c_str(), &st);
            if (st.flags & OS_FS_MISSING)
                return 0; /* no date known: never counts as new */
            t = st.time;
        }
        return t >= since ? 1 : 0;
    });
}

int FIL_TypeFile(const char* path, int* result)
{
    *result = 0;
    FILE* f = STR_OpenRead(path);
    if (!f) {
        *result = errno;
        com_Errno = -2;
        return 0;
    }
    com_Stop = false;
    std::vector<char> buffer(1024);
    int rc = 0;
    for (;;) {
        bool delivered = false;
        if (STR_ReadLine(f, buffer, &delivered) != 0) {
            rc = -1;
            break;
        }
        if (!delivered)
            break;
        if (COM_PrintStored(buffer.data(), com_TextCharset) != 0) {
            rc = -1;
            break;
        }
        if (fil_Stopped())
            break;
    }
    fclose(f);
    return rc;
}

/* ==== Words ==== */

void FIL_SetDayWord(int i, const char* word)
{
    if (i >= 0 && i < FIL_DAY_WORDS)
        fil_DayWords[i].assign(word, strnlen(word, FIL_WORD_MAX));
}

void FIL_SetMonthName(int i, const char* word)
{
    if (i >= 0 && i < FIL_MONTHS)
        fil_MonthNames[i].assign(word, strnlen(word, FIL_WORD_MAX));
}

/* ==== Tags ==== */

std::string FIL_GetTag(int n)
{
    return n >= 1 && n <= FIL_TAG_COUNT ? fil_Tags[n] : std::string();
}

void FIL_ClearTags()
{
    fil_LastTag = 0;
    for (std::string& t : fil_Tags)
        t.clear();
}

/* ==== Entries ==== */

bool FIL_IsFieldId(const char* field)
{
    /* Both characters go into the entry line before the colon: a blank, a comma, a colon or
     * a line end there would split the entry or name another field. */
    for (int i = 0; i < 2; i++) {
        unsigned char ch = (unsigned char)field[i];
        if (ch <= ' ' || ch == 0x7f || ch == ',' || ch == ':')
            return false;
    }
    return true;
}

int FIL_GetEntryField(const char* name, const char* field, std::string* value, bool* found)
{
    value->clear();
    *found = false;
    FilLines lines;
    bool failed;
    if (!fil_ReadList(fil_ListPath, &lines, &failed))
        return failed ? -1 : 0;
    fil_LineNo = 0;
    for (const std::string& line : lines) {
        fil_LineNo++;
        std::optional<std::string> entry = fil_EntryName(line);
        if (!entry || !fil_SameName(*entry, name))
            continue;
        *found = true;
        std::optional<std::string> v;
        if (fil_LineField(line, fil_FieldId(field), &v) != 0)
            return -1;
        if (v)
            *value = *v;
        break;
    }
    return 0;
}

int FIL_SetEntryField(const char* name, const char* field, const char* value)
{
    std::string old;
    bool found;
    if (FIL_GetEntryField(name, field, &old, &found) != 0)
        return -1;
    if (!found)
        return 0;
    FilLines lines;
    bool failed;
    if (!fil_ReadList(fil_ListPath, &lines, &failed))
        return failed ? -1 : 0;
    int id = fil_FieldId(field);
    /* A line end would end the entry inside the value and make the rest a line of its own. */
    std::string flat = value;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::replace(flat.begin(), flat.end(), '\r', ' ');
    fil_LineNo = 0;
    for (std::string& line : lines) {
        fil_LineNo++;
        std::optional<std::string> entry = fil_EntryName(line);
        if (!entry || !fil_SameName(*entry, name))
            continue;
        std::optional<std::string> v;
        if (fil_LineField(line, id, &v) != 0)
            return -1;
        line = fil_RebuildLine(line, id, v.has_value(), flat.c_str());
    }
    fil_WriteList(fil_ListPath, lines);
    return 0;
}

/* Splits a list into the entries named `name` and the other lines. */
static void fil_Split(const FilLines& lines, const char* name, FilLines* taken, FilLines* kept)
{
    for (const std::string& line : lines) {
        std::optional<std::string> entry = fil_EntryName(line);
        if (entry && fil_SameName(*entry, name))
            taken->push_back(line);
        else
            kept->push_back(line);
    }
}

int FIL_KillEntry(const char* name, std::string* removed)
{
    FilLines lines, taken, kept;
    bool failed;
    if (!fil_ReadList(fil_ListPath, &lines, &failed))
        return failed ? -1 : 0;
    fil_Split(lines, name, &taken, &kept);
    if (removed)
        *removed = taken.empty() ? std::string() : taken.back();
    fil_WriteList(fil_ListPath, kept);
    return 0;
}

static bool fil_SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int FIL_MoveEntry(const char* name, const char* dest)
{
    FilLines lines, taken, kept;
    bool failed;
    if (!fil_ReadList(fil_ListPath, &lines, &failed))
        return failed ? -1 : 0;
    fil_Split(lines, name, &taken, &kept);
    if (taken.empty())
        return 0;
    /* The last line of a list may lack its line end; on top of another list it would run
     * into that list's first line. */
    for (std::string& l : taken)
        if (l.back() != '\n')
            l += '\n';
    std::string destPath = dest;
    if (fil_SameFile(fil_ListPath, destPath)) {
        fil_Replace(fil_ListPath, [&](FILE* f) { return fil_PutLines(f, taken) && fil_PutLines(f, kept); });
        return 0;
    }
    FilLines destLines;
    if (!fil_ReadList(destPath, &destLines, &failed))
        return failed ? -1 : 0;
    if (fil_Replace(destPath, [&](FILE* f) { return fil_PutLines(f, taken) && fil_PutLines(f, destLines); }))
        fil_WriteList(fil_ListPath, kept);
    return 0;
}

int FIL_PrependText(const char* path, const char* text)
{
    std::string old;
    FileStatus st = {};
    OS_FileStatus(path, &st);
    if (!(st.flags & OS_FS_MISSING) && !PLT_TReadFile(path, &old)) {
        com_Errno = -2;
        fprintf(stderr, "Can't open '%s'. %s\n", path, strerror(errno));
        return 0;
    }
    fil_Replace(path, [&](FILE* f) {
        return PLT_TPuts(f, text) && PLT_TWrite(f, old.data(), old.size());
    });
    return 0;
}
/* ==== Transfer log ==== */

int FIL_DszField(const char* path, int line, int part, std::string* word)
{
    static const int positions[FIL_DSZ_COUNT] = {0, 1, 2, 4, 6, 8, 9, 10, 11};
    word->clear();
    FILE* f = STR_OpenRead(path);
    if (!f) {
        com_Errno = -2;
        return 0;
    }
    std::vector<char> buffer(1024);
    bool delivered = false;
    int n = 0;
    while (n < line && STR_ReadLine(f, buffer, &delivered) == 0 && delivered)
        n++;
    fclose(f);
    if (line < 1 || n < line || !delivered || part < 0 || part >= FIL_DSZ_COUNT)
        return 0;
    const char* p = buffer.data();
    for (int skip = 0; skip < positions[part]; skip++) {
        p = strchr(p, ' ');
        if (!p)
            return 0;
        p = STR_SkipSpace(p);
    }
    const char* end = p;
    while (*end && !(*end == ' ' || (*end >= '\t' && *end <= '\r')))
        end++;
    word->assign(p, (size_t)(end - p));
    return 0;
}
