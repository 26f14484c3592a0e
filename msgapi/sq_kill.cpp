/* msgapi: deleting messages, one by the caller's request or the oldest ones by the area's
 * message limit. A deleted message's index record goes (later messages move down a number,
 * uids stay), its frame leaves the message chain and joins the free chain for reuse.
 *
 * Why the order is safe: the index record goes first and is flushed. From then on no reader
 * can reach the frame, so relinking the chains around it cannot be seen; and the frame can
 * never be on the free chain (and reused) while the index still names it. The header with
 * the new count is the commit. A crash before it leaves the count one higher than the
 * records, with a blank record at the end (reported as an empty message, dropped by the
 * next new message), and no message other than the deleted one changes. */
#include <algorithm>

#include "msgapi/sq_int.h"

/* ==== Deleting ==== */

/* A neighbour in the message chain must link back to the deleted frame. The header's chain
 * ends count over the frame's own links, which a crash may have left pointing at a frame
 * that never became a message. */
static int sq_Neighbour(SqArea* sq, uint32_t msgn, uint32_t ofs, uint32_t at, bool before,
                        SqFrame* n)
{
    if (sq_ReadFrame(sq, at, n) != 0)
        return -1;
    if ((n->type != SQ_FRAME_NORMAL && n->type != SQ_FRAME_UPDATE) ||
        (before ? n->next : n->prev) != ofs)
        return sq_Fail(sq, MERR_BADF, "the message chain is damaged around message %u (frame %u)",
                       msgn, at);
    return 0;
}

int sq_KillLocked(MsgArea* area, uint32_t msgn)
{
    SqArea* sq = area->sq;
    SqBase& b = sq->base;
    if (msgn == 0 || msgn > b.num_msg)
        return sq_Fail(sq, MERR_NOENT, "no message %u (the area holds %u)", msgn, b.num_msg);
    SqIdx x;
    SqFrame k;
    if (sq_ReadIdx(sq, msgn, &x) != 0 || sq_LoadMessage(sq, msgn, x, &k, nullptr) != 0)
        return -1;

    uint32_t prev = b.begin_frame == x.ofs ? 0 : k.prev;
    uint32_t next = b.last_frame == x.ofs ? 0 : k.next;
    SqFrame p{}, n{};
    if ((prev == 0 && b.begin_frame != x.ofs) || (next == 0 && b.last_frame != x.ofs))
        return sq_Fail(sq, MERR_BADF, "the message chain is damaged around message %u", msgn);
    if (prev && sq_Neighbour(sq, msgn, x.ofs, prev, true, &p) != 0)
        return -1;
    if (next && sq_Neighbour(sq, msgn, x.ofs, next, false, &n) != 0)
        return -1;

    /* The index first, flushed: see the top of this file. */
    if (sq_RemoveIdx(sq, msgn) != 0 || !sq_Sync(sq, sq->fd_sqi))
        return -1;
    if (prev) {
        p.next = next;
        if (sq_WriteFrame(sq, prev, p) != 0)
            return -1;
    } else {
        b.begin_frame = next;
    }
    if (next) {
        n.prev = prev;
        if (sq_WriteFrame(sq, next, n) != 0)
            return -1;
    } else {
        b.last_frame = prev;
    }
    if (sq_ReleaseFrame(sq, x.ofs, k) != 0)
        return -1;
    b.num_msg--;
    b.high_msg--;
    if (sq_WriteBase(sq) != 0 || !sq_Sync(sq, sq->fd_sqd))
        return -1;
    sq_TrimIdx(sq);
    area->num_msg = b.num_msg;
    area->high_msg = b.high_msg;
    return 0;
}

int MsgKillMsg(HAREA area, uint32_t msgn)
{
    SqArea* sq = sq_CheckArea(area);
    if (!sq || sq_Lock(area) != 0)
        return -1;
    int rc = sq_KillLocked(area, msgn);
    sq_Unlock(sq);
    return rc;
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
