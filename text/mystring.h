/* Text utilities of the host: whole text files read and written, message texts saved, files
 * loaded as arrays of lines, the growing line reader, tokens, abbreviated commands, keyword
 * lists, and the case changes of the host (through terminal/charset's code page 850 tables).
 *
 * All files are text files through the CR LF layer of platform/textfile.h. Every string or
 * array an operation hands out belongs to the caller. A file that cannot be opened for reading
 * gives "no text" with the host error value (com_Errno) -2 and no message; out of memory gives
 * an error line and -1. */
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/* ==== Files and arrays ==== */

/* Opens a file for a text read. A folder counts as a file that cannot be opened (errno
 * EISDIR). nullptr with errno set; *size (may be null) gets the file's size. */
FILE* STR_OpenRead(const char* path, size_t* size = nullptr);

/* Reads one whole line (line end kept, "\n" for CR LF) into buffer, NUL-terminated; the buffer
 * grows to four times its size as often as the line needs and keeps its size for the next
 * call. *delivered is true when a line was read, also a last line without line end; false at
 * end of file. *length (may be null) gets the line's exact length, NUL bytes included.
 * Result 0, or -1 after an error line when out of memory (the part of the line read so far
 * is then lost and the caller stops reading). */
int STR_ReadLine(FILE* file, std::vector<char>& buffer, bool* delivered,
                 size_t* length = nullptr);

/* The whole text file into *text. A file that cannot be read leaves *text empty (no value) and
 * sets com_Errno to -2; result 0. Result -1 after an error line when out of memory. */
int STR_ReadFile(const char* path, std::optional<std::string>* text);

/* Writes text to path through <path>.new and a rename: in plain mode exactly as it is; in
 * message mode as the lines of a message body (CR ends a line, LF counts as a blank, a SEEN-BY
 * after the origin line is cut off). An empty text deletes the file. Result 0, or -1 after an
 * error line when the file cannot be created or written (an old file is then left whole). */
int STR_SaveText(std::string_view text, const char* path, bool messageMode);

/* The lines of a text file, each with its line end, into *lines. A file that cannot be read
 * leaves *lines empty (no value) and sets com_Errno to -2; result 0. -1 when out of memory. */
int STR_LoadArray(const char* path, std::optional<std::vector<std::string>>* lines);

/* The path of the file name inside folder dir, found without regard to case: the files
 * the host names after callers (users/<name>, msgmap/<id>) were one file whatever the case
 * on the system these BBSes come from, and a caller must not get a second record by typing
 * another case. An exact match wins; with no match the path is dir/name as given. */
std::string STR_PathNoCase(const char* dir, const char* name);

/* The names of one folder, read once for many lookups without regard to case (the entries of
 * a file listing): folded name (STR_FoldName) to the first entry of that name the folder
 * gave. Start it with the folder's path; STR_PathNoCaseIn reads it when first needed. */
struct StrFolder {
    std::string dir;
    bool read = false;
    std::unordered_map<std::string, std::string> names;
};

/* STR_PathNoCase(folder->dir, name), the folder read at most once (at the first name that is
 * not there in exact case) and its names kept in *folder; from then on a name is found in
 * them without a look at the disk, so a file that comes in another case after that read is
 * not seen (one that goes is found missing by whoever opens it). */
std::string STR_PathNoCaseIn(StrFolder* folder, const char* name);

/* The name in upper case (code page 850, STR_ToUpper), the form in which names are compared
 * without regard to case. */
std::string STR_FoldName(std::string_view name);

constexpr int STR_MAX_FILE_NAME = 251; /* characters: "<name>.new" still fits a file name */

/* True when name can stand as a plain file name inside one folder (a user record, a message
 * map): not empty, not ".", no path separator (/ or \), no drive prefix (:), no "..", at most
 * STR_MAX_FILE_NAME characters, and not ending in ".new" or ".bak" (the names of another
 * file's temporary copies). */
bool STR_IsFileName(const char* name);

/* ==== Texts for another caller's screen ==== */

/* A control byte: C0 (0x00 to 0x1F) or DEL. Bytes 0x80 to 0x9F are code page 850 and 437
 * letters, not controls: the character sets in which they would be C1 controls never send
 * them (see terminal/comm). */
bool STR_IsControl(unsigned char c);

/* Removes every control byte from a one-line text (a message's from, to or subject): BEL,
 * SO, FF, ESC... act on every terminal the text is later shown on. Gives the new length. */
size_t STR_DropControls(char* text, size_t len);

/* What of a stored text (a message body) may reach a caller's screen: CR, LF and TAB stay;
 * with sgr, colour sequences of the form ESC [ <digits and ;> m stay as well; any other ESC
 * sequence of the form ESC [ ... <final byte> is dropped whole, and every other control
 * byte alone. */
std::string STR_ScreenText(std::string_view text, bool sgr);

/* ==== Strings ==== */

/* A printf-style text of any length. */
std::string STR_Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* The n-th token of text (from 1; any n below 2 is the first), tokens being separated by runs
 * of the delimiter characters; no token is ever empty. *token is left empty (no value) when
 * the text is empty or has fewer tokens. Result 0, or -1 when out of memory. */
int STR_Token(std::string_view text, int n, std::string_view delimiters,
              std::optional<std::string>* token);

/* 1 if input abbreviates command word by word (each input word a prefix of the command word at
 * the same place, a to z folded, surplus input words accepted), else 0. */
int STR_MatchCommand(const char* command, const char* input);

/* Keyword list: entries of STR_KEYWORD_SIZE characters (a name of up to 15, zero-padded),
 * ended by an entry whose first character is zero. */
constexpr int STR_KEYWORD_SIZE = 16;
using StrKeyword = char[STR_KEYWORD_SIZE];

/* Index of name in list (compared ignoring a to z case), or -1. */
int STR_Keyword(const char* name, const StrKeyword* list);

/* First index of byte among the first length bytes of buffer, or -1. */
long STR_FindByte(const void* buffer, int byte, size_t length);

/* Number of bytes equal to byte among the first length bytes of buffer. */
size_t STR_CountChar(const void* buffer, int byte, size_t length);

/* The first character of text that is not white space (blank, tab, LF, VT, FF, CR), or its end. */
const char* STR_SkipSpace(const char* text);
char* STR_SkipSpace(char* text);

/* The first place where pattern occurs in text, both compared through STR_ToUpper; an empty
 * pattern is found at the end of text; nullptr when it does not occur. */
const char* STR_FindNoCase(const char* text, const char* pattern);

/* True if every letter (a to z, A to Z) after the first character has the case of the first
 * character; a first character that STR_ToUpper leaves alone counts as capital. Empty: true. */
bool STR_IsSingleCase(const char* text);

/* Recases a single-case name in place: capital first character, capital after punctuation,
 * small elsewhere (README.TXT becomes Readme.Txt). A mixed-case name is left as it is. 0. */
int STR_NameCase(char* text);

/* The code page 850 capital / small letter of a character code 0 to 255; 0 for any other code
 * (pass a char as unsigned char). */
int STR_ToUpper(int ch);
int STR_ToLower(int ch);
