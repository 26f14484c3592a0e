/* msgapi: frames of the data file. Every frame is a 28-byte header and the room it owns;
 * message frames form one doubly linked chain in number order, released frames another (the
 * free chain), and both are interleaved anywhere between the base header and the end of
 * frames. Reading checks every link and length against the file before it is used, so a
 * damaged base gives an error, not a wild read; walks are bounded by the number of frames
 * the file can hold. */
#include <cerrno>
#include <cstring>
#include <vector>

#include "msgapi/sq_int.h"

/* ==== Frame headers ==== */

/* A frame at ofs must start after the base header and end before the end of frames. */
static int sq_CheckPlace(SqArea* sq, uint32_t ofs, uint64_t len, const char* what)
{
    const SqBase& b = sq->base;
    if (ofs < b.len || (uint64_t)ofs + len > b.end_frame)
        return sq_Fail(sq, MERR_BADF, "%s at %u lies outside the frames (%u..%u)", what, ofs,
                       (unsigned)b.len, b.end_frame);
    return 0;
}

static int sq_ReadFail(SqArea* sq, uint32_t ofs)
{
    if (errno)
        return sq_Fail(sq, MERR_BADF, "reading the frame at %u failed: %s", ofs, strerror(errno));
    return sq_Fail(sq, MERR_BADF, "the frame at %u is cut off by the end of the data file", ofs);
}

int sq_ReadFrame(SqArea* sq, uint32_t ofs, SqFrame* f)
{
    if (sq_CheckPlace(sq, ofs, SQ_FRAME_LEN, "frame") != 0)
        return -1;
    uint8_t raw[SQ_FRAME_LEN];
    if (!sq_PRead(sq->fd_sqd, raw, SQ_FRAME_LEN, ofs))
        return sq_ReadFail(sq, ofs);
    sq_DecodeFrame(raw, f);
    if (f->id != SQ_FRAME_ID)
        return sq_Fail(sq, MERR_BADF, "the frame at %u has a bad id 0x%08X", ofs, f->id);
    if (sq_CheckPlace(sq, ofs, (uint64_t)SQ_FRAME_LEN + f->frame_length, "the end of the frame") != 0)
        return -1;
    return 0;
}

int sq_WriteFrame(SqArea* sq, uint32_t ofs, const SqFrame& f)
{
    uint8_t raw[SQ_FRAME_LEN];
    sq_EncodeFrame(f, raw);
    if (!sq_PWrite(sq->fd_sqd, raw, SQ_FRAME_LEN, ofs))
        return sq_Fail(sq, MERR_NODS, "writing the frame at %u failed: %s", ofs, strerror(errno));
    return 0;
}

/* ==== Message frames ==== */

/* The checks of sq_LoadMessage on raw, the frame header and stored header as read (whole:
 * all of them were there). */
static int sq_CheckLoaded(SqArea* sq, uint32_t msgn, const SqIdx& x, const uint8_t* raw,
                          bool whole, SqFrame* f, MsgHeader* h, uint32_t* hash)
{
    sq_DecodeFrame(raw, f);
    if (f->id != SQ_FRAME_ID)
        return sq_Fail(sq, MERR_BADMSG, "message %u: the frame at %u has a bad id 0x%08X", msgn,
                       x.ofs, f->id);
    if (f->type == SQ_FRAME_UPDATE)
        return sq_Fail(sq, MERR_SHARE, "message %u is being rewritten by another program", msgn);
    if (f->type == SQ_FRAME_FREE)
        return sq_Fail(sq, MERR_BADMSG, "message %u: its index entry points at a free frame",
                       msgn);
    if (f->type != SQ_FRAME_NORMAL)
        return sq_Fail(sq, MERR_BADMSG, "message %u: its frame has the unknown type %u", msgn,
                       (unsigned)f->type);
    if (f->msg_length > f->frame_length || (uint64_t)SQ_XMSG_LEN + f->clen > f->msg_length)
        return sq_Fail(sq, MERR_BADMSG,
                       "message %u: impossible lengths (frame %u, message %u, control %u)", msgn,
                       f->frame_length, f->msg_length, f->clen);
    if (sq_CheckPlace(sq, x.ofs, (uint64_t)SQ_FRAME_LEN + f->frame_length, "the end of a message frame") != 0)
        return -1;
    if (!whole)
        return sq_ReadFail(sq, x.ofs);
    MsgHeader tmp;
    if (!h)
        h = &tmp;
    sq_DecodeXmsg(raw + SQ_FRAME_LEN, h);
    if ((h->attr & MSGUID) && h->umsgid != x.uid)
        return sq_Fail(sq, MERR_BADMSG, "message %u: its frame holds uid %u, the index says %u",
                       msgn, h->umsgid, x.uid);
    if (hash)
        *hash = sq_IdxHash(raw + SQ_FRAME_LEN);
    return 0;
}

