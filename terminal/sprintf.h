/* The formatted print engine behind the script functions printf and lprintf.
 *
 * A subset of C's printf over the values a script call carries, with conversions of its own
 * (%b binary, %P capital pointer), no floating point, and "[ERR]" where a text is expected
 * but the argument is not one. The engine keeps a staging buffer as module state, so calls
 * must not nest. */
#pragma once

#include <cstddef>
#include <cstdint>

/* Width and precision are held at this many characters, so that a script cannot make one
 * directive allocate gigabytes. */
constexpr int SPR_MAX_WIDTH = 65535;

/* One call's whole text is held at this many bytes: many wide directives in one format
 * would otherwise still build hundreds of megabytes. */
constexpr size_t SPR_MAX_OUTPUT = 1 << 20;

/* Formats into a new text (*out, for the caller to free()), at most SPR_MAX_OUTPUT bytes. args[0] is the format itself,
 * args[1..] the further values; types has one letter per entry ("S" a text, whose value is
 * a const char*; anything else an integer, a 32-bit value), and its length is the number of
 * entries: a directive beyond them gets the value 0 of no text. 0, or -1 after an
 * "Out of memory!" or "Formatted text too long!" error line (*out is then nullptr). */
int SPR_Format(char** out, const char* format, const intptr_t* args, const char* types);
