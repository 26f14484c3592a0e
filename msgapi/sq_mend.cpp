/* msgapi: finishing a change a crash interrupted. Deleting and adding a message take several
 * writes, and between them the index, the message chain and the free chain disagree: a crash
 * there (or a SIGKILL, which Linux lets cut the one large index write short at a page
 * boundary) can leave a deleted frame on the message chain, in neither the index nor the
 * free chain, or one message listed under two numbers. The next change finishes the job.
 *
 * How the next change knows. Every change of ours leaves a record just past the count in the
 * index file while it runs (a delete writes a blank one there before it moves any record; a
 * new message's own record goes there before any link), and only cuts the index file to the
 * count after its last write. So a record past the count, or a blank record as the last one
 * counted, says "a change may have stopped half way". Both are looked at with one read at
 * the start of every change under the lock, and when an area is opened (if the lock is free
 * then); other tools' deletes leave such a record too, which only costs one mend.
 *
 * What the mend does, lock held, each step flushed before the next:
 *   1. the index: records kept in order, each whose frame holds it and whose uid is above
 *      the last kept one; the blank record of a delete and the second copy a cut-short
 *      record move leaves are dropped, hashes made right; the header's count follows;
 *   2. the message chain relinked in index order, and the header's ends;
 *   3. the free chain checked (a broken one is cut off), then every frame of the file that
 *      is on neither chain (a deleted frame, a freed frame that was being taken) put on it.
 * Each step can be stopped and made again: the record past the count stays until the index
 * file is cut at the very end. A record of another program's message still being written
 * (no frame yet), a frame being rewritten, or any damage stops the mend before it writes:
 * then another program is at work, or the base needs `sqfix repair`. */
#include <new>
#include <unordered_set>
#include <sys/stat.h>

#include "msgapi/sq_int.h"

/* ==== Looking ==== */

bool sq_NeedsMend(SqArea* sq)
{
    const SqBase& b = sq->base;
    SqIdx x;
    if (b.num_msg > 0 && sq_ReadIdx(sq, b.num_msg, &x) == 0 && x.ofs == 0 && x.uid == SQ_NO_UID)
        return true;
    struct stat st;
    if (fstat(sq->fd_sqi, &st) != 0 || (uint64_t)st.st_size < (uint64_t)(b.num_msg + 1) * SQ_IDX_LEN)
        return false;
    uint8_t rec[SQ_IDX_LEN];
    if (!sq_PRead(sq->fd_sqi, rec, SQ_IDX_LEN, (uint64_t)b.num_msg * SQ_IDX_LEN))
        return false;
    for (uint8_t c : rec)
        if (c)
            return true;
    return false;
}

int sq_SoundIndex(SqArea* sq, std::vector<SqIdx>* kept, std::vector<SqFrame>* frames)
{
    std::vector<SqIdx> recs;
    kept->clear();
    frames->clear();
    if (sq_ReadIdxRange(sq, 1, sq->base.num_msg, &recs) != 0)
        return 1;
    for (uint32_t i = 0; i < recs.size(); i++) {
        SqIdx x = recs[i];
        if (x.ofs == 0 && x.uid == SQ_NO_UID)
            continue;
        if (x.ofs == 0 || x.uid == 0 || x.uid == SQ_NO_UID)
            return 1;
        if (!kept->empty() && x.uid <= kept->back().uid) {
            if (x.uid == kept->back().uid)
                continue; /* a copy, or a half-moved record (new offset, old uid) */
            return 1;
        }
        SqFrame f;
        if (sq_LoadMessage(sq, i + 1, x, &f, nullptr, &x.hash) != 0)
            return 1;
        kept->push_back(x);
        frames->push_back(f);
    }
    return 0;
}

/* ==== Mending ==== */

static bool sq_SameRecs(const std::vector<SqIdx>& a, const std::vector<SqIdx>& b, size_t* first)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i].ofs == b[i].ofs && a[i].uid == b[i].uid &&
           a[i].hash == b[i].hash)
        i++;
    *first = i;
    return i == a.size() && i == b.size();
}

