/* msgapi: deleting messages, one by the caller's request or the oldest ones by the area's
 * message limit. A deleted message's index record goes (later messages move down a number,
 * uids stay), its frame leaves the message chain and joins the free chain for reuse.
 *
 * Why the order is safe: the index record goes first and is flushed. From then on no reader
 * can reach the frame, and the frame can never be on the free chain (and reused) while the
 * index still names it. The header with the new count and the new ends of the message chain
 * is the commit; a crash before it leaves the count one higher than the records, with a
 * blank record at the end (reported as an empty message, dropped by the next change), and
 * no message other than the deleted one changes. The commit comes before the relinking, and
 * the frame is released only after both: so the header never names a freed frame as an end
 * of the message chain, and the deleted frame stays on the chain, intact, until its
 * neighbours link past it (flushed first, so that no disk keeps the release without them).
 * Other tools that follow the links, or rebuild an index from them, see a whole chain at
 * every moment.
 *
 * A crash after the index step and before the release still leaves the deleted frame on the
 * message chain, or on no chain, and a SIGKILL can cut the index move short and leave one
 * record twice: no order of writes avoids that. So the delete marks itself first, with a
 * blank record just past the count, and cuts the index file back to the count only after
 * its last write; whoever finds the mark next finishes the delete (sq_mend.cpp). And a
 * record that is a copy of its neighbour's is never just dropped with success reported: the
 * index is mended first, and the message that number showed is deleted for real. */
#include <algorithm>
#include <new>

#include "msgapi/sq_int.h"

/* ==== Deleting ==== */

/* The neighbours come from the index, not from the deleted frame's own links: the index is
 * what readers trust, and a crash in the middle of an earlier relinking may have left those
 * links stale. Writing both of the neighbours' links from the index mends such a spot. */
int sq_KillLocked(MsgArea* area, uint32_t msgn)
{
    SqArea* sq = area->sq;
    SqBase& b = sq->base;
    if (sq_Recover(area) != 0)
        return -1;
    uint32_t count = b.num_msg;
    if (msgn == 0 || msgn > count)
        return sq_Fail(sq, MERR_NOENT, "no message %u (the area holds %u)", msgn, count);
    SqIdx x;
    SqFrame k, p{}, n{};
    uint32_t prev = 0, next = 0, first = 0, last = 0;
    if (sq_ReadIdx(sq, msgn, &x) != 0 || sq_LoadMessage(sq, msgn, x, &k, nullptr) != 0)
        return -1;
    if (msgn > 1 && sq_ChainFrame(sq, msgn - 1, &prev, &p) != 0)
        return -1;
    if (msgn < count && sq_ChainFrame(sq, msgn + 1, &next, &n) != 0)
        return -1;
    if (count > 1) {
        if (msgn == 1)
            first = next;
        else if (sq_IdxOfs(sq, 1, b.begin_frame, &first) != 0)
            return -1;
        if (msgn == count)
            last = prev;
        else if (sq_IdxOfs(sq, count, b.last_frame, &last) != 0)
            return -1;
    }

    /* A neighbour's record naming this same frame is a second copy of this record, which a
     * delete stopped while moving the records leaves. Dropping only the copy would report a
     * delete while the message stays; freeing the frame would give the other record's room
     * to the next writer. The index is mended, then the message goes under its one number. */
    if ((prev != 0 && prev == x.ofs) || (next != 0 && next == x.ofs)) {
        bool mended = false;
        if (sq_Mend(area, &mended) != 0)
            return -1;
        int64_t at = mended ? sq_FindUid(sq, x.uid, UID_EXACT) : 0;
        if (at <= 0)
            return at < 0 ? -1 : sq_Fail(sq, MERR_BADF,
                                         "message %u is listed twice and the index cannot be mended (sqfix repair)", msgn);
        return sq_KillLocked(area, (uint32_t)at);
    }

    /* The mark, then the index, flushed together, then the commit: see the top of this file. */
    if (sq_WriteIdx(sq, count + 1, {0, SQ_NO_UID, 0xFFFFFFFF}) != 0 || sq_RemoveIdx(sq, msgn) != 0 ||
        !sq_Sync(sq, sq->fd_sqi))
        return -1;
    b.begin_frame = first;
    b.last_frame = last;
    b.num_msg--;
    b.high_msg--;
    if (sq_WriteBase(sq) != 0 || !sq_Sync(sq, sq->fd_sqd))
        return -1;
    area->num_msg = b.num_msg;
    area->high_msg = b.high_msg;

    /* Not sq_UnlinkFree (sq_frame.cpp), though it looks alike: the flush orders differ on
     * purpose. These links come after the commit and are flushed before the frame joins the
     * free chain; that unlink flushes nothing itself and is flushed with the reused frame. */
    if (prev) {
        p.next = next;
        if (sq_WriteFrame(sq, prev, p) != 0)
            return -1;
    }
    if (next) {
        n.prev = prev;
        if (sq_WriteFrame(sq, next, n) != 0)
            return -1;
    }
    if ((prev || next) && !sq_Sync(sq, sq->fd_sqd))
        return -1;
    if (sq_ReleaseFrame(sq, x.ofs, k) != 0)
        return -1;
    if (sq_WriteBase(sq) != 0 || !sq_Sync(sq, sq->fd_sqd))
        return -1;
    sq_TrimIdx(sq); /* the mark goes last */
    return 0;
}

