/* msgapi: message handles and reading. A handle names a stored message by its frame and
 * uid, not by its number, because numbers move when another program deletes a message; each
 * read checks that the frame still holds that message before copying from it.
 *
 * Readers take no lock, so a delete can run between any two of their reads: the record just
 * read may be the blank one a delete puts at the end before it lowers the count, or name a
 * frame that has since been freed or reused. Neither is damage. A look that fails on the
 * frame is therefore made again from the header: if the count or the record has changed in
 * the meantime the index moved under the reader, and the message is looked up afresh (or is
 * "no such message"); only a failure that stays the same on a still index is reported as a
 * damaged frame. A handle whose message went is "no such message" in the same way. */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "msgapi/sq_int.h"

/* ==== Opening and closing ==== */

static bool sq_SameIdx(const SqIdx& a, const SqIdx& b)
{
    return a.ofs == b.ofs && a.uid == b.uid && a.hash == b.hash;
}

/* Message n as the files are now: its record and checked frame. A failure on the frame is
 * looked at again while the index keeps moving (a bounded number of times). */
static int sq_FindMessage(MsgArea* area, uint32_t msgn, SqIdx* x, SqFrame* f)
{
    SqArea* sq = area->sq;
    uint32_t count = 0;
    for (int look = 0;; look++) {
        if (look > 0) {
            uint32_t was = count;
            SqIdx old = *x;
            if (sq_ReadBase(area) != 0)
                return -1;
            if (sq->base.num_msg == was && msgn <= was && sq_ReadIdx(sq, msgn, x) == 0 &&
                sq_SameIdx(old, *x))
                return sq_LoadMessage(sq, msgn, *x, f, nullptr); /* still: the real reason */
        } else if (sq_ReadBase(area) != 0) {
            return -1;
        }
        count = sq->base.num_msg;
        if (msgn == 0 || msgn > count)
            return sq_Fail(sq, MERR_NOENT, "no message %u (the area holds %u)", msgn, count);
        if (sq_ReadIdx(sq, msgn, x) != 0)
            return -1;
        if (x->ofs == 0 && x->uid == SQ_NO_UID && msgn == count)
            return sq_Fail(sq, MERR_NOENT, "no message %u (it is being deleted)", msgn);
        if (sq_LoadMessage(sq, msgn, *x, f, nullptr) == 0)
            return 0;
        if (MsgLastError() != MERR_BADMSG || look >= 8)
            return -1;
    }
}

static bool sq_Readable(const SqMsg* m)
{
    return m->mode == MOPEN_READ || m->mode == MOPEN_RW;
}

static HMSG sq_OpenMsg(MsgArea* area, SqArea* sq, int mode, uint32_t msgn)
{
    auto* m = new SqMsg{};
    m->id = SQ_MSG_ID;
    m->area = area;
    m->mode = mode;
    int rc = 0;
    if (mode == MOPEN_CREATE) {
        if (msgn != 0)
            rc = sq_Fail(sq, MERR_BADA, "replacing stored message %u is not offered", msgn);
        else
            rc = sq_CheckWritable(sq);
    } else if (mode == MOPEN_READ || mode == MOPEN_WRITE || mode == MOPEN_RW) {
        SqIdx x;
        if (mode != MOPEN_READ && sq_CheckWritable(sq) != 0)
            rc = -1;
        else if (sq_FindMessage(area, msgn, &x, &m->fh) != 0)
            rc = -1;
        else {
            m->stored = true;
            m->uid = x.uid;
            m->frame = x.ofs;
            m->body_len = m->fh.msg_length - SQ_XMSG_LEN - m->fh.clen;
            m->msgn = msgn;
        }
    } else {
        rc = sq_Fail(sq, MERR_BADA, "bad message open mode %d", mode);
    }
    if (rc != 0) {
        delete m;
        return nullptr;
    }
    try {
        sq->msgs.push_back(m);
    } catch (const std::bad_alloc&) {
        delete m;
        throw;
    }
    return m;
}

HMSG MsgOpenMsg(HAREA area, int mode, uint32_t msgn)
{
    SqArea* sq = sq_CheckArea(area);
    if (!sq)
        return nullptr;
    try {
        return sq_OpenMsg(area, sq, mode, msgn);
    } catch (const std::bad_alloc&) {
        sq_Fail(sq, MERR_NOMEM, "out of memory");
        return nullptr;
    }
}

int MsgCloseMsg(HMSG msg)
{
    SqMsg* m = sq_CheckMsg(msg);
    if (!m)
        return -1;
    auto& v = m->area->sq->msgs;
    v.erase(std::remove(v.begin(), v.end(), m), v.end());
    m->id = 0;
    delete m;
    return 0;
}

/* ==== Reading ==== */

/* The frame must still hold the message the handle was opened on: same uid where the frame
 * records one, same lengths. Otherwise another program has deleted it (and maybe reused the
 * room) since. */
