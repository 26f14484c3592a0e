/* msgapi internals: the records of a Squish base as they lie on disk, one table per record
 * (base header, frame header, message header, index record): each field's offset and size,
 * its type, its name in the format's description and what it holds, in file order. The
 * library reads and writes the records by walking these tables (sq_record.cpp) and names a
 * single field by its row (SQF_NEXT.ofs); the tests look at the bytes through the same rows.
 * All values are little-endian. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "msgapi/msgapi.h"

/* ==== Sizes and values ==== */

constexpr uint32_t SQ_BASE_LEN = 256;   /* base header at offset 0 of .sqd */
constexpr uint32_t SQ_FRAME_LEN = 28;   /* frame header */
constexpr uint32_t SQ_XMSG_LEN = 238;   /* message header after the frame header */
constexpr uint32_t SQ_IDX_LEN = 12;     /* one index record */
constexpr uint32_t SQ_FRAME_ID = 0xAFAE4453;
constexpr uint32_t SQ_MAX_MSGS = 1000000; /* other tools refuse bases with more */
constexpr uint32_t SQ_NO_UID = 0xFFFFFFFF; /* uid of a blank index record */

enum SqFrameType : uint16_t {
    SQ_FRAME_NORMAL = 0,
    SQ_FRAME_FREE = 1,
    SQ_FRAME_LZSS = 2,
    SQ_FRAME_UPDATE = 3,
};

/* ==== The records, decoded ==== */

/* The base header. `raw` keeps the bytes as read, so that reserved bytes other tools may
 * use are written back unchanged. */
struct SqBase {
    uint8_t raw[SQ_BASE_LEN];
    uint16_t len;
    uint32_t num_msg, high_msg, skip_msg, high_water, uid;
    uint32_t begin_frame, last_frame, free_frame, last_free, end_frame;
    uint32_t max_msg;
    uint16_t keep_days, sz_sqhdr;
};

struct SqFrame {
    uint32_t id, next, prev, frame_length, msg_length, clen;
    uint16_t type, rsvd;
};

struct SqIdx {
    uint32_t ofs, uid, hash;
};

/* ==== Fields ==== */

enum SqType : uint8_t {
    SQT_U16,
    SQT_I16,
    SQT_U32,
    SQT_U32S,  /* an array of u32 */
    SQT_TEXT,  /* ASCIIZ: up to the first zero, the rest zero-filled */
    SQT_BYTES, /* reserved */
};

/* Where a field goes in the decoded structure: its member's offset and size. A field
 * without one is not decoded (the base header keeps it in `raw`). */
struct SqMember {
    int32_t at = -1;
    uint32_t size = 0;
};
#define SQ_IN(R, m) (SqMember{(int32_t)offsetof(R, m), (uint32_t)sizeof(((R*)nullptr)->m)})

struct SqField {
    uint32_t ofs, size;
    SqType type;
    const char* name;
    const char* meaning;
    SqMember member = {};
};

/* ==== Base header (offset 0 of .sqd) ==== */

constexpr SqField SQB_LEN        {  0,   2, SQT_U16,   "len",             "length of this header: 256", SQ_IN(SqBase, len)};
constexpr SqField SQB_RSVD1      {  2,   2, SQT_BYTES, "rsvd1",           "reserved"};
constexpr SqField SQB_NUM_MSG    {  4,   4, SQT_U32,   "num_msg",         "number of messages", SQ_IN(SqBase, num_msg)};
constexpr SqField SQB_HIGH_MSG   {  8,   4, SQT_U32,   "high_msg",        "highest message number: num_msg", SQ_IN(SqBase, high_msg)};
constexpr SqField SQB_SKIP_MSG   { 12,   4, SQT_U32,   "skip_msg",        "first messages the limit never deletes", SQ_IN(SqBase, skip_msg)};
constexpr SqField SQB_HIGH_WATER { 16,   4, SQT_U32,   "high_water",      "uid of the last message an echomail scanner saw", SQ_IN(SqBase, high_water)};
constexpr SqField SQB_UID        { 20,   4, SQT_U32,   "uid",             "uid the next new message gets", SQ_IN(SqBase, uid)};
constexpr SqField SQB_BASE       { 24,  80, SQT_TEXT,  "base",            "base path without extension (optional)"};
constexpr SqField SQB_BEGIN_FRAME{104,   4, SQT_U32,   "begin_frame",     "first frame of the message chain; 0: none", SQ_IN(SqBase, begin_frame)};
constexpr SqField SQB_LAST_FRAME {108,   4, SQT_U32,   "last_frame",      "last frame of the message chain; 0: none", SQ_IN(SqBase, last_frame)};
constexpr SqField SQB_FREE_FRAME {112,   4, SQT_U32,   "free_frame",      "first frame of the free chain; 0: none", SQ_IN(SqBase, free_frame)};
constexpr SqField SQB_LAST_FREE  {116,   4, SQT_U32,   "last_free_frame", "last frame of the free chain; 0: none", SQ_IN(SqBase, last_free)};
constexpr SqField SQB_END_FRAME  {120,   4, SQT_U32,   "end_frame",       "end of frames: where a new frame is appended", SQ_IN(SqBase, end_frame)};
constexpr SqField SQB_MAX_MSG    {124,   4, SQT_U32,   "max_msg",         "message limit; 0: none", SQ_IN(SqBase, max_msg)};
constexpr SqField SQB_KEEP_DAYS  {128,   2, SQT_U16,   "keep_days",       "age limit in days for packers; 0: none", SQ_IN(SqBase, keep_days)};
constexpr SqField SQB_SZ_SQHDR   {130,   2, SQT_U16,   "sz_sqhdr",        "size of a frame header: 28", SQ_IN(SqBase, sz_sqhdr)};
constexpr SqField SQB_RSVD2      {132, 124, SQT_BYTES, "rsvd2",           "reserved"};

