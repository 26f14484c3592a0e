/* Fuzz target: the formatted print engine (SPR_Format) on a format text and arguments taken
 * from the input, as a script's printf hands them over.
 *
 * Input: one byte of switches (bit 0: no type letters at all, bit 1: no argument list, bit 2:
 * one type letter fewer than arguments, so the last directive finds nothing), one byte with
 * the number of arguments (at most 31), a byte whose bits choose text ('S') or integer for
 * the arguments in turn (repeating), the format up to a NUL byte, then each argument: an
 * integer as four bytes, or a text up to a NUL byte. */
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "terminal/sprintf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0; /* longer inputs only make longer texts */
    FuzzReader in(data, size);
    uint8_t sw = in.u8();
    size_t count = in.u8() % 32;
    uint8_t kinds = in.u8();
    std::string format = in.until('\0');

    std::vector<std::string> texts(count);
    std::vector<intptr_t> args(count + 1, 0);
    std::string types = "S";
    args[0] = (intptr_t)format.c_str();
    for (size_t i = 0; i < count; i++) {
        if (kinds & (1u << (i % 8))) {
            texts[i] = in.until('\0');
            types += 'S';
        } else {
            args[i + 1] = (intptr_t)(int32_t)in.u32();
            types += 'I';
        }
    }
    for (size_t i = 0; i < count; i++)
        if (types[i + 1] == 'S')
            args[i + 1] = (intptr_t)texts[i].c_str();
    if ((sw & 4) && types.size() > 1)
        types.pop_back();

    char* out = nullptr;
    int rc = SPR_Format(&out, format.c_str(), (sw & 2) ? nullptr : args.data(),
                        (sw & 1) ? nullptr : types.c_str());
    if (rc == 0 && out == nullptr)
        abort(); /* success must hand back a text, the empty one at least */
    if (rc != 0 && out != nullptr)
        abort();
    if (out)
        (void)strlen(out);
    free(out);
    return 0;
}
