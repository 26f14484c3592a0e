/* Fuzz target: file lists (files/files: listings, searches and scans, entry fields, removing
 * and moving entries) on a list made of the input.
 *
 * Input: a byte of the area's case, a two-letter field id (folded to A..Z), an entry name up
 * to a NUL byte, a field value up to a NUL byte, and the rest as the list's bytes.
 *
 * Besides not crashing, the rewrites must keep everything they are not about: setting a
 * field changes only the entries of that name (removing them afterwards gives the same list
 * as removing them from the original), removing leaves an ordered part of the old lines with
 * none of that name, and a move loses and adds no line. A plain value reads back as set. */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files/files.h"
#include "fuzz/fuzz_util.h"
#include "platform/textfile.h"
#include "terminal/comm.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (chdir(Fuzz_ScratchDir().c_str()) != 0)
        abort();
    mkdir("area", 0777);
    Fuzz_WriteFile("area/A.ZIP", "12345");
    Fuzz_WriteFile("area/readme.txt", "x");
    com_ScreenLen = 1 << 30; /* no more prompts */
    return 0;
}

/* A file as the host reads it (CR LF as "\n"), or as its bytes stand. */
static std::string Read(const char* path)
{
    std::string s;
    if (!PLT_TReadFile(path, &s))
        abort();
    return s;
}

static std::string ReadBytes(const char* path)
{
    std::string s;
    if (!PLT_ReadBytes(path, &s))
        abort();
    return s;
}

/* The lines of a text, without their line ends. */
static std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/* The list after removing the entries of that name. */
static std::string Killed(const std::string& bytes, const char* name)
{
    Fuzz_WriteFile("list", bytes);
    if (FIL_KillEntry(name, nullptr) != 0)
        abort();
    return Read("list");
}

static bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole)
{
    size_t k = 0;
    for (const std::string& l : whole)
        if (k < part.size() && part[k] == l)
            k++;
    return k == part.size();
}

/* A value that reads back as written: no comma or line end inside, no white space at its
 * start, not empty. */
static bool PlainValue(const std::string& v)
{
    return !v.empty() && v.find_first_of(",\r\n\t\v\f") == std::string::npos && v[0] != ' ';
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    FuzzReader in(data, size);
    bool colour = in.u8() & 1;
    char id[3] = {(char)('A' + in.u8() % 26), (char)('A' + in.u8() % 26), 0};
    std::string name = in.until('\0');
    std::string value = in.until('\0');
    std::string bytes = in.rest();
    com_Colour = colour;

    FIL_GotoArea("list", "area");
    Fuzz_WriteFile("list", bytes);
    std::string original = Read("list");
    FIL_ListAll();
    FIL_ListMatching(id, value.c_str());
    FIL_NewFiles(0);
    FIL_ClearTags();

    /* Removing: an ordered part of the old lines, none of that name left, and again no change. */
    std::string killed = Killed(bytes, name.c_str());
    if (!IsSubsequence(Lines(killed), Lines(original)))
        abort();
    std::string field;
    bool found = true;
    if (FIL_GetEntryField(name.c_str(), "FN", &field, &found) == 0 && found)
        abort();
    if (FIL_KillEntry(name.c_str(), nullptr) != 0 || Read("list") != killed)
        abort();

    /* Setting a field touches only the entries of that name. */
    Fuzz_WriteFile("list", bytes);
    if (FIL_SetEntryField(name.c_str(), id, value.c_str()) == 0) {
        std::string set = ReadBytes("list");
        if (Killed(set, name.c_str()) != killed)
            abort();
        Fuzz_WriteFile("list", set);
        bool had = false;
        std::string old;
        FIL_GetEntryField(name.c_str(), id, &old, &had);
        if (had && PlainValue(value) && strcmp(id, "FN") != 0 && old != value && old != value + "\n")
            abort();
    }

    /* Moving the entries to another list loses and adds no line. */
    Fuzz_WriteFile("list", bytes);
    Fuzz_WriteFile("dest", " a text line\r\nB.ZIP,TX:b\r\n");
    std::vector<std::string> before = Lines(original), after;
    std::vector<std::string> dest = Lines(Read("dest"));
    before.insert(before.end(), dest.begin(), dest.end());
    if (FIL_MoveEntry(name.c_str(), "dest") == 0) {
        after = Lines(Read("list"));
        dest = Lines(Read("dest"));
        after.insert(after.end(), dest.begin(), dest.end());
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        if (before != after)
            abort();
    }
    return 0;
}