constexpr SqField SQ_BASE_FIELDS[] = {
    SQB_LEN, SQB_RSVD1, SQB_NUM_MSG, SQB_HIGH_MSG, SQB_SKIP_MSG, SQB_HIGH_WATER, SQB_UID,
    SQB_BASE, SQB_BEGIN_FRAME, SQB_LAST_FRAME, SQB_FREE_FRAME, SQB_LAST_FREE, SQB_END_FRAME,
    SQB_MAX_MSG, SQB_KEEP_DAYS, SQB_SZ_SQHDR, SQB_RSVD2,
};

/* ==== Frame header (at the start of every frame) ==== */

constexpr SqField SQF_ID          { 0, 4, SQT_U32,   "id",           "signature 0xAFAE4453", SQ_IN(SqFrame, id)};
constexpr SqField SQF_NEXT        { 4, 4, SQT_U32,   "next_frame",   "next frame of the same chain; 0: the last", SQ_IN(SqFrame, next)};
constexpr SqField SQF_PREV        { 8, 4, SQT_U32,   "prev_frame",   "previous frame of the same chain; 0: the first", SQ_IN(SqFrame, prev)};
constexpr SqField SQF_FRAME_LENGTH{12, 4, SQT_U32,   "frame_length", "bytes the frame owns after this header", SQ_IN(SqFrame, frame_length)};
constexpr SqField SQF_MSG_LENGTH  {16, 4, SQT_U32,   "msg_length",   "bytes in use: message header, control lines, text", SQ_IN(SqFrame, msg_length)};
constexpr SqField SQF_CLEN        {20, 4, SQT_U32,   "clen",         "length of the control lines", SQ_IN(SqFrame, clen)};
constexpr SqField SQF_TYPE        {24, 2, SQT_U16,   "frame_type",   "normal, free, (LZSS), update", SQ_IN(SqFrame, type)};
constexpr SqField SQF_RSVD        {26, 2, SQT_U16,   "rsvd",         "reserved", SQ_IN(SqFrame, rsvd)};

constexpr SqField SQ_FRAME_FIELDS[] = {
    SQF_ID, SQF_NEXT, SQF_PREV, SQF_FRAME_LENGTH, SQF_MSG_LENGTH, SQF_CLEN, SQF_TYPE, SQF_RSVD,
};

/* ==== Message header (after the frame header; control lines follow it) ==== */

