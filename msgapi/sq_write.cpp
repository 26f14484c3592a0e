/* msgapi: writing messages. A new message is stored whole by its first MsgWriteMsg (or by
 * MsgStoreMsg, which also makes its reply link in the same locked change); a stored message
 * can have its header rewritten (read flags, reply links), which changes its 238 header bytes
 * and the hash of its index record and nothing else; text fields the caller left as it read
 * them keep their stored bytes, so full-width names survive (sq_record.cpp).
 *
 * Why the order of writes for a new message is safe. Readers find messages through the base
 * header's count and the index, so the 256-byte base header, written by one write within
 * one disk sector, is the commit point. Before it:
 *   1. the frame's contents go where no reader looks: past the end of frames, or into the
 *      room of a free frame (whose contents mean nothing);
 *   2. the index record goes into the slot just past the count, and a mark (a blank record)
 *      into the slot after it;
 *   3. both files are flushed, the two flushes at the same time, so the commit can never
 *      reach the disk before them;
 *   4. the links are set: for a reused frame its own header and its free-chain neighbours,
 *      flushed before the message chain links to it; then the forward link of the index's
 *      last message, which needs no flush of its own.
 * Then the header is written and flushed, and only then is success reported: a message
 * reported written is on the disk, and a crash before that leaves the base as it was.
 * The forward link and the header go to the disk in either order. Without the header, the
 * link names a frame that never became a message; without the link, a committed message is
 * not yet reached by the chain that other tools follow. Either way the mark is still there
 * (the index file is cut to the count only after the header's flush), and the next change,
 * or the next program to open the area, finishes the job (sq_mend.cpp): relinks the chain in
 * index order, puts back a free frame that was taken off its chain, frees a frame that never
 * became a message. A crash before step 3 is over leaves at worst a free chain that fails its
 * checks, which the next writer cuts off and the mend puts back.
 *
 * A batch of new messages (sq_batch.cpp) takes the same steps for all its messages at once,
 * with the forward link flushed before its commit.
 *
 * A write that fails before anything is linked (a full disk, the file-size limit) takes its
 * traces back: the data file is cut to the end of frames and the index to the count. */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "msgapi/sq_int.h"
#include "msgapi/sq_io.h"

/* ==== New messages ==== */

void sq_StoredHeader(const MsgHeader& in, uint32_t uid, uint8_t* out)
{
    MsgHeader h = in;
    h.attr |= MSGUID;
    h.umsgid = uid;
    if (strnlen(h.ftsc_date, MSG_FTSC_LEN) == 0)
        sq_FtscDate(h.date_written, h.ftsc_date);
    if (h.date_arrived.date == 0 && h.date_arrived.time == 0)
        h.date_arrived = sq_Now();
    sq_EncodeXmsg(h, out);
}

/* The counter, but never at or below the last message's uid, so that the index stays in uid
 * order even if a damaged counter says otherwise. */
int sq_NextUid(SqArea* sq, uint32_t* uid)
{
    SqBase& b = sq->base;
    uint32_t u = b.uid ? b.uid : 1;
    if (b.num_msg > 0) {
        SqIdx x;
        if (sq_ReadIdx(sq, b.num_msg, &x) != 0)
            return -1;
        if (x.uid != SQ_NO_UID && x.uid >= u)
            u = x.uid + 1;
    }
    if (u == 0 || u == SQ_NO_UID)
        return sq_Fail(sq, MERR_TOOBIG, "the area has used up its message uids");
    *uid = u;
    return 0;
}

/* The chain is linked after the last message of the index, checked before anything is
 * written; the chain's ends are taken from the index too, so a stale end left by a crash is
 * mended here. */
int sq_ChainTail(SqArea* sq, SqPlan* p)
{
    const SqBase& b = sq->base;
    if (b.num_msg == 0)
        return 0;
    if (sq_IdxOfs(sq, b.num_msg, b.last_frame, &p->tail_ofs) != 0 ||
        sq_IdxOfs(sq, 1, b.begin_frame, &p->first) != 0)
        return -1;
    if (p->tail_ofs && sq_ReadFrame(sq, p->tail_ofs, &p->tail) != 0)
        return -1;
    if (p->tail_ofs && p->tail.type != SQ_FRAME_NORMAL && p->tail.type != SQ_FRAME_UPDATE)
        return sq_Fail(sq, MERR_BADF, "the last message's frame (%u) is not a message", p->tail_ofs);
    return 0;
}

