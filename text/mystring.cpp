/* Text utilities of the host (see mystring.h): text files, message texts, line arrays, the
 * growing line reader, tokens, abbreviated commands, keyword lists and case changes through
 * the code page 850 case tables of terminal/charset. Failures are reported here with source
 * name mystring. */
#include "text/mystring.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <strings.h>
#include <new>
#include <stdexcept>

#include "platform/errline.h"
#include "platform/rewrite.h"
#include "platform/textfile.h"
#include "terminal/charset.h"
#include "terminal/comm.h"

static const char* const ERR_SRC = "mystring";

/* Runs an allocating step; false when memory ran out (the step's own state is then unchanged
 * as far as the standard containers guarantee it). */
template <class Step>
static bool str_Try(Step step)
{
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

static int str_Code(size_t size)
{
    return size > 0x7fffffff ? 0x7fffffff : (int)size;
}

/* A folder opens under POSIX but cannot be read, so it counts as a file that cannot be
 * opened, as it would on the original system. */
FILE* STR_OpenRead(const char* path, size_t* size)
{
    /* Opened without waiting and taken only when it is a regular file: a FIFO would block
     * the call and a device would read without end. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? errno : ENODEV;
        close(fd);
        errno = err;
        return nullptr;
    }
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    if (size)
        *size = (size_t)st.st_size;
    return f;
}

std::string STR_Format(const char* fmt, ...)
{
    va_list ap, copy;
    va_start(ap, fmt);
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string s(n > 0 ? (size_t)n : 0, '\0');
    vsnprintf(s.data(), s.size() + 1, fmt, ap);
    va_end(ap);
    return s;
}

/* ==== Line reader ==== */

int STR_ReadLine(FILE* file, std::vector<char>& buffer, bool* delivered, size_t* length)
{
    if (buffer.size() < 2 && !str_Try([&] { buffer.resize(2); })) {
        ERROR_LINE(2, "Out of memory!");
        return -1;
    }
    size_t n = 0;
    for (;;) {
        size_t room = buffer.size() - 1;
        int c = EOF;
        while (n < room) {
            c = PLT_TGetC(file);
            if (c == EOF)
                break;
            buffer[n++] = (char)c;
            if (c == '\n')
                break;
        }
        if (n < room || buffer[n - 1] == '\n')
            break;
        /* The buffer is full without a line end: grow it unless the file ends right here. */
        int next = getc(file);
        if (next == EOF)
            break;
        ungetc(next, file);
        size_t newSize = buffer.size() * 4;
        if (!str_Try([&] { buffer.resize(newSize); })) {
            ERROR_LINE(str_Code(newSize), "Out of memory!");
            buffer[n] = '\0';
            return -1;
        }
    }
    buffer[n] = '\0';
    if (length)
        *length = n;
    /* A last line without a line end is delivered as well: files rewritten line by line must
     * not lose it. End of file is reported by the next call, which reads nothing. */
    *delivered = n > 0;
    return 0;
}

/* ==== Whole files ==== */

int STR_ReadFile(const char* path, std::optional<std::string>* text)
{
    text->reset();
    size_t size = 0;
    FILE* f = STR_OpenRead(path, &size);
    if (!f) {
        com_Errno = -2;
        return 0;
    }
    if (size > PLT_READ_MAX) {
        fclose(f);
        ERROR_LINE(str_Code(size), "File too large to read whole!");
        return -1;
    }
    std::string data;
    bool ok = str_Try([&] {
        data.reserve((size_t)size + 5);
        int c;
        while ((c = PLT_TGetC(f)) != EOF)
            data.push_back((char)c);
    });
    fclose(f);
    if (!ok) {
        ERROR_LINE(str_Code((size_t)size), "Out of memory!");
        return -1;
    }
    *text = std::move(data);
    return 0;
}

/* Message mode: the body's lines end with CR; an LF inside a paragraph is only a soft break.
 * SEEN-BY lines after the origin line belong to the transport, not to the text. */
static bool str_WriteMessage(FILE* f, std::string_view body)
{
    std::string t;
    if (!str_Try([&] { t.assign(body); }))
        return false;
    for (char& c : t)
        if (c == '\n')
            c = ' ';
    size_t seen = t.find("SEEN-BY: ");
    size_t origin = t.find(" * Origin: ");
    if (seen != std::string::npos && origin != std::string::npos && origin < seen)
        t.resize(seen);
    size_t start = 0;
    for (;;) {
        size_t cr = t.find('\r', start);
        size_t end = cr == std::string::npos ? t.size() : cr;
        if (!PLT_TWrite(f, t.data() + start, end - start) || !PLT_TWrite(f, "\n", 1))
            return false;
        if (cr == std::string::npos)
            return true;
        start = cr + 1;
    }
}

int STR_SaveText(std::string_view text, const char* path, bool messageMode)
{
    if (text.empty()) {
        remove(path);
        return 0;
    }
    /* Through <path>.new: a full disk must neither pass for a saved text nor cost the old one. */
    int rc = PLT_RewriteFile(path, false, [&](FILE* f) {
        return messageMode ? str_WriteMessage(f, text) : PLT_TWrite(f, text.data(), text.size());
    });
    if (rc == PLT_REWRITE_OPEN)
        return ERROR_LINE(errno, "Can't create %s!", path);
    if (rc != PLT_REWRITE_OK)
        return ERROR_LINE(errno, "Can't write %s!", path);
    return 0;
}

int STR_LoadArray(const char* path, std::optional<std::vector<std::string>>* lines)
{
    lines->reset();
    FILE* f = STR_OpenRead(path);
    if (!f) {
        com_Errno = -2;
        return 0;
    }
    std::vector<std::string> array;
    std::vector<char> buffer;
    if (!str_Try([&] { array.reserve(256); })) {
        ERROR_LINE(1024, "Out of memory");
        fclose(f);
        return -1;
    }
    if (!str_Try([&] { buffer.resize(256); })) {
        ERROR_LINE(256, "Out of memory!");
        fclose(f);
        return -1;
    }
    for (;;) {
        bool delivered = false;
        size_t len = 0;
        if (STR_ReadLine(f, buffer, &delivered, &len) < 0) {
            fclose(f);
            return -1;
        }
        if (!delivered)
            break;
        if (array.size() == array.capacity()) {
            size_t want = array.capacity() * 4;
            if (!str_Try([&] { array.reserve(want); })) {
                ERROR_LINE(str_Code(want * sizeof(char*)), "Out of memory!");
                fclose(f);
                return -1;
            }
        }
        if (!str_Try([&] { array.emplace_back(buffer.data(), len); })) {
            ERROR_LINE(str_Code(len + 1), "Out of memory!");
            fclose(f);
            return -1;
        }
    }
    fclose(f);
    *lines = std::move(array);
    return 0;
}

bool STR_IsFileName(const char* name)
{
    size_t len = strlen(name);
    if (len == 0 || len > (size_t)STR_MAX_FILE_NAME || strcmp(name, ".") == 0)
        return false;
    /* The rewrite of a record or message map works through <name>.new (and a map keeps
     * <name>.bak): a name with such an ending would be overwritten by another one's save.
     * Names are looked up ignoring case, so the endings are too. */
    if (len >= 4 && (strcasecmp(name + len - 4, ".new") == 0 || strcasecmp(name + len - 4, ".bak") == 0))
        return false;
    /* A control byte in a file name only makes files no one can type or list safely. */
    for (const char* p = name; *p; p++)
        if ((unsigned char)*p < 0x20 || *p == 0x7F)
            return false;
    return strpbrk(name, "/\\:") == nullptr && strstr(name, "..") == nullptr;
}


/* ==== Tokens, commands, keywords ==== */

int STR_Token(std::string_view text, int n, std::string_view delimiters,
              std::optional<std::string>* token)
{
    token->reset();
    if (n < 1)
        n = 1;
    size_t pos = 0;
    for (int k = 1; pos < text.size(); k++) {
        pos = text.find_first_not_of(delimiters, pos);
        if (pos == std::string_view::npos)
            return 0;
        size_t end = text.find_first_of(delimiters, pos);
        if (end == std::string_view::npos)
            end = text.size();
        if (k == n) {
            if (!str_Try([&] { token->emplace(text.substr(pos, end - pos)); })) {
                ERROR_LINE(str_Code(end - pos + 1), "Out of memory!");
                return -1;
            }
            return 0;
        }
        pos = end;
    }
    return 0;
}

/* The C locale's classes and case mapping, independent of the process locale. */
static bool str_IsSpace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static bool str_IsAlpha(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static bool str_IsPunct(int c)
{
    return c > ' ' && c < 0x7f && !str_IsAlpha(c) && !(c >= '0' && c <= '9');
}

static int str_AsciiUpper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

int STR_MatchCommand(const char* command, const char* input)
{
    const char* cmd = command;
    const char* in = input;
    bool compared = false;
    while (*in) {
        if (*in == ' ') {
            const char* blank = strchr(cmd, ' ');
            if (!blank)
                return 1;
            cmd = blank;
            /* Stop on the last white-space character of the run: it meets the command's blank. */
            while (str_IsSpace((unsigned char)in[1]))
                in++;
        }
        if (str_AsciiUpper((unsigned char)*in) != str_AsciiUpper((unsigned char)*cmd))
            return 0;
        compared = true;
        in++;
        cmd++;
    }
    return compared ? 1 : 0;
}

int STR_Keyword(const char* name, const StrKeyword* list)
{
    for (int i = 0; list[i][0] != '\0'; i++) {
        const char* entry = list[i];
        int k = 0;
        while (k < STR_KEYWORD_SIZE && entry[k] != '\0' &&
               str_AsciiUpper((unsigned char)entry[k]) == str_AsciiUpper((unsigned char)name[k]))
            k++;
        if ((k == STR_KEYWORD_SIZE || entry[k] == '\0') && name[k] == '\0')
            return i;
    }
    return -1;
}

/* ==== Plain scans ==== */

long STR_FindByte(const void* buffer, int byte, size_t length)
{
    const void* p = memchr(buffer, byte, length);
    return p ? (long)((const char*)p - (const char*)buffer) : -1;
}

size_t STR_CountChar(const void* buffer, int byte, size_t length)
{
    const unsigned char* p = (const unsigned char*)buffer;
    size_t count = 0;
    for (size_t i = 0; i < length; i++)
        if (p[i] == (unsigned char)byte)
            count++;
    return count;
}

const char* STR_SkipSpace(const char* text)
{
    while (str_IsSpace((unsigned char)*text))
        text++;
    return text;
}

char* STR_SkipSpace(char* text)
{
    return const_cast<char*>(STR_SkipSpace(static_cast<const char*>(text)));
}

/* ==== Case ==== */

int STR_ToUpper(int ch)
{
    return (ch >= 0 && ch <= 255) ? CHS_UpperCase()[ch] : 0;
}

int STR_ToLower(int ch)
{
    return (ch >= 0 && ch <= 255) ? CHS_LowerCase()[ch] : 0;
}

/* ==== Case operations ==== */

static bool str_EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (STR_ToUpper((unsigned char)*a) != STR_ToUpper((unsigned char)*b))
            return false;
    return *a == *b;
}

std::string STR_FoldName(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded)
        c = (char)STR_ToUpper((unsigned char)c);
    return folded;
}

std::string STR_PathNoCaseIn(StrFolder* folder, const char* name)
{
    std::string path = folder->dir + "/" + name;
    struct stat st;
    if (!folder->read) {
        if (lstat(path.c_str(), &st) == 0)
            return path;
        folder->read = true;
        folder->names.clear();
        if (DIR* d = opendir(folder->dir.c_str())) {
            while (struct dirent* e = readdir(d))
                folder->names.emplace(STR_FoldName(e->d_name), e->d_name);
            closedir(d);
        }
    }
    /* Once the folder is read its names answer without a look at the disk; only a name that
     * has another spelling in it as well is looked for as it stands, as the exact match wins.
     * A name the folder lacks is the path as given in any case. */
    auto found = folder->names.find(STR_FoldName(name));
    if (found == folder->names.end() || found->second == name || lstat(path.c_str(), &st) == 0)
        return path;
    return folder->dir + "/" + found->second;
}

std::string STR_PathNoCase(const char* dir, const char* name)
{
    std::string path = std::string(dir) + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0)
        return path;
    DIR* d = opendir(dir);
    if (!d)
        return path;
    while (struct dirent* e = readdir(d)) {
        if (str_EqualNoCase(e->d_name, name)) {
            path = std::string(dir) + "/" + e->d_name;
            break;
        }
    }
    closedir(d);
    return path;
}

