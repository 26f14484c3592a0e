/* msgapi: batches of new messages. A tosser stores a packet's messages for an area as one
 * change: the lock is taken once, and the files are flushed and the header committed once,
 * however many messages the packet holds.
 *
 * Why the order is safe: it is the order of a single new message (sq_write.cpp), with all of
 * the batch's messages in each step. Every added message is written at once past the end of
 * frames, frame after frame, where no reader looks, and its index record goes into the
 * slots past the count; the frames are linked to each other as they go (each one's forward
 * link names the next frame's place, the last one's is cleared before the flush), and the
 * first one back to the chain's tail. At the commit both files are flushed, then the tail's
 * forward link to the first new frame is written and flushed, then the header with the new
 * count, chain end and end of frames: the commit point for all of them at once. A crash
 * before it leaves the area as it was (the records past the count are the mark that makes
 * the next change cut the tail's link, sq_mend.cpp; the frames past the end are overwritten
 * by the next writer); after it, every message of the batch is there. Reply links come
 * after the commit, as header rewrites of single messages, so no header ever names a uid
 * that was not stored. Reused free frames are not offered here: appending keeps each
 * message's write one write, and a batch's frames one run of the file. */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "msgapi/sq_int.h"

struct SqBatch {
    MsgArea* area;
    SqPlan plan;              /* the chain's ends before the batch, its first uid and frame */
    uint64_t at;              /* where the next new frame goes */
    uint32_t last;            /* the newest frame, and its header */
    SqFrame last_f;
    uint32_t count;
    std::vector<std::pair<uint32_t, uint32_t>> links; /* (message, its reply) */
};

static std::vector<SqBatch*> sq_Batches;

static SqBatch* sq_CheckBatch(HBATCH batch)
{
    if (!batch || std::find(sq_Batches.begin(), sq_Batches.end(), batch) == sq_Batches.end()) {
        sq_Fail(nullptr, MERR_BADH, "not an open batch handle");
        return nullptr;
    }
    return batch;
}

/* Unlocks and frees; the index file is cut back to the count (the records past it were only
 * the batch's). */
static void sq_EndBatch(SqBatch* b)
{
    SqArea* sq = b->area->sq;
    sq_TrimIdx(sq);
    sq_Unlock(sq);
    sq->batch = nullptr;
    sq_Batches.erase(std::remove(sq_Batches.begin(), sq_Batches.end(), b), sq_Batches.end());
    delete b;
}

static HBATCH sq_Begin(HAREA area)
{
    SqArea* sq = sq_CheckArea(area);
    if (!sq || sq_Lock(area) != 0)
        return nullptr;
    auto* b = new SqBatch{};
    b->area = area;
    if (sq_PrepareNew(area) != 0 || sq_NextUid(sq, &b->plan.uid) != 0 || sq_ChainTail(sq, &b->plan) != 0) {
        sq_Unlock(sq);
        delete b;
        return nullptr;
    }
    b->plan.ofs = sq->base.end_frame;
    b->at = b->plan.ofs;
    sq_Batches.push_back(b);
    sq->batch = b;
    return b;
}

HBATCH MsgBeginBatch(HAREA area)
{
    return sq_NoThrow(nullptr, [&] { return sq_Begin(area); });
}

int MsgBatchAdd(HBATCH batch, const MsgHeader* header, const char* text, uint32_t textlen,
                const char* ctrl, uint32_t clen, uint32_t* uid_out)
{
    SqBatch* b = sq_CheckBatch(batch);
    if (!b)
        return -1;
    SqArea* sq = b->area->sq;
    if (!header)
        return sq_Fail(sq, MERR_BADA, "a new message needs a header");
    if (!text)
        textlen = 0;
    if (!ctrl)
        clen = 0;
    uint32_t uid = b->plan.uid + b->count;
    if ((uint64_t)sq->base.num_msg + b->count >= SQ_MAX_MSGS)
        return sq_Fail(sq, MERR_TOOBIG, "the area holds the most messages a base may hold");
    if (uid == 0 || uid == SQ_NO_UID)
        return sq_Fail(sq, MERR_TOOBIG, "the area has used up its message uids");
    uint64_t need = (uint64_t)SQ_XMSG_LEN + clen + textlen;
    if (b->at + SQ_FRAME_LEN + need > 0xFFFFFFFFu)
        return sq_Fail(sq, MERR_TOOBIG, "the data file would grow past 4 GiB");

    /* This message's plan: appended, linked back to the one before and ahead to the place
     * of the next (cleared at the commit for the last). */
    SqPlan p = b->plan;
    p.uid = uid;
    p.need = (uint32_t)need;
    p.ofs = (uint32_t)b->at;
    SqFrame& f = p.f;
    f.id = SQ_FRAME_ID;
    f.prev = b->count ? b->last : b->plan.tail_ofs;
    f.next = (uint32_t)(b->at + SQ_FRAME_LEN + need);
    f.frame_length = f.msg_length = p.need;
    f.clen = clen;
    f.type = SQ_FRAME_NORMAL;
    int rc;
    try {
        rc = sq_WriteUnseen(sq, p, *header, text, textlen, clen, ctrl, sq->base.num_msg + b->count + 1);
    } catch (const std::bad_alloc&) {
        rc = sq_Fail(sq, MERR_NOMEM, "out of memory");
    }
    if (rc != 0)
        return -1;
    if (uid_out)
        *uid_out = uid;
    b->last = p.ofs;
    b->last_f = f;
    b->at += SQ_FRAME_LEN + need;
    b->count++;
    return 0;
}

