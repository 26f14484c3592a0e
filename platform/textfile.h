/* Text-mode files: the line ends of the files both programs keep are CR LF, as they always
 * were. Writing turns "\n" into CR LF; reading turns CR LF into "\n" and keeps a CR that
 * stands alone (also one just before the end of the file). Files are opened in binary with
 * fopen; these calls do the translation. */
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

/* Next character of a text read: CR LF comes back as '\n'. EOF at the end. */
int PLT_TGetC(FILE* f);

/* fgets for text reads: at most size-1 characters, ends after '\n'; nullptr at end of file
 * with nothing read. */
char* PLT_TGets(char* buf, int size, FILE* f);

/* Writes len bytes with every '\n' sent as CR LF. Result: true when every byte was written. */
bool PLT_TWrite(FILE* f, const char* data, size_t len);

/* Appends data to the file at path (made when missing) in text mode, whole or not at all: the
 * bytes go out in one write under a lock of the file, and a write that stops short (a full
 * disk, a file-size limit) is cut back off, so the file never ends in half a line and
 * appends by other programs at the same moment stay whole too. 0, or PLT_APPEND_OPEN (the
 * file could not be opened) or PLT_APPEND_WRITE (nothing was added), *err the errno. */
enum { PLT_APPEND_OPEN = 1, PLT_APPEND_WRITE = 2 };
int PLT_TAppendWhole(const char* path, const char* data, size_t len, int* err);
bool PLT_TPuts(FILE* f, const char* text);
bool PLT_TPrintf(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

/* The whole file, translated, into out. False with errno set when it cannot be read. */
bool PLT_TReadFile(const char* path, std::string* out);

/* Whole-file reads stop at this size (a device or a FIFO given as a file would otherwise
 * fill the memory): a longer file fails with EFBIG. */
constexpr size_t PLT_READ_MAX = 64u << 20;

/* The whole file as its bytes stand on disk, without translation (binary files, scripts,
 * tests), at most PLT_READ_MAX bytes. False with errno set when it cannot be read; *opened
 * (when given) tells whether it could at least be opened. */
bool PLT_ReadBytes(const char* path, std::string* out, bool* opened = nullptr);

/* Writes a whole text file (replacing it). False with errno set on failure. */
bool PLT_TWriteFile(const char* path, const char* data, size_t len);
