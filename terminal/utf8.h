/* UTF-8 for callers whose terminals speak it: code page 850 (and 437) texts as UTF-8 and
 * back, and a decoder for keys that arrive one byte at a time.
 *
 * Both programs build this module (the host's terminal output and input, and Quillet's
 * screen and key loops), so it depends on nothing but terminal/charset, whose standard
 * Unicode mappings it encodes; bytes below 0x80 are ASCII, controls included, so escape
 * sequences pass unchanged. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/* Appends the UTF-8 form of one character (a value above 0x10FFFF appends "?"). */
void UTF_Put(std::string* out, uint32_t cp);

/* Appends n code page 850 bytes (or 437 bytes) as UTF-8. */
void UTF_Append850(std::string* out, const char* bytes, size_t n);
void UTF_Append437(std::string* out, const char* bytes, size_t n);

/* ==== Decoding ==== */

/* A UTF-8 sequence being read, one byte per UTF_Decode850. Starts (and ends) empty. */
struct UtfDecoder {
    uint32_t cp = 0;
    int need = 0;  /* continuation bytes still to come */
    int len = 0;   /* length of the open sequence */
};

constexpr int UTF_MORE = -1;    /* the byte was taken; the character goes on */
constexpr int UTF_BROKEN = -2;  /* the open sequence ended early: it counts as one '?', and
                                 * the byte was NOT taken (feed it again) */

/* Feeds one byte. A character complete: its code page 850 byte (0..255), or '?' when 850
 * does not have it or the sequence was not a valid one (over-long, a surrogate, beyond
 * U+10FFFF, a continuation byte without a start, a byte that never starts one). Otherwise
 * UTF_MORE or UTF_BROKEN as above. A broken sequence never takes the byte that broke it. */
int UTF_Decode850(UtfDecoder* d, unsigned char b);

/* True while a sequence is open (bytes were taken for a character not yet complete). */
inline bool UTF_Open(const UtfDecoder& d)
{
    return d.need > 0;
}

/* Decodes n bytes of UTF-8 in place into code page 850; a sequence cut off at the end counts
 * as one '?'. Returns the new length (never more than n). */
size_t UTF_DecodeText850(char* text, size_t n);
