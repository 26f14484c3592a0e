/* Text-mode file layer (see textfile.h). */
#include "platform/textfile.h"
#include "platform/system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

// Looks one byte past a CR to tell a line end from a lone CR. For CR CR LF the first call returns
// the first CR and pushes the second back, so the next call can pair it with the LF.
int PLT_TGetC(FILE* f)
{
    int c = getc(f);
    if (c != '\r')
        return c;
    int next = getc(f);
    if (next == '\n')
        return '\n';
    if (next != EOF)
        ungetc(next, f);
    return '\r';
}

// A line longer than size - 1 bytes comes back in pieces over several calls. Null means nothing
// was read: end of input, or a size of 1, which has room for the terminator alone.
char* PLT_TGets(char* buf, int size, FILE* f)
{
    if (size <= 0)
        return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = PLT_TGetC(f);
        if (c == EOF)
            break;
        buf[n++] = (char)c;
        if (c == '\n')
            break;
    }
    if (n == 0)
        return nullptr;
    buf[n] = '\0';
    return buf;
}

bool PLT_TWrite(FILE* f, const char* data, size_t len)
{
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (data[i] != '\n')
            continue;
        if (fwrite(data + start, 1, i - start, f) != i - start || fwrite("\r\n", 1, 2, f) != 2)
            return false;
        start = i + 1;
    }
    return fwrite(data + start, 1, len - start, f) == len - start;
}

bool PLT_TPuts(FILE* f, const char* text)
{
    return PLT_TWrite(f, text, strlen(text));
}

bool PLT_TPrintf(FILE* f, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    va_list copy;
    // The first pass uses up its argument list, so it gets a copy and ap stays fresh for the
    // second.
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    bool ok;
    if (n < 0) {
        ok = false;
    } else if ((size_t)n < sizeof small) {
        ok = PLT_TWrite(f, small, (size_t)n);
    } else {
        // n leaves out the terminator: 511 characters still fit small, 512 come here.
        std::vector<char> big((size_t)n + 1);
        vsnprintf(big.data(), big.size(), fmt, ap);
        ok = PLT_TWrite(f, big.data(), (size_t)n);
    }
    va_end(ap);
    return ok;
}

bool PLT_ReadBytes(const char* path, std::string* out, bool* opened)
{
    FILE* f = fopen(path, "rb");
    if (opened)
        *opened = f != nullptr;
    if (!f)
        return false;
    out->clear();
    char buf[65536];
    size_t n;
    bool tooLong = false;
    while (!tooLong && (n = fread(buf, 1, sizeof buf, f)) > 0) {
        // Tested before appending, so out never exceeds PLT_READ_MAX; a file of exactly that size
        // is accepted.
        tooLong = out->size() + n > PLT_READ_MAX;
        if (!tooLong)
            out->append(buf, n);
    }
    bool ok = !ferror(f) && !tooLong;
    int err = tooLong ? EFBIG : errno;
    fclose(f);
    errno = err;
    return ok;
}

bool PLT_TReadFile(const char* path, std::string* out)
{
    if (!PLT_ReadBytes(path, out))
        return false;
    /* CR LF becomes "\n"; a CR that stands alone stays (as PLT_TGetC reads it). */
    size_t to = 0;
    // The write index never passes the read index, so the text shrinks in place: a, CR, LF, b goes
    // from 4 bytes to 3.
    for (size_t from = 0; from < out->size(); from++)
        if ((*out)[from] != '\r' || from + 1 == out->size() || (*out)[from + 1] != '\n')
            (*out)[to++] = (*out)[from];
    out->resize(to);
    return true;
}

bool PLT_TWriteFile(const char* path, const char* data, size_t len)
{
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = PLT_TWrite(f, data, len);
    int err = errno;
    // Closing writes out what is still buffered and may itself fail; its errno is then kept,
    // otherwise the one from the write is put back.
    if (fclose(f) != 0)
        ok = false;
    else
        errno = err;
    return ok;
}

int PLT_TAppendWhole(const char* path, const char* data, size_t len, int* err)
{
    std::string text;
    text.reserve(len + len / 16);
    for (size_t i = 0; i < len; i++) {
        if (data[i] == '\n')
            text += '\r';
        text += data[i];
    }
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *err = errno;
        return PLT_APPEND_OPEN;
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // The size is taken after the lock, so that the cut below does not remove text another call of
    // this function appended meanwhile.
    struct stat st;
    bool sized = fstat(fd, &st) == 0;
    bool ok = sized && PLT_WriteAll(fd, text.data(), text.size());
    *err = ok ? 0 : errno;
    /* Cut back to the size before: a short write leaves no half line behind. */
    if (!ok && sized && ftruncate(fd, st.st_size) != 0) {
    }
    // Closing also drops the lock, so it has to follow the cut.
    close(fd);
    return ok ? 0 : PLT_APPEND_WRITE;
}