/* A free frame with room, else the end of frames; the new frame's header. */
static int sq_PlaceFrame(SqArea* sq, uint32_t clen, SqPlan* p)
{
    const SqBase& b = sq->base;
    int64_t reuse = sq_FindFree(sq, p->need, &p->freef);
    if (reuse < 0)
        return -1;
    p->reuse = reuse != 0;
    p->ofs = reuse ? (uint32_t)reuse : b.end_frame;
    if (!reuse && (uint64_t)b.end_frame + SQ_FRAME_LEN + p->need > 0xFFFFFFFFu)
        return sq_Fail(sq, MERR_TOOBIG, "the data file would grow past 4 GiB");
    SqFrame& f = p->f;
    f.id = SQ_FRAME_ID;
    f.prev = p->tail_ofs;
    f.next = 0;
    f.frame_length = reuse ? p->freef.frame_length : p->need;
    f.msg_length = p->need;
    f.clen = clen;
    f.type = SQ_FRAME_NORMAL;
    return 0;
}

int sq_PrepareNew(MsgArea* area)
{
    SqArea* sq = area->sq;
    if (sq_Recover(area) != 0 || sq_Purge(area) != 0 || sq_DropBlank(sq) != 0)
        return -1;
    if (sq->base.num_msg >= SQ_MAX_MSGS)
        return sq_Fail(sq, MERR_TOOBIG, "the area holds the most messages a base may hold");
    return 0;
}

/* Before anything is written: interrupted changes finished, the limit applied, the uid, the
 * chain's tail and the frame. */
static int sq_PlanNew(MsgArea* area, uint32_t clen, uint32_t totlen, SqPlan* p)
{
    SqArea* sq = area->sq;
    p->need = SQ_XMSG_LEN + clen + totlen;
    if (sq_PrepareNew(area) != 0 || sq_NextUid(sq, &p->uid) != 0 || sq_ChainTail(sq, p) != 0)
        return -1;
    return sq_PlaceFrame(sq, clen, p);
}

/* Steps 1-2: contents and index record (into `slot`), out of every reader's sight. The text
 * room past what is given is written as zeros, so a reused frame shows nothing old. */
int sq_WriteUnseen(SqArea* sq, const SqPlan& p, const MsgHeader& hdr, const char* text,
                   uint32_t textlen, uint32_t clen, const char* ctrl, uint32_t slot, bool mark)
{
    uint32_t ofs = p.ofs;
    size_t given = SQ_XMSG_LEN + (size_t)clen + textlen;
    std::vector<uint8_t> buf(SQ_FRAME_LEN + given, 0);
    sq_EncodeFrame(p.f, buf.data());
    uint8_t* x = buf.data() + SQ_FRAME_LEN;
    sq_StoredHeader(hdr, p.uid, x);
    if (ctrl && clen)
        memcpy(x + SQ_XMSG_LEN, ctrl, clen);
    if (text && textlen)
        memcpy(x + SQ_XMSG_LEN + clen, text, textlen);
    bool ok = p.reuse ? sq_PWrite(sq->fd_sqd, x, given, (uint64_t)ofs + SQ_FRAME_LEN)
                      : sq_PWrite(sq->fd_sqd, buf.data(), buf.size(), ofs);
    static const uint8_t zeros[65536] = {};
    for (uint64_t at = (uint64_t)ofs + SQ_FRAME_LEN + given, end = (uint64_t)ofs + SQ_FRAME_LEN + p.need;
         ok && at < end; at += sizeof zeros)
        ok = sq_PWrite(sq->fd_sqd, zeros, (size_t)std::min<uint64_t>(sizeof zeros, end - at), at);
    if (!ok)
        return sq_Fail(sq, MERR_NODS, "writing the message failed: %s", strerror(errno));
    uint8_t recs[2 * SQ_IDX_LEN];
    sq_EncodeIdx({ofs, p.uid, sq_IdxHash(x)}, recs);
    sq_EncodeIdx({0, SQ_NO_UID, 0xFFFFFFFF}, recs + SQ_IDX_LEN);
    if (!sq_PWrite(sq->fd_sqi, recs, mark ? sizeof recs : SQ_IDX_LEN, (uint64_t)(slot - 1) * SQ_IDX_LEN))
        return sq_Fail(sq, MERR_NODS, "writing the index failed: %s", strerror(errno));
    return 0;
}

