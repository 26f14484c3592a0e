/* msgapi internals: the on-disk records of a Squish base, the state behind the handles, and
 * the helpers the library's files share (error keeping, file I/O, the lock, the index, the
 * frames). Nothing here is for users of the library. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"

/* ==== On-disk sizes and values ==== */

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

/* Offsets of base header fields that the library changes. */
enum SqBaseOfs : uint32_t {
    SQB_LEN = 0,
    SQB_NUM_MSG = 4,
    SQB_HIGH_MSG = 8,
    SQB_SKIP_MSG = 12,
    SQB_HIGH_WATER = 16,
    SQB_UID = 20,
    SQB_BASE = 24,
    SQB_BEGIN_FRAME = 104,
    SQB_LAST_FRAME = 108,
    SQB_FREE_FRAME = 112,
    SQB_LAST_FREE = 116,
    SQB_END_FRAME = 120,
    SQB_MAX_MSG = 124,
    SQB_KEEP_DAYS = 128,
    SQB_SZ_SQHDR = 130,
};

/* The base header, decoded. `raw` keeps the bytes as read, so that reserved bytes other
 * tools may use are written back unchanged. */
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

/* ==== Handles ==== */

constexpr uint32_t SQ_MSG_ID = 0x0302484D;

struct SqArea {
    std::string path;          /* base path without extension */
    int fd_sqd = -1, fd_sqi = -1;
    bool read_only = false;
    bool echo = false;
    SqBase base{};             /* as last read */
    uint64_t sqd_size = 0, sqi_size = 0; /* the file lengths seen with it */
    /* The header bytes the lengths were last checked against: the same bytes read again
     * need no new check (see sq_ReadBase). */
    uint8_t sized_base[SQ_BASE_LEN] = {};
    bool sized = false;
    std::vector<SqMsg*> msgs;  /* message handles open in this area */
    /* The index's records for lookups, read whole; good while the base header read with
     * them is the one on disk (every change to the index changes the header too). */
    std::vector<SqIdx> idx;
    uint8_t idx_base[SQ_BASE_LEN] = {};
    bool idx_valid = false;
    uint8_t idx_missed[SQ_BASE_LEN] = {}; /* the header of the last open that found no cache */
    SqBatch* batch = nullptr;  /* the batch that holds the area (sq_batch.cpp) */
};

struct SqMsg {
    uint32_t id;               /* SQ_MSG_ID while open */
    MsgArea* area;
    int mode;
    bool stored;               /* a frame exists (stored message, or a new one written) */
    uint32_t msgn;             /* its number when opened or stored (for messages) */
    uint32_t uid;              /* uid of the stored message */
    uint32_t frame;            /* its frame offset */
    SqFrame fh;                /* its frame header as last seen */
    uint32_t body_len;         /* text length of the frame */
    uint32_t read_pos;         /* where the last read stopped */
    uint32_t write_pos;        /* where appended text goes */
};

/* ==== Little-endian access ==== */

inline uint16_t sq_Get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t sq_Get32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
           ((uint32_t)p[3] << 24);
}
inline void sq_Put16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void sq_Put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* ==== Errors (sq_api.cpp) ==== */

