/* msgapi: the whole-base check. Every index record against its frame, the message chain in
 * index order, the free chain, and no two frames sharing bytes. It reads only, takes no lock
 * and ends on every base, however damaged: walks stop after as many steps as there are
 * records or frames that fit in the file. */
#include <algorithm>
#include <new>
#include <utility>

#include "msgapi/sq_int.h"

// Walks the records in message order and stops at the first bad one. Each frame that passes is
// added to `frames` as (offset, bytes taken), which sq_CheckAll later needs for its overlap test.
static int sq_CheckIndex(SqArea* sq, const std::vector<SqIdx>& idx,
                         std::vector<std::pair<uint32_t, uint64_t>>* frames)
{
    const SqBase& b = sq->base;
    for (size_t i = 0; i < idx.size(); i++) {
        uint32_t msgn = (uint32_t)(i + 1);
        const SqIdx& x = idx[i];
        if (x.uid == 0 || x.uid == SQ_NO_UID)
            return sq_Fail(sq, MERR_BADF, "message %u has a blank index record", msgn);
        // Uids must rise strictly, so an equal uid fails as well: 5, 7, 7 stops at message 3. Gaps
        // such as 5, 9 are fine.
        if (i > 0 && x.uid <= idx[i - 1].uid)
            return sq_Fail(sq, MERR_BADF, "message %u: uid %u is not above the one before (%u)",
                           msgn, x.uid, idx[i - 1].uid);
        if (x.uid >= b.uid)
            return sq_Fail(sq, MERR_BADF, "message %u: uid %u is not below the next uid %u", msgn,
                           x.uid, b.uid);
        SqFrame f;
        uint32_t hash = 0;
        // Passing no header still gets the stored uid compared with the index, as sq_CheckLoaded
        // then decodes into a local of its own.
        if (sq_LoadMessage(sq, msgn, x, &f, nullptr, &hash) != 0)
            return -1;
        if (x.hash != hash)
            return sq_Fail(sq, MERR_BADF, "message %u: index hash 0x%08X, its header gives 0x%08X",
                           msgn, x.hash, hash);
        // The room the frame owns counts here, not msg_length, which may be smaller in a reused
        // frame.
        frames->push_back({x.ofs, (uint64_t)SQ_FRAME_LEN + f.frame_length});
    }
    return 0;
}

// Follows the forward links and the index in lockstep. Each step uses up one record, so a looping
// chain runs out of records and fails. An empty base passes only if both begin_frame and
// last_frame are 0.
static int sq_CheckMsgChain(SqArea* sq, const std::vector<SqIdx>& idx)
{
    const SqBase& b = sq->base;
    uint32_t prev = 0, cur = b.begin_frame;
    size_t i = 0;
    while (cur != 0) {
        if (i >= idx.size())
            return sq_Fail(sq, MERR_BADF, "the message chain is longer than the index (a loop?)");
        if (cur != idx[i].ofs)
            return sq_Fail(sq, MERR_BADF, "the message chain reaches frame %u where message %zu is at %u",
                           cur, i + 1, idx[i].ofs);
        SqFrame f;
        if (sq_ReadFrame(sq, cur, &f) != 0)
            return -1;
        if (f.prev != prev)
            return sq_Fail(sq, MERR_BADF, "message %zu: its frame links back to %u, not %u", i + 1,
                           f.prev, prev);
        prev = cur;
        cur = f.next;
        i++;
    }
    // A chain longer than the index was caught inside the loop, so a difference here means the
    // chain ended early.
    if (i != idx.size())
        return sq_Fail(sq, MERR_BADF, "the message chain holds %zu frames, the index %zu", i,
                       idx.size());
    if (prev != b.last_frame)
        return sq_Fail(sq, MERR_BADF, "the message chain ends at %u, the header says %u", prev,
                       b.last_frame);
    return 0;
}

static int sq_CheckFreeChain(SqArea* sq, std::vector<std::pair<uint32_t, uint64_t>>* frames)
{
    const SqBase& b = sq->base;
    // A frame takes at least its 28-byte header, so 280 bytes between base header and end of
    // frames give a bound of 280 / 28 + 1 = 11 steps.
    uint64_t max_steps = (b.end_frame - b.len) / SQ_FRAME_LEN + 1;
    uint32_t prev = 0, cur = b.free_frame;
    for (uint64_t steps = 0; cur != 0; steps++) {
        if (steps >= max_steps)
            return sq_Fail(sq, MERR_BADF, "the free chain does not end (a loop)");
        SqFrame f;
        if (sq_ReadFrame(sq, cur, &f) != 0)
            return -1;
        if (f.type != SQ_FRAME_FREE)
            return sq_Fail(sq, MERR_BADF, "the free chain holds frame %u of type %u", cur,
                           (unsigned)f.type);
        if (f.prev != prev)
            return sq_Fail(sq, MERR_BADF, "free frame %u links back to %u, not %u", cur, f.prev,
                           prev);
        frames->push_back({cur, (uint64_t)SQ_FRAME_LEN + f.frame_length});
        prev = cur;
        cur = f.next;
    }
    if (prev != b.last_free)
        return sq_Fail(sq, MERR_BADF, "the free chain ends at %u, the header says %u", prev,
                       b.last_free);
    return 0;
}

static int sq_CheckAll(MsgArea* area)
{
    SqArea* sq = area->sq;
    std::vector<SqIdx> idx;
    std::vector<std::pair<uint32_t, uint64_t>> frames;
    if (sq_ReadIdxRange(sq, 1, sq->base.num_msg, &idx) != 0 ||
        sq_CheckIndex(sq, idx, &frames) != 0 || sq_CheckMsgChain(sq, idx) != 0 ||
        sq_CheckFreeChain(sq, &frames) != 0)
        return -1;
    // Once sorted by offset, comparing neighbours is enough, because if any two frames overlap,
    // some adjacent pair does too. A frame at 1000 taking 128 bytes ends at 1128: a next one at
    // 1128 passes, one at 1100 fails. Gaps are not reported, since a free chain that was cut off
    // leaves frames belonging to no chain.
    std::sort(frames.begin(), frames.end());
    for (size_t i = 1; i < frames.size(); i++)
        if ((uint64_t)frames[i - 1].first + frames[i - 1].second > frames[i].first)
            return sq_Fail(sq, MERR_BADF, "frames at %u and %u overlap", frames[i - 1].first,
                           frames[i].first);
    return 0;
}

// The vectors filled by sq_CheckAll can throw when memory runs out, hence the sq_NoThrow around
// it.
int MsgCheckArea(HAREA area)
{
    SqArea* sq = sq_CheckArea(area);
    if (!sq || sq_Look(area) != 0)
        return -1;
    return sq_NoThrow(sq, [&] { return sq_CheckAll(area); });
}