static int sq_Recheck(SqMsg* m, MsgHeader* h, uint8_t* after = nullptr, size_t more = 0,
                      bool* got = nullptr)
{
    SqArea* sq = m->area->sq;
    SqFrame f;
    int rc = after ? sq_LoadMessageWith(sq, m->msgn, {m->frame, m->uid, 0}, &f, h, after, more, got)
                   : sq_LoadMessage(sq, m->msgn, {m->frame, m->uid, 0}, &f, h);
    if (rc != 0) {
        if (got)
            *got = false;
        if (MsgLastError() != MERR_BADMSG || sq_ReadBase(m->area) != 0)
            return -1;
        int64_t n = sq_FindUid(sq, m->uid, UID_EXACT);
        SqIdx x;
        if (n == 0 || (n > 0 && sq_ReadIdx(sq, (uint32_t)n, &x) == 0 && x.ofs != m->frame))
            return sq_Fail(sq, MERR_NOENT, "message uid %u was deleted by another program",
                           m->uid);
        return sq_LoadMessage(sq, m->msgn, {m->frame, m->uid, 0}, &f, h);
    }
    if (f.msg_length != m->fh.msg_length || f.clen != m->fh.clen)
        return sq_Fail(sq, MERR_NOENT, "message %u was replaced by another program", m->msgn);
    m->fh = f;
    return 0;
}

/* The most MsgReadMsg takes in its one read of a message. */
constexpr uint64_t SQ_ONE_READ = 65536;

static int sq_ReadBody(SqArea* sq, uint64_t ofs, void* buf, size_t n)
{
    if (n == 0 || sq_PRead(sq->fd_sqd, buf, n, ofs))
        return 0;
    if (errno)
        return sq_Fail(sq, MERR_BADF, "reading a message failed: %s", strerror(errno));
    return sq_Fail(sq, MERR_BADF, "a message is cut off by the end of the data file");
}

int32_t MsgReadMsg(HMSG msg, MsgHeader* header, uint32_t offset, uint32_t bytes, char* text,
                   uint32_t cbytes, char* ctrl)
{
    SqMsg* m = sq_CheckMsg(msg);
    if (!m)
        return -1;
    SqArea* sq = m->area->sq;
    if (!sq_Readable(m) || !m->stored)
        return sq_Fail(sq, MERR_EACCES, "the message is not open for reading");
    uint32_t from = std::min(offset, m->body_len);
    uint32_t n = bytes > 0 && text ? std::min<uint32_t>(std::min(bytes, m->body_len - from), INT32_MAX) : 0;
    uint32_t c = cbytes > 0 && ctrl ? std::min(cbytes, m->fh.clen) : 0;
    /* A message of ordinary size comes in one read with its frame check: control lines and
     * text as far as asked. Its lengths are checked to be those seen at the open, so the
     * bytes read are this message's. */
    std::vector<uint8_t> after;
    uint64_t more = n > 0 ? (uint64_t)m->fh.clen + from + n : c;
    bool got = false;
    MsgHeader h;
    if (more > 0 && more <= SQ_ONE_READ) {
        after.resize((size_t)more);
        if (sq_Recheck(m, &h, after.data(), after.size(), &got) != 0)
            return -1;
    } else if (sq_Recheck(m, &h) != 0) {
        return -1;
    }
    if (header)
        *header = h;
    uint64_t ctrl_at = (uint64_t)m->frame + SQ_FRAME_LEN + SQ_XMSG_LEN;
    if (cbytes > 0 && ctrl) {
        ctrl[0] = 0;
        if (got)
            memcpy(ctrl, after.data(), c);
        else if (sq_ReadBody(sq, ctrl_at, ctrl, c) != 0)
            return -1;
    }
    if (n > 0) {
        if (got)
            memcpy(text, after.data() + m->fh.clen + from, n);
        else if (sq_ReadBody(sq, ctrl_at + m->fh.clen + from, text, n) != 0)
            return -1;
        m->read_pos = from + n;
    }
    return (int32_t)n;
}

int32_t MsgGetCtrlLen(HMSG msg)
{
    SqMsg* m = sq_CheckMsg(msg);
    if (!m)
        return -1;
    if (!sq_Readable(m) || !m->stored)
        return sq_Fail(m->area->sq, MERR_EACCES, "the message is not open for reading");
    return (int32_t)std::min<uint32_t>(m->fh.clen, INT32_MAX);
}

int32_t MsgGetTextLen(HMSG msg)
{
    SqMsg* m = sq_CheckMsg(msg);
    if (!m)
        return -1;
    if (!sq_Readable(m) || !m->stored)
        return sq_Fail(m->area->sq, MERR_EACCES, "the message is not open for reading");
    return (int32_t)std::min<uint32_t>(m->body_len, INT32_MAX);
}
