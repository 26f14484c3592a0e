/* Code pages 850 and 437 as UTF-8, and the UTF-8 decoder (see utf8.h). The code pages'
 * Unicode mappings are terminal/charset's. */
#include "terminal/utf8.h"

#include "terminal/charset.h"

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

static void utf_Append(std::string* out, const char* bytes, size_t n,
                       uint32_t (*unicode)(unsigned char))
{
    out->reserve(out->size() + n);
    for (size_t i = 0; i < n; i++)
        UTF_Put(out, unicode((unsigned char)bytes[i]));
}

void UTF_Append850(std::string* out, const char* bytes, size_t n)
{
    utf_Append(out, bytes, n, CHS_Cp850ToUnicode);
}

void UTF_Append437(std::string* out, const char* bytes, size_t n)
{
    utf_Append(out, bytes, n, CHS_Cp437ToUnicode);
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
        return CHS_UnicodeToCp850(cp);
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