int MsgBatchReply(HBATCH batch, uint32_t to, uint32_t reply)
{
    SqBatch* b = sq_CheckBatch(batch);
    if (!b)
        return -1;
    try {
        b->links.push_back({to, reply});
    } catch (const std::bad_alloc&) {
        return sq_Fail(b->area->sq, MERR_NOMEM, "out of memory");
    }
    return 0;
}

/* The area limit, once for the whole batch: the oldest unprotected messages go until the
 * count is the limit again (sq_Purge made room for one before the batch). */
static void sq_TrimToLimit(MsgArea* area)
{
    SqBase& base = area->sq->base;
    while (base.max_msg != 0 && base.num_msg > base.max_msg && base.num_msg > base.skip_msg)
        if (sq_KillLocked(area, base.skip_msg + 1) != 0) {
            sq_ReadBase(area);
            return;
        }
}

/* One reply link: the header of message `to` rewritten in place with `reply` in its first
 * empty slot. 0 when written or nothing to do, -1 on a failure. */
static int sq_LinkReply(SqArea* sq, uint32_t to, uint32_t reply, bool* wrote)
{
    int64_t n = sq_FindUid(sq, to, UID_EXACT);
    if (n <= 0)
        return (int)std::min<int64_t>(n, 0);
    SqIdx x;
    SqFrame f;
    MsgHeader h;
    uint8_t stored[SQ_XMSG_LEN], raw[SQ_XMSG_LEN];
    if (sq_ReadIdx(sq, (uint32_t)n, &x) != 0 || sq_LoadMessage(sq, (uint32_t)n, x, &f, &h) != 0)
        return -1;
    uint32_t* slot = nullptr;
    for (uint32_t& r : h.replies) {
        if (r == reply)
            return 0;
        if (r == 0 && !slot)
            slot = &r;
    }
    if (!slot)
        return 0;
    *slot = reply;
    h.attr |= MSGUID;
    h.umsgid = x.uid;
    if (!sq_PRead(sq->fd_sqd, stored, SQ_XMSG_LEN, (uint64_t)x.ofs + SQ_FRAME_LEN))
        return sq_Fail(sq, MERR_BADF, "reading the header of message %u failed", (unsigned)n);
    sq_EncodeXmsgOver(h, stored, raw);
    if (!sq_PWrite(sq->fd_sqd, raw, SQ_XMSG_LEN, (uint64_t)x.ofs + SQ_FRAME_LEN))
        return sq_Fail(sq, MERR_NODS, "writing the header of message %u failed: %s", (unsigned)n,
                       strerror(errno));
    *wrote = true;
    return 0;
}

static int sq_Commit(SqBatch* b)
{
    MsgArea* area = b->area;
    SqArea* sq = area->sq;
    if (b->count == 0)
        return 0;
    b->last_f.next = 0;
    if (sq_WriteFrame(sq, b->last, b->last_f) != 0 || !sq_SyncBoth(sq) ||
        sq_LinkNew(sq, b->plan) != 0 || sq_CommitNew(area, b->plan, b->count, b->last, (uint32_t)b->at) != 0)
        return -1;
    sq_TrimToLimit(area);
    bool wrote = false;
    SqError kept{MERR_NONE, ""};
    for (const auto& [to, reply] : b->links)
        if (sq_LinkReply(sq, to, reply, &wrote) != 0)
            kept = sq_KeepError();
    if (wrote)
        sq_Sync(sq, sq->fd_sqd);
    if (kept.code != MERR_NONE)
        sq_PutError(kept);
    return 0;
}

int MsgCommitBatch(HBATCH batch)
{
    SqBatch* b = sq_CheckBatch(batch);
    if (!b)
        return -1;
    int rc = sq_NoThrow(b->area->sq, [&] { return sq_Commit(b); });
    sq_EndBatch(b);
    return rc;
}

int MsgAbortBatch(HBATCH batch)
{
    SqBatch* b = sq_CheckBatch(batch);
    if (!b)
        return -1;
    sq_EndBatch(b);
    return 0;
}

void MsgGetStats(MsgStats* stats)
{
    stats->commits = sq_CommitCount;
    stats->flushes = sq_SyncCount;
}
