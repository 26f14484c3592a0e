/* msgapi: the on-disk records of a Squish base turned into the library's structures and
 * back, byte by byte and little-endian, so that nothing depends on the compiler's layout.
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

#include "msgapi/sq_int.h"

/* ==== Base header ==== */

void sq_DecodeBase(SqBase* b)
{
    const uint8_t* p = b->raw;
    b->len = sq_Get16(p + SQB_LEN);
    b->num_msg = sq_Get32(p + SQB_NUM_MSG);
    b->high_msg = sq_Get32(p + SQB_HIGH_MSG);
    b->skip_msg = sq_Get32(p + SQB_SKIP_MSG);
    b->high_water = sq_Get32(p + SQB_HIGH_WATER);
    b->uid = sq_Get32(p + SQB_UID);
    b->begin_frame = sq_Get32(p + SQB_BEGIN_FRAME);
    b->last_frame = sq_Get32(p + SQB_LAST_FRAME);
    b->free_frame = sq_Get32(p + SQB_FREE_FRAME);
    b->last_free = sq_Get32(p + SQB_LAST_FREE);
    b->end_frame = sq_Get32(p + SQB_END_FRAME);
    b->max_msg = sq_Get32(p + SQB_MAX_MSG);
    b->keep_days = sq_Get16(p + SQB_KEEP_DAYS);
    b->sz_sqhdr = sq_Get16(p + SQB_SZ_SQHDR);
}

void sq_EncodeBase(SqBase* b)
{
    uint8_t* p = b->raw;
    sq_Put16(p + SQB_LEN, b->len);
    sq_Put32(p + SQB_NUM_MSG, b->num_msg);
    sq_Put32(p + SQB_HIGH_MSG, b->high_msg);
    sq_Put32(p + SQB_SKIP_MSG, b->skip_msg);
    sq_Put32(p + SQB_HIGH_WATER, b->high_water);
    sq_Put32(p + SQB_UID, b->uid);
    sq_Put32(p + SQB_BEGIN_FRAME, b->begin_frame);
    sq_Put32(p + SQB_LAST_FRAME, b->last_frame);
    sq_Put32(p + SQB_FREE_FRAME, b->free_frame);
    sq_Put32(p + SQB_LAST_FREE, b->last_free);
    sq_Put32(p + SQB_END_FRAME, b->end_frame);
    sq_Put32(p + SQB_MAX_MSG, b->max_msg);
    sq_Put16(p + SQB_KEEP_DAYS, b->keep_days);
    sq_Put16(p + SQB_SZ_SQHDR, b->sz_sqhdr);
}

/* ==== Frame header ==== */

void sq_DecodeFrame(const uint8_t* p, SqFrame* f)
{
    f->id = sq_Get32(p);
    f->next = sq_Get32(p + 4);
    f->prev = sq_Get32(p + 8);
    f->frame_length = sq_Get32(p + 12);
    f->msg_length = sq_Get32(p + 16);
    f->clen = sq_Get32(p + 20);
    f->type = sq_Get16(p + 24);
    f->rsvd = sq_Get16(p + 26);
}

void sq_EncodeFrame(const SqFrame& f, uint8_t* p)
{
    sq_Put32(p, f.id);
    sq_Put32(p + 4, f.next);
    sq_Put32(p + 8, f.prev);
    sq_Put32(p + 12, f.frame_length);
    sq_Put32(p + 16, f.msg_length);
    sq_Put32(p + 20, f.clen);
    sq_Put16(p + 24, f.type);
    sq_Put16(p + 26, f.rsvd);
}

/* ==== Message header ==== */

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

static void sq_GetAddr(const uint8_t* p, NetAddr* a)
{
    a->zone = sq_Get16(p);
    a->net = sq_Get16(p + 2);
    a->node = sq_Get16(p + 4);
    a->point = sq_Get16(p + 6);
}

static void sq_PutAddr(uint8_t* p, const NetAddr& a)
{
    sq_Put16(p, a.zone);
    sq_Put16(p + 2, a.net);
    sq_Put16(p + 4, a.node);
    sq_Put16(p + 6, a.point);
}

void sq_DecodeXmsg(const uint8_t* p, MsgHeader* h)
{
    h->attr = sq_Get32(p);
    sq_GetText(p + 4, MSG_NAME_LEN, h->from);
    sq_GetText(p + 40, MSG_NAME_LEN, h->to);
    sq_GetText(p + 76, MSG_SUBJ_LEN, h->subj);
    sq_GetAddr(p + 148, &h->orig);
    sq_GetAddr(p + 156, &h->dest);
    h->date_written = {sq_Get16(p + 164), sq_Get16(p + 166)};
    h->date_arrived = {sq_Get16(p + 168), sq_Get16(p + 170)};
    h->utc_ofs = (int16_t)sq_Get16(p + 172);
    h->replyto = sq_Get32(p + 174);
    for (int i = 0; i < MSG_REPLIES; i++)
        h->replies[i] = sq_Get32(p + 178 + 4 * i);
    h->umsgid = sq_Get32(p + 214);
    sq_GetText(p + 218, MSG_FTSC_LEN, h->ftsc_date);
}

void sq_EncodeXmsg(const MsgHeader& h, uint8_t* p)
{
    sq_Put32(p, h.attr);
    sq_PutText(p + 4, MSG_NAME_LEN, h.from);
    sq_PutText(p + 40, MSG_NAME_LEN, h.to);
    sq_PutText(p + 76, MSG_SUBJ_LEN, h.subj);
    sq_PutAddr(p + 148, h.orig);
    sq_PutAddr(p + 156, h.dest);
    sq_Put16(p + 164, h.date_written.date);
    sq_Put16(p + 166, h.date_written.time);
    sq_Put16(p + 168, h.date_arrived.date);
    sq_Put16(p + 170, h.date_arrived.time);
    sq_Put16(p + 172, (uint16_t)h.utc_ofs);
    sq_Put32(p + 174, h.replyto);
    for (int i = 0; i < MSG_REPLIES; i++)
        sq_Put32(p + 178 + 4 * i, h.replies[i]);
    sq_Put32(p + 214, h.umsgid);
    sq_PutText(p + 218, MSG_FTSC_LEN, h.ftsc_date);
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
    static const struct {
        size_t at, width, field;
    } texts[] = {
        {4, MSG_NAME_LEN, offsetof(MsgHeader, from)},
        {40, MSG_NAME_LEN, offsetof(MsgHeader, to)},
        {76, MSG_SUBJ_LEN, offsetof(MsgHeader, subj)},
        {218, MSG_FTSC_LEN, offsetof(MsgHeader, ftsc_date)},
    };
    sq_EncodeXmsg(h, p);
    for (const auto& t : texts)
        if (sq_SameAsRead(stored + t.at, t.width, (const char*)&h + t.field))
            memcpy(p + t.at, stored + t.at, t.width);
}

/* ==== Index record ==== */

void sq_DecodeIdx(const uint8_t* p, SqIdx* x)
{
    x->ofs = sq_Get32(p);
    x->uid = sq_Get32(p + 4);
    x->hash = sq_Get32(p + 8);
}

void sq_EncodeIdx(const SqIdx& x, uint8_t* p)
{
    sq_Put32(p, x.ofs);
    sq_Put32(p + 4, x.uid);
    sq_Put32(p + 8, x.hash);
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
