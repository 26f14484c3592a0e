/* Fuzz target: the caller's message map file (messages/msgmap.cpp), loaded, saved, loaded
 * and saved again.
 *
 * Input: the bytes of msgmap/<id>.
 *
 * Besides not crashing or allocating without bound, a map the host saved must load back to
 * the same map: the second save holds the same lines as the first (the order of the entries
 * carries no meaning and is not compared). */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "messages/message.h"
#include "platform/textfile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (chdir(Fuzz_ScratchDir().c_str()) != 0)
        abort();
    mkdir("msgmap", 0777);
    return 0;
}

/* The map file's lines, sorted. */
static std::vector<std::string> SortedLines()
{
    std::string text;
    if (!PLT_ReadBytes("msgmap/fuzz", &text))
        abort();
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

/* One call's worth: load the map, save it, end (which saves again). */
static std::vector<std::string> LoadAndSave()
{
    if (MSG_SetUid("fuzz") != 0 || MSG_LoadMap() != 0 || MSG_SaveMap() != 0)
        abort();
    std::vector<std::string> saved = SortedLines();
    if (MSG_Exit() != 0 || SortedLines() != saved)
        abort();
    return saved;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    Fuzz_WriteFile("msgmap/fuzz", std::string((const char*)data, size));
    std::vector<std::string> first = LoadAndSave();
    if (LoadAndSave() != first)
        abort();
    return 0;
}