int MsgKillMsg(HAREA area, uint32_t msgn)
{
    if (!sq_CheckArea(area))
        return -1;
    return sq_Locked(area, [&] { return sq_KillLocked(area, msgn); });
}

/* The delete goes first and the link after it: a delete that fails leaves everything as it
 * was, and a link left behind by a crash in between names a uid no message has any more (uids
 * are never given twice), which readers take for "gone". */
int MsgKillUid(HAREA area, uint32_t uid)
{
    SqArea* sq = sq_CheckArea(area);
    if (!sq)
        return -1;
    return sq_Locked(area, [&] {
        int64_t n = sq_Recover(area) == 0 ? sq_FindUid(sq, uid, UID_EXACT) : -1;
        SqIdx x;
        SqFrame f;
        MsgHeader h{};
        if (n == 0)
            return sq_Fail(sq, MERR_NOENT, "no message has uid %u", uid);
        if (n < 0 || sq_ReadIdx(sq, (uint32_t)n, &x) != 0 || sq_LoadMessage(sq, (uint32_t)n, x, &f, &h) != 0 ||
            sq_KillLocked(area, (uint32_t)n) != 0)
            return -1;
        if (h.replyto != 0) {
            SqError kept = sq_KeepError();
            sq_DropReply(sq, h.replyto, uid); /* the delete is done: a link left is harmless */
            sq_PutError(kept);
        }
        return 0;
    });
}

/* ==== The message limit ==== */

/* As other Squish writers do it: when a new message would take the count past the limit,
 * the oldest messages after the protected first `skip_msg` go, until the new one makes the
 * count the limit. A message that cannot be deleted stops the purge but not the new message:
 * a limit is housekeeping and must never cost a message being written. After a failed delete
 * the header is read again, since the failure may have come after some of its changes were
 * made in memory; what is on disk is then a state a crash could have left. */
int sq_Purge(MsgArea* area)
{
    SqBase& b = area->sq->base;
    if (b.max_msg == 0 || b.num_msg < b.max_msg || b.num_msg <= b.skip_msg)
        return 0;
    uint32_t count = std::min(b.num_msg - (b.max_msg - 1), b.num_msg - b.skip_msg);
    for (uint32_t i = 0; i < count; i++)
        if (sq_KillLocked(area, b.skip_msg + 1) != 0)
            return sq_ReadBase(area);
    return 0;
}
