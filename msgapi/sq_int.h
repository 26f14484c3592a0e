/* msgapi internals: the state behind the handles and the helpers the library's files share
 * (error keeping, file I/O, the lock, the index, the frames); the on-disk records are in
 * sq_layout.h. Nothing here is for users of the library. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "msgapi/sq_layout.h"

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
    /* The data file's first page, mapped read-only: the header as it is now, without a
     * system call (nullptr: read with pread). See sq_area.cpp. */
    const uint8_t* map = nullptr;
    uint32_t gen = 0;            /* counts the header changes sq_ReadBase has seen */
    /* The bytes the last open read of its message (frame, header, control, text as far as
     * they came), for the read that follows it; `owner` the handle they belong to. */
    std::vector<uint8_t> rbuf;
    size_t rbuf_len = 0;
    SqMsg* rbuf_owner = nullptr;
    std::vector<SqMsg*> spare;   /* closed message handles, kept for the next open */
    /* The header the last look checked the files' names against, and when (sq_Look). */
    uint8_t looked[SQ_BASE_LEN] = {};
    uint32_t looked_ms = 0;
};

/* How often a look that finds the header unchanged still checks that the area's name names
 * the files it has open: a pack by another tool replaces them without touching the old ones.
 * (Our own pack changes the old header, which every look notices at once.) */
constexpr uint32_t SQ_RELOOK_MS = 1000;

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
    MsgHeader hdr;             /* its stored header as the open read it */
    uint32_t gen;              /* the area's header count at the open */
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

/* Whole reads and writes at an offset; false on a short read or any failure (errno kept).
 * The calls beneath go through sq_Io (sq_io.h). */
bool sq_PRead(int fd, void* buf, size_t n, uint64_t ofs);
bool sq_PWrite(int fd, const void* buf, size_t n, uint64_t ofs);
extern uint64_t sq_SyncCount, sq_CommitCount; /* MsgGetStats (sq_batch.cpp) */
/* Flushes a file's data to the disk; false after keeping the error. */
bool sq_Sync(SqArea* sq, int fd);
/* Flushes both files, the two flushes at the same time; false after keeping the error. */
bool sq_SyncBoth(SqArea* sq);

/* Reads and checks the base header into sq->base and the handle's counts. 0 or -1. */
int sq_ReadBase(MsgArea* area);
/* After a lockless look failed: true when the base is not as sq_ReadBase last saw it (header
 * bytes, file lengths) or a change is under way (its mark: see sq_mend.cpp). Keeps no error. */
bool sq_Moving(MsgArea* area);
/* sq_ReadBase for a lockless look: when the header has changed since the last look (or a
 * second has passed), it also checks that the area's name still names the files open here,
 * and opens the new ones a pack put in place. 0 or -1. */
int sq_Look(MsgArea* area);
/* Opens an area only to look at it: read-only, nothing mended, for sqfix check. */
HAREA sq_OpenToLook(const char* path);
/* Writes sq->base (encoded) over the header. 0 or -1. */
int sq_WriteBase(SqArea* sq);

/* Takes the base's write lock (bounded wait) and re-reads the header; files a pack has
 * replaced are opened again first. 0 or -1. */
int sq_Lock(MsgArea* area);
void sq_Unlock(SqArea* sq);
/* Runs work() with out of memory made the library's failure (reported for sq, which may be
 * null): work's result, or after the report nullptr for a handle and -1 for a status. No
 * exception leaves the library. */
template <typename Work>
auto sq_NoThrow(const SqArea* sq, Work&& work) -> decltype(work())
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        int rc = sq_Fail(sq, MERR_NOMEM, "out of memory");
        if constexpr (std::is_pointer_v<decltype(work())>)
            return nullptr;
        else
            return rc;
    }
}
/* Runs change() (giving 0 or -1) with the write lock held: taken first, let go after, out of
 * memory made a failure. 0 or -1. */