constexpr SqField SQX_ATTR        {  0,  4, SQT_U32,  "attr",         "attribute bits", SQ_IN(MsgHeader, attr)};
constexpr SqField SQX_FROM        {  4, 36, SQT_TEXT, "from",         "sender's name", SQ_IN(MsgHeader, from)};
constexpr SqField SQX_TO          { 40, 36, SQT_TEXT, "to",           "addressee's name (hashed into the index)", SQ_IN(MsgHeader, to)};
constexpr SqField SQX_SUBJ        { 76, 72, SQT_TEXT, "subj",         "subject", SQ_IN(MsgHeader, subj)};
constexpr SqField SQX_ORIG_ZONE   {148,  2, SQT_U16,  "orig.zone",    "origin zone", SQ_IN(MsgHeader, orig.zone)};
constexpr SqField SQX_ORIG_NET    {150,  2, SQT_U16,  "orig.net",     "origin net", SQ_IN(MsgHeader, orig.net)};
constexpr SqField SQX_ORIG_NODE   {152,  2, SQT_U16,  "orig.node",    "origin node", SQ_IN(MsgHeader, orig.node)};
constexpr SqField SQX_ORIG_POINT  {154,  2, SQT_U16,  "orig.point",   "origin point", SQ_IN(MsgHeader, orig.point)};
constexpr SqField SQX_DEST_ZONE   {156,  2, SQT_U16,  "dest.zone",    "destination zone", SQ_IN(MsgHeader, dest.zone)};
constexpr SqField SQX_DEST_NET    {158,  2, SQT_U16,  "dest.net",     "destination net", SQ_IN(MsgHeader, dest.net)};
constexpr SqField SQX_DEST_NODE   {160,  2, SQT_U16,  "dest.node",    "destination node", SQ_IN(MsgHeader, dest.node)};
constexpr SqField SQX_DEST_POINT  {162,  2, SQT_U16,  "dest.point",   "destination point", SQ_IN(MsgHeader, dest.point)};
constexpr SqField SQX_WRITTEN_DATE{164,  2, SQT_U16,  "written.date", "date written (the date word comes first)", SQ_IN(MsgHeader, date_written.date)};
constexpr SqField SQX_WRITTEN_TIME{166,  2, SQT_U16,  "written.time", "time written", SQ_IN(MsgHeader, date_written.time)};
constexpr SqField SQX_ARRIVED_DATE{168,  2, SQT_U16,  "arrived.date", "date stored in this base", SQ_IN(MsgHeader, date_arrived.date)};
constexpr SqField SQX_ARRIVED_TIME{170,  2, SQT_U16,  "arrived.time", "time stored", SQ_IN(MsgHeader, date_arrived.time)};
constexpr SqField SQX_UTC_OFS     {172,  2, SQT_I16,  "utc_ofs",      "writer's offset from UTC in minutes", SQ_IN(MsgHeader, utc_ofs)};
constexpr SqField SQX_REPLYTO     {174,  4, SQT_U32,  "replyto",      "uid of the message this one answers; 0: none", SQ_IN(MsgHeader, replyto)};
constexpr SqField SQX_REPLIES     {178, 36, SQT_U32S, "replies",      "uids of up to nine answers; 0: empty slot", SQ_IN(MsgHeader, replies)};
constexpr SqField SQX_UMSGID      {214,  4, SQT_U32,  "umsgid",       "the message's uid, valid with attr bit 0x20000", SQ_IN(MsgHeader, umsgid)};
constexpr SqField SQX_FTSC_DATE   {218, 20, SQT_TEXT, "ftsc_date",    "date as text: \"19 Apr 12  19:51:02\"", SQ_IN(MsgHeader, ftsc_date)};

constexpr SqField SQ_XMSG_FIELDS[] = {
    SQX_ATTR, SQX_FROM, SQX_TO, SQX_SUBJ,
    SQX_ORIG_ZONE, SQX_ORIG_NET, SQX_ORIG_NODE, SQX_ORIG_POINT,
    SQX_DEST_ZONE, SQX_DEST_NET, SQX_DEST_NODE, SQX_DEST_POINT,
    SQX_WRITTEN_DATE, SQX_WRITTEN_TIME, SQX_ARRIVED_DATE, SQX_ARRIVED_TIME,
    SQX_UTC_OFS, SQX_REPLYTO, SQX_REPLIES, SQX_UMSGID, SQX_FTSC_DATE,
};

/* ==== Index record (record n-1 of .sqi is message n) ==== */

constexpr SqField SQI_OFS {0, 4, SQT_U32, "ofs",    "frame of the message; 0: none (yet)", SQ_IN(SqIdx, ofs)};
constexpr SqField SQI_UID {4, 4, SQT_U32, "umsgid", "the message's uid; 0xFFFFFFFF: blank record", SQ_IN(SqIdx, uid)};
constexpr SqField SQI_HASH{8, 4, SQT_U32, "hash",   "hash of the addressee, bit 31: read", SQ_IN(SqIdx, hash)};

constexpr SqField SQ_IDX_FIELDS[] = {SQI_OFS, SQI_UID, SQI_HASH};

/* The decoding walk moves `size` bytes into a member by the field's type: the member must be
 * as wide as the field and the type must fit its size. */
constexpr bool sq_Decodable(std::span<const SqField> t)
{
    for (const SqField& f : t) {
        bool fits = f.type == SQT_U16 || f.type == SQT_I16 ? f.size == 2
                    : f.type == SQT_U32                     ? f.size == 4
                    : f.type == SQT_U32S                    ? f.size % 4 == 0
                                                            : true;
        if (!fits || (f.member.at >= 0 && f.member.size != f.size))
            return false;
    }
    return true;
}
static_assert(sq_Decodable(SQ_BASE_FIELDS) && sq_Decodable(SQ_FRAME_FIELDS) &&
              sq_Decodable(SQ_XMSG_FIELDS) && sq_Decodable(SQ_IDX_FIELDS));