/* After a failed step 1-3: the bytes past the end of frames and the records past the count
 * are no one's; a full disk gets its room back. */
static void sq_TakeBack(SqArea* sq)
{
    struct stat st;
    if (fstat(sq->fd_sqd, &st) == 0 && (uint64_t)st.st_size > sq->base.end_frame)
        (void)!sq_Io.ftruncate(sq->fd_sqd, (off_t)sq->base.end_frame);
    sq_TrimIdx(sq);
}

/* Step 4: links. A reused frame leaves the free chain and gets its own header, flushed
 * before the message chain links to it; then the last message's forward link, flushed when
 * asked (else with the commit). */
int sq_LinkNew(SqArea* sq, SqPlan& p, bool flush_link)
{
    if (p.reuse) {
        if (sq_UnlinkFree(sq, p.ofs, p.freef) != 0 || sq_WriteFrame(sq, p.ofs, p.f) != 0 ||
            !sq_Sync(sq, sq->fd_sqd))
            return -1;
    }
    if (p.tail_ofs) {
        p.tail.next = p.ofs;
        if (sq_WriteFrame(sq, p.tail_ofs, p.tail) != 0 || (flush_link && !sq_Sync(sq, sq->fd_sqd)))
            return -1;
    }
    return 0;
}

int sq_CommitNew(MsgArea* area, const SqPlan& p, uint32_t count, uint32_t last, uint32_t end_frame)
{
    SqArea* sq = area->sq;
    SqBase& b = sq->base;
    b.num_msg += count;
    b.high_msg += count;
    b.uid = p.uid + count;
    b.begin_frame = p.first ? p.first : p.ofs;
    b.last_frame = last;
    b.end_frame = end_frame;
    if (sq_WriteBase(sq) != 0 || !sq_Sync(sq, sq->fd_sqd))
        return -1;
    sq_CommitCount++;
    sq_TrimIdx(sq);
    area->num_msg = b.num_msg;
    area->high_msg = b.high_msg;
    return 0;
}

/* Stores a new message whole, lock held: its uid, number and frame into *p. */
static int sq_StoreNew(MsgArea* area, SqPlan* p, const MsgHeader& hdr, const char* text,
                       uint32_t textlen, uint32_t totlen, uint32_t clen, const char* ctrl)
{
    SqArea* sq = area->sq;
    if (sq_PlanNew(area, clen, totlen, p) != 0)
        return -1;
    if (sq_WriteUnseen(sq, *p, hdr, text, textlen, clen, ctrl, sq->base.num_msg + 1, true) != 0 ||
        !sq_SyncBoth(sq)) {
        SqError why = sq_KeepError();
        sq_TakeBack(sq);
        return sq_PutError(why);
    }
    return sq_LinkNew(sq, *p, false) != 0 ||
                   sq_CommitNew(area, *p, 1, p->ofs,
                                p->reuse ? sq->base.end_frame : p->ofs + SQ_FRAME_LEN + p->need) != 0
               ? -1
               : 0;
}

/* ==== Reply links ==== */

/* The uid `reply` into the first empty reply slot of the message with uid `orig`, lock
 * held: only that slot's 4 bytes are written, then flushed. A link already there is left as
 * it is. *linked as MsgStored.linked; a failure to make it is no failure of the caller's
 * change (the error is kept for the caller to show). */
