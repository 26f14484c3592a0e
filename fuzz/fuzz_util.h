/* Helpers the fuzz targets share: a reader that takes fields off the front of the fuzzer's
 * bytes (running out gives zeros, never a failure), a private scratch folder, and whole-file
 * writes. Each target is built twice: with libFuzzer for fuzzing, and with the replay main of
 * tests/fuzz for the committed corpus under ctest. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <functional>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

/* Takes fields off the front of the input. */
class FuzzReader {
public:
    FuzzReader(const uint8_t* data, size_t size) : p_(data), n_(size) {}

    uint8_t u8()
    {
        if (n_ == 0)
            return 0;
        n_--;
        return *p_++;
    }
    uint16_t u16() { return (uint16_t)(u8() | (u8() << 8)); }
    uint32_t u32() { return (uint32_t)u16() | ((uint32_t)u16() << 16); }

    /* Up to n bytes (fewer when the input ends). */
    std::string take(size_t n)
    {
        if (n > n_)
            n = n_;
        std::string s((const char*)p_, n);
        p_ += n;
        n_ -= n;
        return s;
    }
    /* Bytes up to the next `stop` byte (which is consumed), or all that is left. */
    std::string until(char stop)
    {
        size_t k = 0;
        while (k < n_ && p_[k] != (uint8_t)stop)
            k++;
        std::string s = take(k);
        if (n_ > 0)
            u8();
        return s;
    }
    std::string rest() { return take(n_); }
    size_t left() const { return n_; }

private:
    const uint8_t* p_;
    size_t n_;
};

inline std::string& fuzz_ScratchPath()
{
    static std::string path;
    return path;
}

inline void fuzz_RemoveScratch()
{
    if (fuzz_ScratchPath().empty())
        return;
    nftw(fuzz_ScratchPath().c_str(),
         [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

/* A fresh folder for this process, on a memory file system when there is one (the message
 * base flushes every change to disk, which costs nothing there), removed at exit. Made
 * once; aborts when it cannot be made, since no target can run without it. */
inline const std::string& Fuzz_ScratchDir()
{
    static const std::string& dir = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
        std::string tmpl = std::string(base ? base : "/tmp") + "/tmfuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            perror("mkdtemp");
            abort();
        }
        fuzz_ScratchPath() = tmpl;
        atexit(fuzz_RemoveScratch);
        return std::cref(fuzz_ScratchPath());
    }();
    return dir;
}

/* Writes bytes as the whole file; aborts when the scratch folder cannot be written. */
inline void Fuzz_WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        perror(path.c_str());
        abort();
    }
}

/* Writes all bytes to the descriptor (the caller's end of a line); aborts when it cannot. */
inline void Fuzz_TypeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            abort();
        done += (size_t)n;
    }
}

/* A connected pair of sockets: *line for the program's side, *peer for the caller's; aborts
 * when none can be made. */
inline void Fuzz_LinePair(int* line, int* peer)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        abort();
    *line = sv[0];
    *peer = sv[1];
}

/* Sends standard output to /dev/null (the console copies of what a target prints) and gives
 * the descriptor that Fuzz_UnmuteStdout puts back. */
inline int Fuzz_MuteStdout()
{
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    return saved;
}

inline void Fuzz_UnmuteStdout(int saved)
{
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}

/* The end of a run on a line pair: standard output back, both ends closed (a peer of -1 was
 * closed already). */
inline void Fuzz_EndLine(int saved, int line, int peer)
{
    Fuzz_UnmuteStdout(saved);
    if (peer >= 0)
        close(peer);
    close(line);
}