const char* STR_FindNoCase(const char* text, const char* pattern)
{
    size_t tl = strlen(text), pl = strlen(pattern);
    if (pl > tl)
        return nullptr;
    if (pl == 0)
        return text + tl;
    for (size_t i = 0; i + pl <= tl; i++) {
        size_t k = 0;
        while (k < pl && STR_ToUpper((unsigned char)text[i + k]) ==
                             STR_ToUpper((unsigned char)pattern[k]))
            k++;
        if (k == pl)
            return text + i;
    }
    return nullptr;
}

bool STR_IsSingleCase(const char* text)
{
    if (*text == '\0')
        return true;
    unsigned char first = (unsigned char)text[0];
    bool upper = STR_ToUpper(first) == first;
    for (const char* p = text + 1; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (str_IsAlpha(c) && (STR_ToUpper(c) == c) != upper)
            return false;
    }
    return true;
}

int STR_NameCase(char* text)
{
    if (*text == '\0' || !STR_IsSingleCase(text))
        return 0;
    text[0] = (char)STR_ToUpper((unsigned char)text[0]);
    for (char* p = text + 1; *p; p++) {
        unsigned char c = (unsigned char)*p;
        *p = (char)(str_IsPunct((unsigned char)p[-1]) ? STR_ToUpper(c) : STR_ToLower(c));
    }
    return 0;
}