/* Keeps the code and a text "<area>: <what>" as the last error; returns -1. */
int sq_Fail(const SqArea* sq, int code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
/* The last error kept aside while other looks are made, and put back (returns -1). */
struct SqError {
    int code;
    std::string text;
};
SqError sq_KeepError();
int sq_PutError(const SqError& e);
bool sq_ApiOpen();
void sq_RegisterArea(MsgArea* area);
void sq_ForgetArea(MsgArea* area);

/* Checks a handle given by the caller; on failure the error is kept. */
SqArea* sq_CheckArea(HAREA area);
SqMsg* sq_CheckMsg(HMSG msg);

/* ==== Records (sq_record.cpp) ==== */

void sq_DecodeBase(SqBase* b);   /* fields from b->raw */
void sq_EncodeBase(SqBase* b);   /* b->raw from the fields */
void sq_DecodeFrame(const uint8_t* p, SqFrame* f);
void sq_EncodeFrame(const SqFrame& f, uint8_t* p);
void sq_DecodeXmsg(const uint8_t* p, MsgHeader* h);
void sq_EncodeXmsg(const MsgHeader& h, uint8_t* p);
/* As sq_EncodeXmsg, over the stored header `stored`: text fields the caller left as a read
 * gave them keep their stored bytes (a full-width field keeps its last character). */
void sq_EncodeXmsgOver(const MsgHeader& h, const uint8_t* stored, uint8_t* p);
void sq_DecodeIdx(const uint8_t* p, SqIdx* x);
void sq_EncodeIdx(const SqIdx& x, uint8_t* p);
/* "DD Mon YY  HH:MM:SS" from a DOS date and time. */
void sq_FtscDate(MsgStamp s, char out[MSG_FTSC_LEN]);
MsgStamp sq_Now();

/* ==== Files, header and lock (sq_area.cpp) ==== */

/* Whole reads and writes at an offset; false on a short read or any failure (errno kept). */
bool sq_PRead(int fd, void* buf, size_t n, uint64_t ofs);
bool sq_PWrite(int fd, const void* buf, size_t n, uint64_t ofs);
/* For the crash tests: the number of writes and flushes so far, and (when >= 0) how many
 * more are made before the process ends as if it had crashed, losing the writes not yet
 * flushed that sq_CrashLose marks (bit i: the i-th of them). See sq_area.cpp. */
extern int sq_CrashCountdown;
extern uint32_t sq_CrashLose;
extern size_t sq_CrashCut; /* a write longer than this is cut there, then the process ends */
extern unsigned sq_WriteCount;
extern uint64_t sq_SyncCount, sq_CommitCount; /* MsgGetStats */
/* The writes to fd are on the disk (or the file is closed): no crash can take them back. */
void sq_Flushed(int fd);
/* Flushes a file's data to the disk; false after keeping the error. */
bool sq_Sync(SqArea* sq, int fd);

/* Reads and checks the base header into sq->base and the handle's counts. 0 or -1. */
int sq_ReadBase(MsgArea* area);
/* After a lockless look failed: true when the base is not as sq_ReadBase last saw it (header
 * bytes, file lengths) or a change is under way (its mark: see sq_mend.cpp). Keeps no error. */
bool sq_Moving(MsgArea* area);
/* Writes sq->base (encoded) over the header. 0 or -1. */
int sq_WriteBase(SqArea* sq);

/* Takes the base's write lock (bounded wait) and re-reads the header; files a pack has
 * replaced are opened again first. 0 or -1. */
int sq_Lock(MsgArea* area);
void sq_Unlock(SqArea* sq);
/* A shared lock, one try, for a reader's last look: no change can be under way while it is
 * held. 0 taken (undo with sq_Unlock), 1 busy or refused. */
int sq_ShareLockOnce(SqArea* sq);
/* The lock alone, bounded wait, the header not read (for repairs of bad headers). 0 or -1. */
int sq_LockFiles(SqArea* sq);
/* Flushes the folder holding the area's files (after files were created or renamed). */
void sq_SyncFolder(const std::string& path);
/* Fails with MERR_EACCES when the base was opened read-only. */
int sq_CheckWritable(SqArea* sq);

/* ==== Reading without the lock (sq_msg.cpp) ==== */

/* Makes a lockless look until its answer holds: look() starts from the header just read;
 * a failure on the index or a frame is looked at again while the base is changing, the last
 * look is made under a shared lock when that is free, and a base that keeps changing gives
 * "<what> <n> moved" (MERR_NOENT). 0 or -1. */
int sq_Steady(MsgArea* area, const char* what, uint32_t n, const std::function<int()>& look,
              bool fresh = true);

/* ==== Index (sq_index.cpp) ==== */

/* Index record n-1 (message n, 1..count). 0 or -1. */
int sq_ReadIdx(SqArea* sq, uint32_t msgn, SqIdx* x);
/* The index held in memory (sq->idx), read again when the base header differs from the one
 * read with it. Only right after the header was read: inside a change the index may run
 * ahead of it. 0 or -1. */
int sq_CacheIdx(SqArea* sq);
int sq_WriteIdx(SqArea* sq, uint32_t msgn, const SqIdx& x);
/* Reads records first..last (message numbers) into out. 0 or -1. */
int sq_ReadIdxRange(SqArea* sq, uint32_t first, uint32_t last, std::vector<SqIdx>* out);
/* Number of the message with this uid in the current count, by binary search; 0 when
 * absent. -1 on a read failure. With a mode other than exact, the neighbour. */
int64_t sq_FindUid(SqArea* sq, uint32_t uid, int mode);
/* Removes record n: later records move up one, a blank record takes the last slot.
 * The count in the header is not changed. 0 or -1. */
int sq_RemoveIdx(SqArea* sq, uint32_t msgn);
/* A blank record (no frame, no uid) at the end of the count is what an interrupted delete
 * leaves (other tools' placeholders carry a real uid): it is dropped from sq->base, to go
 * with the next header write. 0 or -1. */
int sq_DropBlank(SqArea* sq);
/* The frame offset of message n; `fallback` when its record has none yet. 0 or -1. */
int sq_IdxOfs(SqArea* sq, uint32_t msgn, uint32_t fallback, uint32_t* ofs);
/* Cuts the index file to the header's count. */
void sq_TrimIdx(SqArea* sq);
/* The index hash of a stored header (the 238 bytes as on disk): the hash of its whole `to`
 * field, all 36 bytes when it has no zero, as other tools compute it (a header read into a
 * MsgHeader has lost the 36th), and the read bit. */
uint32_t sq_IdxHash(const uint8_t* xmsg);

/* ==== Frames (sq_frame.cpp) ==== */

/* Reads the frame header at ofs and checks it lies in the data file. 0 or -1. */
int sq_ReadFrame(SqArea* sq, uint32_t ofs, SqFrame* f);
int sq_WriteFrame(SqArea* sq, uint32_t ofs, const SqFrame& f);
/* Reads and checks the frame of a message (index record x of message msgn): a normal frame
 * whose lengths fit and whose stored uid (when marked) is x.uid. Fills f and, when given,
 * the header and the index hash its stored header calls for. 0 or -1. */
int sq_LoadMessage(SqArea* sq, uint32_t msgn, const SqIdx& x, SqFrame* f, MsgHeader* h,
                   uint32_t* hash = nullptr);
/* As sq_LoadMessage, and in the same read the `more` bytes that follow the stored header
 * (control lines, then text) into `after`: one read for a whole message. *got tells whether
 * they were all there; without them the frame is still loaded and checked. */
int sq_LoadMessageWith(SqArea* sq, uint32_t msgn, const SqIdx& x, SqFrame* f, MsgHeader* h,
                       uint8_t* after, size_t more, bool* got);
/* The frame of message n as a link of the message chain: a normal (or updating) frame.
 * MERR_SHARE while another program has the message half written. 0 or -1. */
int sq_ChainFrame(SqArea* sq, uint32_t msgn, uint32_t* ofs, SqFrame* f);
/* Finds a free frame with room for `need` bytes (best fit); 0 when none. A free chain that
 * fails its checks is cut off in sq->base (its frames stay unused). 0/offset, or -1. */
int64_t sq_FindFree(SqArea* sq, uint32_t need, SqFrame* found);
/* Takes the free frame at ofs (as returned by sq_FindFree) off the free chain: neighbours
 * on disk, ends in sq->base. 0 or -1. */
int sq_UnlinkFree(SqArea* sq, uint32_t ofs, const SqFrame& f);
/* Puts frame ofs (its header f) at the tail of the free chain: its header and the old tail
 * on disk, the ends in sq->base. 0 or -1. */
int sq_ReleaseFrame(SqArea* sq, uint32_t ofs, SqFrame f);

/* ==== New messages (sq_write.cpp; sq_batch.cpp adds many at once) ==== */

/* The header as stored: marked with its uid, the text date and the arrival time filled in
 * where the caller left them out. */
void sq_StoredHeader(const MsgHeader& in, uint32_t uid, uint8_t* out);
/* The uid the next new message gets. 0 or -1. */
int sq_NextUid(SqArea* sq, uint32_t* uid);
/* Lock held, before new messages are added: a change a crash left is finished, the limit
 * applied, and the chain's end found: the last message's frame (tail_ofs 0 for none) and the
 * first message's. 0 or -1. */
int sq_NewTail(MsgArea* area, uint32_t* tail_ofs, SqFrame* tail, uint32_t* first);
/* Writes a new message's frame at ofs where no reader looks (past the end of frames, or in
 * a free frame's room: `reuse`, its frame header is then left for the link step): frame
 * header f, message header, control, text, zeros up to f.msg_length. The stored message
 * header bytes in xmsg. 0 or -1. */
int sq_WriteNewFrame(SqArea* sq, uint32_t ofs, const SqFrame& f, bool reuse, const MsgHeader& hdr,
                     uint32_t uid, const char* text, uint32_t textlen, const char* ctrl, uint8_t* xmsg);
/* After the new frames and their index records are flushed: the tail's link to the first new
 * frame `from` (flushed), then the commit of `count` messages ending at frame `last`: the
 * header with the new counts, uid counter, chain ends and end of frames, flushed; the index
 * file cut to the count. 0 or -1. */
int sq_CommitNew(MsgArea* area, uint32_t tail_ofs, SqFrame tail, uint32_t first, uint32_t from,
                 uint32_t last, uint32_t count, uint32_t next_uid, uint32_t end_frame);

/* ==== Changes (sq_kill.cpp) ==== */

/* Deletes message n under the lock already held; header written. 0 or -1. */
int sq_KillLocked(MsgArea* area, uint32_t msgn);
/* Applies the message limit before a new message is added (lock held). 0, or -1 when the
 * header can no longer be read. */
int sq_Purge(MsgArea* area);

/* ==== Finishing interrupted changes (sq_mend.cpp) ==== */

/* A record past the count, or a blank last record: a change may have stopped half way. */
bool sq_NeedsMend(SqArea* sq);
/* The index as a mend keeps it: records in order whose frames hold them (hashes made right),
 * without blank records and copies; their frames in `frames`. 0, or 1 when the index has a
 * record of a message still being written or is damaged (nothing to keep then). */
int sq_SoundIndex(SqArea* sq, std::vector<SqIdx>* kept, std::vector<SqFrame>* frames);
/* Lock held: makes index, message chain and free chain agree (see sq_mend.cpp). `mended`
 * false when it declined to write (another program at work, or damage). 0 or -1. */
int sq_Mend(MsgArea* area, bool* mended);
/* Lock held, at the start of a change: mends when sq_NeedsMend says so. 0 or -1. */
int sq_Recover(MsgArea* area);
/* Takes the lock if it is free at once: 0 taken (header re-read), 1 busy, -1 failure. */
int sq_TryLock(MsgArea* area);
