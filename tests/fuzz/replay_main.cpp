/* The replay program of a fuzz target: runs the target once on every file given, or on every
 * file of every folder given (in name order), as libFuzzer would run one input. It fails
 * when there was nothing to run, so that a missing corpus cannot pass for a clean one; a
 * fault in the target ends it (a crash, or a sanitizer's report in a sanitized build). */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/textfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

static void Collect(const std::string& path, std::vector<std::string>* files)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        files->push_back(path);
        return;
    }
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(path + "/" + e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        if (stat(n.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files->push_back(n);
}

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++)
        Collect(argv[i], &files);
    if (files.empty()) {
        fprintf(stderr, "replay: no inputs found\n");
        return 1;
    }
    /* All read first: a target may change the current folder when it starts. */
    std::vector<std::string> inputs(files.size());
    for (size_t i = 0; i < files.size(); i++)
        if (!PLT_ReadBytes(files[i].c_str(), &inputs[i])) {
            fprintf(stderr, "replay: cannot read %s\n", files[i].c_str());
            return 1;
        }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (size_t i = 0; i < files.size(); i++) {
        fprintf(stderr, "replay: %s (%zu bytes)\n", files[i].c_str(), inputs[i].size());
        LLVMFuzzerTestOneInput((const uint8_t*)inputs[i].data(), inputs[i].size());
    }
    fprintf(stderr, "replay: %zu inputs, no fault\n", files.size());
    return 0;
}
