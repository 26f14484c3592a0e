/* Code pages 850 and 437 as Unicode, and the UTF-8 decoder (see utf8.h).
 *
 * The two tables hold the upper halves (0x80..0xFF) of the code pages' standard mappings, as
 * the C library's iconv has them ("CP850", "CP437"); the tests compare every entry with
 * iconv in both directions. The way back to 850 searches a copy sorted by code point. */
#include "terminal/utf8.h"

#include <algorithm>
#include <array>
#include <utility>

/* ==== Tables ==== */

static constexpr uint16_t utf_Cp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, /* 80 */
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, /* 88 */
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, /* 90 */
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, /* 98 */
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, /* A0 */
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, /* A8 */
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, /* B0 */
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, /* B8 */
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, /* C0 */
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, /* C8 */
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, /* D0 */
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, /* D8 */
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, /* E0 */
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, /* E8 */
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8, /* F0 */
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0, /* F8 */
};

static constexpr uint16_t utf_Cp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, /* 80 */
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, /* 88 */
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, /* 90 */
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, /* 98 */
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, /* A0 */
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, /* A8 */
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, /* B0 */
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, /* B8 */
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, /* C0 */
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, /* C8 */
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, /* D0 */
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, /* D8 */
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, /* E0 */
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, /* E8 */
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, /* F0 */
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, /* F8 */
};

using UtfBack = std::array<std::pair<uint16_t, unsigned char>, 128>;

static constexpr UtfBack utf_BuildBack()
{
    UtfBack back{};
    for (int i = 0; i < 128; i++)
        back[(size_t)i] = {utf_Cp850[i], (unsigned char)(0x80 + i)};
    std::sort(back.begin(), back.end());
    return back;
}

static constexpr UtfBack utf_Back850 = utf_BuildBack();

uint32_t UTF_FromCp850(unsigned char c)
{
    return c < 0x80 ? c : utf_Cp850[c - 0x80];
}

uint32_t UTF_FromCp437(unsigned char c)
{
    return c < 0x80 ? c : utf_Cp437[c - 0x80];
}

unsigned char UTF_ToCp850(uint32_t cp)
{
    if (cp < 0x80)
        return (unsigned char)cp;
    auto it = std::lower_bound(utf_Back850.begin(), utf_Back850.end(), cp,
                               [](const auto& e, uint32_t v) { return e.first < v; });
    return it != utf_Back850.end() && it->first == cp ? it->second : '?';
}

/* ==== Encoding ==== */

void UTF_Put(std::string* out, uint32_t cp)
{
    if (cp < 0x80) {
        out->push_back((char)cp);
    } else if (cp < 0x800) {
        out->push_back((char)(0xC0 | (cp >> 6)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back((char)(0xE0 | (cp >> 12)));
        out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out->push_back((char)(0xF0 | (cp >> 18)));
        out->push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (cp & 0x3F)));
    } else {
        out->push_back('?');
    }
}

static void utf_Append(std::string* out, const char* bytes, size_t n, const uint16_t* upper)
{
    out->reserve(out->size() + n);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)bytes[i];
        UTF_Put(out, c < 0x80 ? c : upper[c - 0x80]);
    }
}

void UTF_Append850(std::string* out, const char* bytes, size_t n)
{
    utf_Append(out, bytes, n, utf_Cp850);
}

void UTF_Append437(std::string* out, const char* bytes, size_t n)
{
    utf_Append(out, bytes, n, utf_Cp437);
}

/* ==== Decoding ==== */

/* The smallest code point each sequence length may carry; anything below is over-long. */
static constexpr uint32_t utf_MinOfLen[5] = {0, 0, 0x80, 0x800, 0x10000};

int UTF_Decode850(UtfDecoder* d, unsigned char b)
{
    bool continuation = (b & 0xC0) == 0x80;
    if (d->need > 0) {
        if (!continuation) {
            *d = UtfDecoder{};
            return UTF_BROKEN;
        }
        d->cp = (d->cp << 6) | (b & 0x3F);
        if (--d->need > 0)
            return UTF_MORE;
        uint32_t cp = d->cp;
        int len = d->len;
        *d = UtfDecoder{};
        if (cp < utf_MinOfLen[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return '?';
        return UTF_ToCp850(cp);
    }
    if (b < 0x80)
        return b;
    if (continuation || b >= 0xF8)
        return '?';
    /* C0 and C1 start two-byte sequences that can only be over-long: they are read whole
     * and refused at their end, like every other over-long form. */
    d->len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    d->need = d->len - 1;
    d->cp = b & (0x7F >> d->len);
    return UTF_MORE;
}

size_t UTF_DecodeText850(char* text, size_t n)
{
    UtfDecoder d;
    size_t out = 0;
    for (size_t i = 0; i < n;) {
        int c = UTF_Decode850(&d, (unsigned char)text[i]);
        if (c == UTF_MORE) {
            i++;
            continue;
        }
        if (c == UTF_BROKEN) {
            text[out++] = '?'; /* the byte that broke it is read again */
            continue;
        }
        text[out++] = (char)c;
        i++;
    }
    if (UTF_Open(d))
        text[out++] = '?';
    return out;
}