int sq_CheckFrameBytes(SqArea* sq, uint32_t msgn, const SqIdx& x, const uint8_t* raw, SqFrame* f,
                       MsgHeader* h)
{
    if (sq_CheckPlace(sq, x.ofs, SQ_FRAME_LEN, "the index entry of a message") != 0)
        return -1;
    return sq_CheckLoaded(sq, msgn, x, raw, true, f, h, nullptr);
}

int sq_LoadMessage(SqArea* sq, uint32_t msgn, const SqIdx& x, SqFrame* f, MsgHeader* h,
                   uint32_t* hash)
{
    if (x.ofs == 0)
        return sq_Fail(sq, MERR_BADMSG, "message %u has no frame (blank index record)", msgn);
    if (sq_CheckPlace(sq, x.ofs, SQ_FRAME_LEN, "the index entry of a message") != 0)
        return -1;
    uint8_t raw[SQ_FRAME_LEN + SQ_XMSG_LEN];
    bool whole = sq_PRead(sq->fd_sqd, raw, sizeof raw, x.ofs);
    if (!whole && errno)
        return sq_ReadFail(sq, x.ofs);
    return sq_CheckLoaded(sq, msgn, x, raw, whole, f, h, hash);
}

int sq_LoadMessageWith(SqArea* sq, uint32_t msgn, const SqIdx& x, SqFrame* f, MsgHeader* h,
                       uint8_t* after, size_t more, bool* got)
{
    *got = false;
    if (x.ofs == 0 || sq_CheckPlace(sq, x.ofs, SQ_FRAME_LEN + SQ_XMSG_LEN + more, "a message") != 0)
        return sq_LoadMessage(sq, msgn, x, f, h);
    std::vector<uint8_t> raw(SQ_FRAME_LEN + SQ_XMSG_LEN + more);
    if (!sq_PRead(sq->fd_sqd, raw.data(), raw.size(), x.ofs))
        return sq_LoadMessage(sq, msgn, x, f, h); /* cut short: the plain read tells why */
    if (sq_CheckLoaded(sq, msgn, x, raw.data(), true, f, h, nullptr) != 0)
        return -1;
    memcpy(after, raw.data() + SQ_FRAME_LEN + SQ_XMSG_LEN, more);
    *got = true;
    return 0;
}

int sq_ChainFrame(SqArea* sq, uint32_t msgn, uint32_t* ofs, SqFrame* f)
{
    SqIdx x;
    if (sq_ReadIdx(sq, msgn, &x) != 0)
        return -1;
    if (x.ofs == 0)
        return sq_Fail(sq, MERR_SHARE, "message %u is being written by another program", msgn);
    if (sq_ReadFrame(sq, x.ofs, f) != 0)
        return -1;
    if (f->type != SQ_FRAME_NORMAL && f->type != SQ_FRAME_UPDATE)
        return sq_Fail(sq, MERR_BADMSG, "message %u: its frame is not a message (type %u)", msgn,
                       (unsigned)f->type);
    *ofs = x.ofs;
    return 0;
}