/* Step 1: the kept records over the old ones, then the count. */
static int sq_MendIndex(SqArea* sq, const std::vector<SqIdx>& kept)
{
    SqBase& b = sq->base;
    std::vector<SqIdx> recs;
    if (sq_ReadIdxRange(sq, 1, b.num_msg, &recs) != 0)
        return -1;
    size_t first = 0;
    if (sq_SameRecs(kept, recs, &first))
        return 0;
    if (first < kept.size()) {
        std::vector<uint8_t> raw((kept.size() - first) * SQ_IDX_LEN);
        for (size_t i = first; i < kept.size(); i++)
            sq_EncodeIdx(kept[i], raw.data() + (i - first) * SQ_IDX_LEN);
        if (!sq_PWrite(sq->fd_sqi, raw.data(), raw.size(), (uint64_t)first * SQ_IDX_LEN))
            return sq_Fail(sq, MERR_NODS, "writing the index failed");
    }
    if (!sq_Sync(sq, sq->fd_sqi))
        return -1;
    b.num_msg = b.high_msg = (uint32_t)kept.size();
    if (!kept.empty() && b.uid <= kept.back().uid)
        b.uid = kept.back().uid + 1;
    return 0;
}

/* Step 2: every message frame linked to its neighbours in the index. */
static int sq_MendChain(SqArea* sq, const std::vector<SqIdx>& kept, std::vector<SqFrame>& frames)
{
    SqBase& b = sq->base;
    bool wrote = false;
    for (size_t i = 0; i < kept.size(); i++) {
        uint32_t prev = i > 0 ? kept[i - 1].ofs : 0, next = i + 1 < kept.size() ? kept[i + 1].ofs : 0;
        SqFrame& f = frames[i];
        if (f.prev == prev && f.next == next)
            continue;
        f.prev = prev;
        f.next = next;
        if (sq_WriteFrame(sq, kept[i].ofs, f) != 0)
            return -1;
        wrote = true;
    }
    if (wrote && !sq_Sync(sq, sq->fd_sqd))
        return -1;
    b.begin_frame = kept.empty() ? 0 : kept.front().ofs;
    b.last_frame = kept.empty() ? 0 : kept.back().ofs;
    return sq_WriteBase(sq) == 0 && sq_Sync(sq, sq->fd_sqd) ? 0 : -1;
}

/* Step 3: frames on neither chain join the free chain. The file's frames are found by
 * stepping from one to the next (frames are laid end to end); the walk stops at anything
 * that is not a frame, leaving what lies beyond as it is. */
static int sq_MendFree(SqArea* sq, const std::vector<SqIdx>& kept)
{
    SqBase& b = sq->base;
    SqFrame f;
    if (sq_FindFree(sq, 0xFFFFFFFFu, &f) < 0)
        return -1;
    std::unordered_set<uint32_t> placed;
    for (const SqIdx& x : kept)
        placed.insert(x.ofs);
    for (uint32_t at = b.free_frame; at != 0; at = f.next) {
        if (!placed.insert(at).second || sq_ReadFrame(sq, at, &f) != 0)
            return 0; /* checked by sq_FindFree just now: changed under us, leave it */
        if (at == b.last_free)
            break;
    }
    std::vector<std::pair<uint32_t, SqFrame>> loose;
    for (uint64_t at = b.len; at + SQ_FRAME_LEN <= b.end_frame; at += SQ_FRAME_LEN + (uint64_t)f.frame_length) {
        if (sq_ReadFrame(sq, (uint32_t)at, &f) != 0)
            break;
        if (!placed.count((uint32_t)at) && (f.type == SQ_FRAME_NORMAL || f.type == SQ_FRAME_FREE))
            loose.push_back({(uint32_t)at, f});
    }
    for (auto& [at, lf] : loose)
        if (sq_ReleaseFrame(sq, at, lf) != 0)
            return -1;
    if (!loose.empty() && !sq_Sync(sq, sq->fd_sqd))
        return -1;
    return sq_WriteBase(sq) == 0 && sq_Sync(sq, sq->fd_sqd) ? 0 : -1;
}

int sq_Mend(MsgArea* area, bool* mended)
{
    SqArea* sq = area->sq;
    *mended = false;
    std::vector<SqIdx> kept;
    std::vector<SqFrame> frames;
    if (sq_SoundIndex(sq, &kept, &frames) != 0)
        return 0;
    if (sq_MendIndex(sq, kept) != 0 || sq_MendChain(sq, kept, frames) != 0 ||
        sq_MendFree(sq, kept) != 0)
        return -1;
    area->num_msg = sq->base.num_msg;
    area->high_msg = sq->base.high_msg;
    sq_TrimIdx(sq);
    *mended = true;
    return 0;
}

int sq_Recover(MsgArea* area)
{
    SqArea* sq = area->sq;
    if (!sq_NeedsMend(sq))
        return 0;
    bool mended = false;
    if (sq_Mend(area, &mended) != 0)
        return -1;
    return mended ? 0 : sq_DropBlank(sq);
}