template <typename Change>
int sq_Locked(MsgArea* area, Change&& change)
{
    if (sq_Lock(area) != 0)
        return -1;
    int rc = sq_NoThrow(area->sq, change);
    sq_Unlock(area->sq);
    return rc;
}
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
struct SqLookFn {
    void* ctx;
    int (*call)(void* ctx);
};
int sq_SteadyFn(MsgArea* area, const char* what, uint32_t n, SqLookFn look, bool fresh);
/* (A template over the look, so that no call allocates a function object.) */
template <typename Look>
int sq_Steady(MsgArea* area, const char* what, uint32_t n, Look&& look, bool fresh = true)
{
    return sq_SteadyFn(area, what, n, {&look, [](void* p) { return (*(std::remove_reference_t<Look>*)p)(); }},
                       fresh);
}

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
/* The checks of sq_LoadMessage on bytes already read (frame header and stored header, at
 * least SQ_FRAME_LEN + SQ_XMSG_LEN of them, from x.ofs). 0 or -1. */
int sq_CheckFrameBytes(SqArea* sq, uint32_t msgn, const SqIdx& x, const uint8_t* raw, SqFrame* f,
                       MsgHeader* h);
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

/* ==== New messages (sq_write.cpp; sq_batch.cpp adds many with one commit) ==== */

/* Where a new message goes and what it links to, all worked out before anything is written. */
struct SqPlan {
    uint32_t uid = 0, need = 0;    /* its uid; its frame's bytes after the frame header */
    uint32_t ofs = 0;              /* its frame */
    bool reuse = false;            /* into the free frame `freef`, else at the end of frames */
    SqFrame freef{}, f{};          /* f: the frame header it gets */
    uint32_t tail_ofs = 0, first = 0; /* the frames of the last message (0: none) and the first */
    SqFrame tail{};
};

/* The header as stored: marked with its uid, with the text date and the arrival time filled
 * in where the caller left them out. */
void sq_StoredHeader(const MsgHeader& in, uint32_t uid, uint8_t* out);
/* The uid the next new message gets. 0 or -1. */
int sq_NextUid(SqArea* sq, uint32_t* uid);
/* Lock held, before new messages are added: a change a crash left is finished, the limit
 * applied, room for one more checked. 0 or -1. */
int sq_PrepareNew(MsgArea* area);
/* The chain's ends from the index: p->tail_ofs and p->tail (the last message), p->first. */
int sq_ChainTail(SqArea* sq, SqPlan* p);
/* Steps 1-2 of a new message: its frame (p.f at p.ofs) and its index record in `slot`, where
 * no reader looks, and with `mark` a blank record after it that lasts until the index file
 * is cut after the commit (see sq_write.cpp). Not flushed. 0 or -1. */
int sq_WriteUnseen(SqArea* sq, const SqPlan& p, const MsgHeader& hdr, const char* text,
                   uint32_t textlen, uint32_t clen, const char* ctrl, uint32_t slot, bool mark = false);
/* Step 3, after the flush: a reused frame off the free chain (flushed), the tail's forward
 * link to p.ofs (flushed with `flush_link`, else left to the commit's flush). 0 or -1. */
int sq_LinkNew(SqArea* sq, SqPlan& p, bool flush_link = true);
/* The commit of `count` new messages from p.ofs (uids from p.uid) to the frame `last`: the
 * header with the new count, uid counter, chain ends and end of frames, flushed; then the
 * index file cut to the count. 0 or -1. */
int sq_CommitNew(MsgArea* area, const SqPlan& p, uint32_t count, uint32_t last, uint32_t end_frame);

/* ==== Changes (sq_kill.cpp) ==== */

/* Deletes message n under the lock already held; header written. 0 or -1. */
int sq_KillLocked(MsgArea* area, uint32_t msgn);
/* Takes uid `reply` out of the reply slots of the message with uid `orig` (later slots move
 * up), lock held; written and flushed. A message that is gone, or has no such slot, is left.
 * 0 or -1. (sq_write.cpp) */
int sq_DropReply(SqArea* sq, uint32_t orig, uint32_t reply);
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