/* ==== Texts for another caller's screen ==== */

bool STR_IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

size_t STR_DropControls(char* text, size_t len)
{
    size_t out = 0;
    for (size_t i = 0; i < len; i++)
        if (!STR_IsControl((unsigned char)text[i]))
            text[out++] = text[i];
    if (out < len)
        text[out] = '\0';
    return out;
}

/* The length of a control sequence ESC [ <parameters 0x30-0x3F> <intermediates 0x20-0x2F>
 * <final 0x40-0x7E> at the start of s, 0 when s does not start with a whole one; *sgr tells
 * whether it is a colour sequence (digits and semicolons, final m). */
static size_t str_CsiLength(std::string_view s, bool* sgr)
{
    if (s.size() < 3 || s[0] != 0x1B || s[1] != '[')
        return 0;
    size_t i = 2;
    bool colour = true;
    while (i < s.size() && (unsigned char)s[i] >= 0x30 && (unsigned char)s[i] <= 0x3F) {
        colour = colour && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';');
        i++;
    }
    while (i < s.size() && (unsigned char)s[i] >= 0x20 && (unsigned char)s[i] <= 0x2F) {
        colour = false;
        i++;
    }
    if (i >= s.size() || (unsigned char)s[i] < 0x40 || (unsigned char)s[i] > 0x7E)
        return 0;
    *sgr = colour && s[i] == 'm';
    return i + 1;
}

std::string STR_ScreenText(std::string_view text, bool sgr)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == 0x1B) {
            bool colour = false;
            size_t n = str_CsiLength(text.substr(i), &colour);
            if (n > 0) {
                if (colour && sgr)
                    out.append(text.substr(i, n));
                i += n - 1;
            }
            continue;
        }
        if (!STR_IsControl(c) || c == '\r' || c == '\n' || c == '\t')
            out += (char)c;
    }
    return out;
}