/* ==== Free chain ==== */

/* Walking the chain checks each frame: a free frame whose back link names the frame we came
 * from. That also catches every loop (a loop needs a frame with two predecessors); the step
 * bound is there for the rest. A chain that fails is cut off at the next header write: its
 * frames then belong to no chain, which wastes their room until a pack but puts no message
 * at risk, and lets every tool write the base again. Such a chain is what a crash in the
 * middle of relinking leaves, since no two frame writes can be made at once. */
int64_t sq_FindFree(SqArea* sq, uint32_t need, SqFrame* found)
{
    SqBase& b = sq->base;
    uint64_t max_steps = (b.end_frame - b.len) / SQ_FRAME_LEN + 1;
    uint32_t prev = 0, cur = b.free_frame, best = 0;
    uint64_t steps = 0;
    bool broken = false;
    while (cur != 0) {
        SqFrame f;
        if (++steps > max_steps || sq_ReadFrame(sq, cur, &f) != 0 || f.type != SQ_FRAME_FREE ||
            f.prev != prev) {
            broken = true;
            break;
        }
        if (f.frame_length >= need && (best == 0 || f.frame_length < found->frame_length)) {
            best = cur;
            *found = f;
        }
        prev = cur;
        cur = f.next;
    }
    if (broken) {
        b.free_frame = b.last_free = 0;
        return 0;
    }
    b.last_free = prev; /* the walk is what counts, should a crash have left the tail behind */
    return best;
}

/* One link of the frame at ofs set to `to`: read, changed, written back. 0 or -1. */
static int sq_SetLink(SqArea* sq, uint32_t ofs, uint32_t SqFrame::*link, uint32_t to)
{
    SqFrame n;
    if (sq_ReadFrame(sq, ofs, &n) != 0)
        return -1;
    n.*link = to;
    return sq_WriteFrame(sq, ofs, n);
}

/* Looks like the neighbour relinking of sq_KillLocked (sq_kill.cpp) but is kept apart on
 * purpose, as their flush orders differ: this one flushes nothing itself, because its caller
 * writes the reused frame over it and flushes both together before the header commits; that
 * one relinks after the commit, from the index, and flushes before the frame is released. */
int sq_UnlinkFree(SqArea* sq, uint32_t ofs, const SqFrame& f)
{
    SqBase& b = sq->base;
    if (!f.prev)
        b.free_frame = f.next;
    else if (sq_SetLink(sq, f.prev, &SqFrame::next, f.next) != 0)
        return -1;
    if (!f.next)
        b.last_free = f.prev;
    else if (sq_SetLink(sq, f.next, &SqFrame::prev, f.prev) != 0)
        return -1;
    return 0;
}

/* The released frame is written first: until the old tail's link names it, it belongs to
 * no chain, which is harmless. A tail that is not a free frame (left by a crash) is not
 * written through: the released frame starts a new chain and the old one is cut off. */
int sq_ReleaseFrame(SqArea* sq, uint32_t ofs, SqFrame f)
{
    SqBase& b = sq->base;
    uint32_t tail = b.last_free;
    SqFrame t;
    if (tail != 0 && (tail == ofs || sq_ReadFrame(sq, tail, &t) != 0 || t.type != SQ_FRAME_FREE))
        tail = 0;
    f.id = SQ_FRAME_ID;
    f.type = SQ_FRAME_FREE;
    f.msg_length = 0;
    f.clen = 0;
    f.prev = tail;
    f.next = 0;
    if (sq_WriteFrame(sq, ofs, f) != 0)
        return -1;
    if (tail) {
        t.next = ofs;
        if (sq_WriteFrame(sq, tail, t) != 0)
            return -1;
    } else {
        b.free_frame = ofs;
    }
    b.last_free = ofs;
    return 0;
}