static void sq_AddReply(SqArea* sq, uint32_t orig, uint32_t reply, int* linked)
{
    *linked = MSG_LINK_FAILED;
    int64_t n = sq_FindUid(sq, orig, UID_EXACT);
    if (n == 0) {
        *linked = MSG_LINK_GONE;
        sq_Fail(sq, MERR_NOENT, "the answered message (uid %u) is gone", orig);
    }
    SqIdx x;
    SqFrame f;
    MsgHeader h;
    if (n <= 0 || sq_ReadIdx(sq, (uint32_t)n, &x) != 0 || sq_LoadMessage(sq, (uint32_t)n, x, &f, &h) != 0)
        return;
    int slot = 0;
    while (slot < MSG_REPLIES && h.replies[slot] != 0 && h.replies[slot] != reply)
        slot++;
    if (slot == MSG_REPLIES) {
        *linked = MSG_LINK_FULL;
        return;
    }
    if (h.replies[slot] == reply) {
        *linked = MSG_LINK_MADE;
        return;
    }
    uint8_t raw[4];
    sq_Put32(raw, reply);
    if (!sq_PWrite(sq->fd_sqd, raw, sizeof raw, (uint64_t)x.ofs + SQ_FRAME_LEN + SQX_REPLIES.ofs + 4 * slot)) {
        sq_Fail(sq, MERR_NODS, "writing the reply link failed: %s", strerror(errno));
        return;
    }
    if (sq_Sync(sq, sq->fd_sqd))
        *linked = MSG_LINK_MADE;
}

int sq_DropReply(SqArea* sq, uint32_t orig, uint32_t reply)
{
    int64_t n = sq_FindUid(sq, orig, UID_EXACT);
    if (n <= 0)
        return n < 0 ? -1 : 0;
    SqIdx x;
    SqFrame f;
    MsgHeader h;
    if (sq_ReadIdx(sq, (uint32_t)n, &x) != 0 || sq_LoadMessage(sq, (uint32_t)n, x, &f, &h) != 0)
        return -1;
    uint32_t kept[MSG_REPLIES] = {};
    int k = 0;
    for (uint32_t r : h.replies)
        if (r != reply)
            kept[k++] = r;
    if (k == MSG_REPLIES)
        return 0;
    uint8_t raw[SQX_REPLIES.size];
    for (int i = 0; i < MSG_REPLIES; i++)
        sq_Put32(raw + 4 * i, kept[i]);
    if (!sq_PWrite(sq->fd_sqd, raw, sizeof raw, (uint64_t)x.ofs + SQ_FRAME_LEN + SQX_REPLIES.ofs))
        return sq_Fail(sq, MERR_NODS, "writing the reply links failed: %s", strerror(errno));
    return sq_Sync(sq, sq->fd_sqd) ? 0 : -1;
}

/* ==== One call for a new message ==== */

int MsgStoreMsg(HAREA area, const MsgHeader* header, const char* text, uint32_t textlen,
                uint32_t clen, const char* ctrl, MsgStored* out)
{
    SqArea* sq = sq_CheckArea(area);
    if (!sq)
        return -1;
    if (!header || !out)
        return sq_Fail(sq, MERR_BADA, "a new message needs a header");
    if (!text)
        textlen = 0;
    if (!ctrl)
        clen = 0;
    if ((uint64_t)SQ_XMSG_LEN + clen + textlen > 0xFFFFFFFFu - SQ_FRAME_LEN)
        return sq_Fail(sq, MERR_TOOBIG, "a message of %u + %u bytes is too big", textlen, clen);
    return sq_Locked(area, [&] {
        SqPlan p;
        if (sq_StoreNew(area, &p, *header, text, textlen, textlen, clen, ctrl) != 0)
            return -1;
        *out = {sq->base.num_msg, p.uid, MSG_LINK_NONE};
        if (header->replyto != 0) {
            SqError kept = sq_KeepError();
            sq_AddReply(sq, header->replyto, p.uid, &out->linked);
            if (out->linked == MSG_LINK_MADE || out->linked == MSG_LINK_FULL)
                sq_PutError(kept);
        }
        return 0;
    });
}

/* ==== Stored messages ==== */

/* Finds the handle's message as the files are now (its number may have moved, another tool
 * may have moved it to another frame): by uid, then checked. Lock held. */
static int sq_Locate(SqMsg* m, uint32_t* msgn, SqIdx* x, SqFrame* f)
{
    SqArea* sq = m->area->sq;
    int64_t n = sq_FindUid(sq, m->uid, UID_EXACT);
    if (n < 0)
        return -1;
    if (n == 0)
        return sq_Fail(sq, MERR_NOENT, "message uid %u was deleted by another program", m->uid);
    if (sq_ReadIdx(sq, (uint32_t)n, x) != 0 || sq_LoadMessage(sq, (uint32_t)n, *x, f, nullptr) != 0)
        return -1;
    *msgn = (uint32_t)n;
    return 0;
}

/* Header rewrite and text added to a new message's reserved room. Both touch only the
 * message's own frame and index record; a crash leaves the old or the new bytes there. */
