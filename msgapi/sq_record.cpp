/* msgapi: the on-disk records of a Squish base turned into the library's structures and
 * back, byte by byte and little-endian, so that nothing depends on the compiler's layout:
 * each record's table (sq_layout.h) is walked, field by field.
 *
 * A header read gives its text fields back zero-terminated, so a name that fills all 36
 * bytes (or a subject all 72) loses its last character in memory. Rewriting a header must
 * not make that loss permanent: other tools store full-width fields, and the host rewrites
 * headers it did not write (read marks, reply links). So a rewrite is encoded over the
 * stored bytes, and a text field the caller hands back exactly as a read gave it keeps its
 * stored bytes; a field the caller changed is stored as given. (Cutting a stored full-width
 * field to its first 35 characters on purpose is the one change this cannot tell from "left
 * alone"; a caller that needs it writes the field one character shorter.) */
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>

#include "msgapi/sq_int.h"

/* ==== Walking a record's table ==== */

/* A text field is read up to its first zero and always ends with one in memory. */
static void sq_GetText(const uint8_t* p, size_t width, char* out)
{
    size_t n = 0;
    while (n < width - 1 && p[n])
        n++;
    memcpy(out, p, n);
    memset(out + n, 0, width - n);
}

/* Stored up to the first zero; the rest of the field is zeros. */
static void sq_PutText(uint8_t* p, size_t width, const char* in)
{
    size_t n = strnlen(in, width);
    memcpy(p, in, n);
    memset(p + n, 0, width - n);
}

/* The fields of table t that have a member: from the record's bytes p into the structure at
 * rec. The members are as wide as their fields (checked in sq_layout.h). */
static void sq_GetFields(std::span<const SqField> t, const uint8_t* p, void* rec)
{
    for (const SqField& f : t) {
        if (f.member.at < 0)
            continue;
        uint8_t* m = (uint8_t*)rec + f.member.at;
        if (f.type == SQT_U16 || f.type == SQT_I16) {
            uint16_t v = sq_Get16(p + f.ofs);
            memcpy(m, &v, sizeof v);
        } else if (f.type == SQT_U32 || f.type == SQT_U32S) {
            for (uint32_t i = 0; i < f.size; i += 4) {
                uint32_t v = sq_Get32(p + f.ofs + i);
                memcpy(m + i, &v, sizeof v);
            }
        } else if (f.type == SQT_TEXT) {
            sq_GetText(p + f.ofs, f.size, (char*)m);
        }
    }
}

/* The other way: the members of the structure at rec into the record's bytes p. */
static void sq_PutFields(std::span<const SqField> t, const void* rec, uint8_t* p)
{
    for (const SqField& f : t) {
        if (f.member.at < 0)
            continue;
        const uint8_t* m = (const uint8_t*)rec + f.member.at;
        if (f.type == SQT_U16 || f.type == SQT_I16) {
            uint16_t v;
            memcpy(&v, m, sizeof v);
            sq_Put16(p + f.ofs, v);
        } else if (f.type == SQT_U32 || f.type == SQT_U32S) {
            for (uint32_t i = 0; i < f.size; i += 4) {
                uint32_t v;
                memcpy(&v, m + i, sizeof v);
                sq_Put32(p + f.ofs + i, v);
            }
        } else if (f.type == SQT_TEXT) {
            sq_PutText(p + f.ofs, f.size, (const char*)m);
        }
    }
}

/* ==== The records ==== */

void sq_DecodeBase(SqBase* b)
{
    sq_GetFields(SQ_BASE_FIELDS, b->raw, b);
}

void sq_EncodeBase(SqBase* b)
{
    sq_PutFields(SQ_BASE_FIELDS, b, b->raw);
}

void sq_DecodeFrame(const uint8_t* p, SqFrame* f)
{
    sq_GetFields(SQ_FRAME_FIELDS, p, f);
}

void sq_EncodeFrame(const SqFrame& f, uint8_t* p)
{
    sq_PutFields(SQ_FRAME_FIELDS, &f, p);
}

void sq_DecodeXmsg(const uint8_t* p, MsgHeader* h)
{
    sq_GetFields(SQ_XMSG_FIELDS, p, h);
}

void sq_EncodeXmsg(const MsgHeader& h, uint8_t* p)
{
    sq_PutFields(SQ_XMSG_FIELDS, &h, p);
}

void sq_DecodeIdx(const uint8_t* p, SqIdx* x)
{
    sq_GetFields(SQ_IDX_FIELDS, p, x);
}

void sq_EncodeIdx(const SqIdx& x, uint8_t* p)
{
    sq_PutFields(SQ_IDX_FIELDS, &x, p);
}

/* The stored field p (width bytes) as a read gives it: equal to the caller's field? */
static bool sq_SameAsRead(const uint8_t* p, size_t width, const char* in)
{
    char read[MSG_SUBJ_LEN];
    sq_GetText(p, width, read);
    size_t n = strnlen(in, width);
    return n == strnlen(read, width) && memcmp(in, read, n) == 0;
}

void sq_EncodeXmsgOver(const MsgHeader& h, const uint8_t* stored, uint8_t* p)
{
    sq_EncodeXmsg(h, p);
    for (const SqField& f : SQ_XMSG_FIELDS)
        if (f.type == SQT_TEXT && sq_SameAsRead(stored + f.ofs, f.size, (const char*)&h + f.member.at))
            memcpy(p + f.ofs, stored + f.ofs, f.size);
}

/* ==== Dates ==== */

void sq_FtscDate(MsgStamp s, char out[MSG_FTSC_LEN])
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned day = s.date & 31, mon = (s.date >> 5) & 15, year = 1980 + (s.date >> 9);
    unsigned sec = (s.time & 31) * 2, min = (s.time >> 5) & 63, hour = s.time >> 11;
    const char* m = (mon >= 1 && mon <= 12) ? months[mon - 1] : "???";
    snprintf(out, MSG_FTSC_LEN, "%02u %s %02u  %02u:%02u:%02u", day, m, year % 100, hour % 100,
             min % 100, sec % 100);
}

MsgStamp sq_Now()
{
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    int year = tm.tm_year + 1900 - 1980;
    if (year < 0)
        year = 0;
    if (year > 127)
        year = 127;
    MsgStamp s;
    s.date = (uint16_t)(tm.tm_mday | ((tm.tm_mon + 1) << 5) | (year << 9));
    s.time = (uint16_t)((tm.tm_sec / 2) | (tm.tm_min << 5) | (tm.tm_hour << 11));
    return s;
}