static int sq_Update(SqMsg* m, int append, const MsgHeader* hdr, const char* text,
                     uint32_t textlen)
{
    SqArea* sq = m->area->sq;
    uint32_t msgn = 0;
    SqIdx x;
    SqFrame f;
    if (sq_Locate(m, &msgn, &x, &f) != 0)
        return -1;
    if (x.ofs != m->frame || f.msg_length != m->fh.msg_length || f.clen != m->fh.clen) {
        if (text && textlen)
            return sq_Fail(sq, MERR_NOENT, "message %u was replaced by another program", msgn);
        m->frame = x.ofs; /* a header still belongs to the message with this uid */
        m->fh = f;
        m->body_len = f.msg_length - SQ_XMSG_LEN - f.clen;
    }
    if (hdr) {
        MsgHeader h = *hdr;
        h.attr |= MSGUID;
        h.umsgid = m->uid;
        uint8_t stored[SQ_XMSG_LEN], raw[SQ_XMSG_LEN];
        if (!sq_PRead(sq->fd_sqd, stored, SQ_XMSG_LEN, (uint64_t)x.ofs + SQ_FRAME_LEN))
            return sq_Fail(sq, MERR_BADF, "reading the message header failed%s%s",
                           errno ? ": " : "", errno ? strerror(errno) : "");
        sq_EncodeXmsgOver(h, stored, raw);
        if (!sq_PWrite(sq->fd_sqd, raw, SQ_XMSG_LEN, (uint64_t)x.ofs + SQ_FRAME_LEN))
            return sq_Fail(sq, MERR_NODS, "writing the message header failed: %s", strerror(errno));
        x.hash = sq_IdxHash(raw);
        if (sq_WriteIdx(sq, msgn, x) != 0)
            return -1;
    }
    if (text && textlen) {
        uint32_t pos = append ? std::min(m->write_pos, m->body_len) : 0;
        uint32_t n = std::min(textlen, m->body_len - pos);
        uint64_t at = (uint64_t)x.ofs + SQ_FRAME_LEN + SQ_XMSG_LEN + f.clen + pos;
        if (n && !sq_PWrite(sq->fd_sqd, text, n, at))
            return sq_Fail(sq, MERR_NODS, "writing the message text failed: %s", strerror(errno));
        m->write_pos = pos + n;
    }
    if (!sq_Sync(sq, sq->fd_sqd) || !sq_Sync(sq, sq->fd_sqi))
        return -1;
    m->msgn = msgn;
    return 0;
}

int MsgWriteMsg(HMSG msg, int append, const MsgHeader* header, const char* text,
                uint32_t textlen, uint32_t totlen, uint32_t clen, const char* ctrl)
{
    SqMsg* m = sq_CheckMsg(msg);
    if (!m)
        return -1;
    MsgArea* area = m->area;
    SqArea* sq = area->sq;
    if (m->mode == MOPEN_READ)
        return sq_Fail(sq, MERR_EACCES, "the message is open for reading only");
    if (!text)
        textlen = 0;
    bool fresh = m->mode == MOPEN_CREATE && !m->stored;
    if (fresh) {
        if (!header)
            return sq_Fail(sq, MERR_BADA, "a new message needs a header");
        textlen = std::min(textlen, totlen);
        if ((uint64_t)SQ_XMSG_LEN + clen + totlen > 0xFFFFFFFFu - SQ_FRAME_LEN)
            return sq_Fail(sq, MERR_TOOBIG, "a message of %u + %u bytes is too big", totlen, clen);
    } else if (m->mode != MOPEN_CREATE && (textlen > 0 || (clen > 0 && ctrl))) {
        return sq_Fail(sq, MERR_BADA, "only the header of a stored message can be rewritten");
    }
    return sq_Locked(area, [&] {
        if (!fresh)
            return sq_Update(m, append, header, text, textlen);
        SqPlan p;
        if (sq_StoreNew(area, &p, *header, text, textlen, totlen, clen, ctrl) != 0)
            return -1;
        m->stored = true;
        m->msgn = sq->base.num_msg;
        m->uid = p.uid;
        m->frame = p.ofs;
        m->fh = p.f;
        m->body_len = totlen;
        m->write_pos = textlen;
        return 0;
    });
}
