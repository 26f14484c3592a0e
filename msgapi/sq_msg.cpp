/* msgapi: message handles and reading. A handle names a stored message by its frame and
 * uid, not by its number, because numbers move when another program deletes a message; each
 * read checks that the frame still holds that message as it copies from it (in the same
 * read for a message of ordinary size, else before and after).
 *
 * Readers take no lock (other tools' readers take none either), so a change can run between
 * any two of their reads, and even within one: a delete moves the index records after the
 * deleted one with one large write, and a read of the index can catch a record half moved
 * (a record that spans a page boundary shows its new frame with its old uid), or stop
 * seeing a record the delete has just cut off the file. A record may name a frame that has
 * since been freed or reused, the last one may be the blank record of a delete that has not
 * yet lowered the count. None of that is damage, and it can last: a writer held off the CPU
 * half way through its write leaves the same half-moved record for as long as it waits, so
 * reading the same thing twice does not prove that nothing moves.
 *
 * So a look that fails on the index or a frame (MERR_BADMSG, MERR_BADF) is judged by the base
 * as a whole (sq_Moving): if the header's bytes or a file's length are no longer what the
 * look started from, or a change's mark is there (a record past the count, a blank last
 * record: every change of ours leaves one until its last write, see sq_mend.cpp), the base
 * was changing and the look is made again after a short pause. Only a failure on a base that
 * is still, with no mark, is reported as it is. A mark can also be what a crash left behind
 * on a base nobody has changed since; so each time the base is seen changing the reader also
 * tries, once and without waiting, a shared lock: when it is free no change is under way,
 * and the look made under it is the answer, real damage included. When the base keeps
 * changing for all the looks, the message moved away while it was read: "no such message".
 * A handle whose message went is "no such message" in the same way, and text read apart
 * from the frame check counts only if the frame still holds the message afterwards (a frame
 * freed and reused meanwhile would show another message's text).
 *
 * Cost: a reader going through an area makes one system call per message. The open looks at
 * the base header through the mapped first page (sq_area.cpp), takes the record from the
 * index held in memory while that header stays the same, and reads the frame with the whole
 * message (as far as one read sized from the index takes it) into the area's buffer; the
 * read that follows copies from there while the header is still the one the open saw, since
 * every delete and every new message changes it. Handles are kept for reuse. */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "msgapi/sq_int.h"
#include "platform/system.h"

/* ==== Opening and closing ==== */

constexpr int SQ_LOOKS = 10;

int sq_SteadyFn(MsgArea* area, const char* what, uint32_t n, SqLookFn fn, bool fresh)
{
    auto look = [&] { return fn.call(fn.ctx); };
    SqArea* sq = area->sq;
    for (int i = 0; i < SQ_LOOKS; i++) {
        if ((fresh || i > 0) && (i == 0 ? sq_Look(area) : sq_ReadBase(area)) != 0)
            return -1; /* it reads the header again itself while that changes */
        if (look() == 0)
            return 0;
        int err = MsgLastError();
        if ((err != MERR_BADMSG && err != MERR_BADF) || !sq_Moving(area))
            return -1;
        sq->idx_valid = false; /* the index held may be one a change has moved on from */
        if (sq_ShareLockOnce(sq) == 0) {
            int rc = sq_ReadBase(area) == 0 ? look() : -1;
            sq_Unlock(sq);
            return rc;
        }
        PLT_Sleep(1u << std::min(i, 4)); /* a writer held off the CPU gets the time to go on */
    }
    return sq_Fail(sq, MERR_NOENT, "%s %u moved while it was read (the area is being changed)",
                   what, n);
}

/* Record n (within the count just read). Opening one message after another reads the
 * index whole once the header has stayed the same over two opens; while the base keeps
 * changing it reads the one record, so a reader among writers does not read the whole
 * index each time. */
static int sq_IdxRecord(SqArea* sq, uint32_t msgn, SqIdx* x)
{
    bool held = sq->idx_valid && memcmp(sq->idx_base, sq->base.raw, SQ_BASE_LEN) == 0;
    if (!held && memcmp(sq->idx_missed, sq->base.raw, SQ_BASE_LEN) != 0) {
        memcpy(sq->idx_missed, sq->base.raw, SQ_BASE_LEN);
        return sq_ReadIdx(sq, msgn, x);
    }
    if (sq_CacheIdx(sq) != 0)
        return -1;
    *x = sq->idx[msgn - 1];
    return 0;
}

/* The most MsgOpenMsg and MsgReadMsg take in their one read of a message. */
constexpr uint64_t SQ_ONE_READ = 65536;

/* How much of message n's frame one read takes: the frame's own length when the next
 * record's frame (or the end of frames, for the last message) follows it within
 * SQ_ONE_READ, which is how frames written one after the other lie; else SQ_GUESS, and a
 * longer message reads the rest when asked. Never past the end of frames. */
constexpr uint32_t SQ_GUESS = 4096;

static size_t sq_ReadSize(SqArea* sq, uint32_t msgn, const SqIdx& x)
{
    const SqBase& b = sq->base;
    uint64_t next = b.end_frame;
    if (msgn < b.num_msg && sq->idx_valid && memcmp(sq->idx_base, b.raw, SQ_BASE_LEN) == 0)
        next = sq->idx[msgn].ofs;
    uint64_t room = b.end_frame > x.ofs ? b.end_frame - x.ofs : 0;
    uint64_t want = next > x.ofs && next - x.ofs <= SQ_ONE_READ ? next - x.ofs : SQ_GUESS;
    return (size_t)std::min(want, room);
}

/* Message n as the files are now: its record and checked frame, read with as much of the
 * message as one read takes into the area's buffer, for the read that usually follows. */
static int sq_FindMessage(MsgArea* area, SqMsg* m, uint32_t msgn, SqIdx* x, SqFrame* f)
{
    SqArea* sq = area->sq;
    return sq_Steady(area, "message", msgn, [&] {
        uint32_t count = sq->base.num_msg;
        sq->rbuf_owner = nullptr;
        if (msgn == 0 || msgn > count)
            return sq_Fail(sq, MERR_NOENT, "no message %u (the area holds %u)", msgn, count);
        if (sq_IdxRecord(sq, msgn, x) != 0)
            return -1;
        if (x->ofs == 0 && x->uid == SQ_NO_UID && msgn == count)
            return sq_Fail(sq, MERR_NOENT, "no message %u (it is being deleted)", msgn);
        size_t want = x->ofs ? sq_ReadSize(sq, msgn, *x) : 0;
        if (want < SQ_FRAME_LEN + SQ_XMSG_LEN)
            return sq_LoadMessage(sq, msgn, *x, f, &m->hdr); /* it says what is wrong */
        if (sq->rbuf.size() < want)
            sq->rbuf.resize(std::max<size_t>(want, SQ_GUESS));
        if (!sq_PRead(sq->fd_sqd, sq->rbuf.data(), want, x->ofs))
            return sq_LoadMessage(sq, msgn, *x, f, &m->hdr);
        if (sq_CheckFrameBytes(sq, msgn, *x, sq->rbuf.data(), f, &m->hdr) != 0)
            return -1;
        sq->rbuf_len = std::min<size_t>(want, (size_t)SQ_FRAME_LEN + f->msg_length);
        sq->rbuf_owner = m;
        return 0;
    });
}

static bool sq_Readable(const SqMsg* m)
{
    return m->mode == MOPEN_READ || m->mode == MOPEN_RW;
}

static HMSG sq_OpenMsg(MsgArea* area, SqArea* sq, int mode, uint32_t msgn)
{
    SqMsg* m;
    if (!sq->spare.empty()) {
        m = sq->spare.back();
        sq->spare.pop_back();
        *m = SqMsg{};
    } else {
        m = new SqMsg{};
    }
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
        else if (sq_FindMessage(area, m, msgn, &x, &m->fh) != 0)
            rc = -1;
        else {
            m->gen = sq->gen;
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
        if (sq->rbuf_owner == m)
            sq->rbuf_owner = nullptr;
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
    return sq_NoThrow(sq, [&] { return sq_OpenMsg(area, sq, mode, msgn); });
}

int MsgCloseMsg(HMSG msg)
{
    SqMsg* m = sq_CheckMsg(msg);
    if (!m)
        return -1;
    SqArea* sq = m->area->sq;
    auto& v = sq->msgs;
    v.erase(std::remove(v.begin(), v.end(), m), v.end());
    m->id = 0;
    if (sq->rbuf_owner == m)
        sq->rbuf_owner = nullptr;
    if (sq->spare.size() < 4) {
        try {
            sq->spare.push_back(m);
            return 0;
        } catch (const std::bad_alloc&) {
        }
    }
    delete m;
    return 0;
}

/* ==== Reading ==== */

/* The frame must still hold the message the handle was opened on: same uid where the frame
 * records one, same lengths. Otherwise another program has deleted it (and maybe reused the
 * room) since. A frame that fails its checks while the index still names it there is
 * damage, once the base is seen still. With `after`, the `more` bytes after the stored
 * header come in the same read (*got: they did).
 * The first look needs no fresh base header: the frame itself says whether it still holds
 * the message, and the header last read only bounds where a frame may lie (frames are never
 * moved but by a repair, which rewrites the header). A look that fails is judged against a
 * fresh header as every other look is. */
static int sq_Recheck(SqMsg* m, MsgHeader* h, uint8_t* after = nullptr, size_t more = 0,
                      bool* got = nullptr)
{
    SqArea* sq = m->area->sq;
    return sq_Steady(m->area, "message uid", m->uid, [&] {
        SqFrame f;
        int rc = after ? sq_LoadMessageWith(sq, m->msgn, {m->frame, m->uid, 0}, &f, h, after, more, got)
                       : sq_LoadMessage(sq, m->msgn, {m->frame, m->uid, 0}, &f, h);
        if (rc == 0) {
            if (f.msg_length != m->fh.msg_length || f.clen != m->fh.clen)
                return sq_Fail(sq, MERR_NOENT, "message %u was replaced by another program",
                               m->msgn);
            m->fh = f;
            return 0;
        }
        if (got)
            *got = false;
        if (MsgLastError() != MERR_BADMSG && MsgLastError() != MERR_BADF)
            return -1;
        SqError why = sq_KeepError();
        int64_t n = sq_FindUid(sq, m->uid, UID_EXACT);
        SqIdx x;
        if (n < 0 || (n > 0 && sq_ReadIdx(sq, (uint32_t)n, &x) != 0))
            return -1;
        if (n == 0 || x.ofs != m->frame)
            return sq_Fail(sq, MERR_NOENT, "message uid %u was deleted by another program",
                           m->uid);
        return sq_PutError(why);
    }, false);
}

/* After text read apart from the frame check: the frame held the message all along, or
 * what was read may be another message's. The frame only ever stops holding it by a delete.
 * (Text read in the one read with the check needs no second look but in a read that takes
 * longer than a whole delete and reuse of the frame.) */
static int sq_StillThere(SqMsg* m)
{
    SqArea* sq = m->area->sq;
    SqFrame f;
    if (sq_LoadMessage(sq, m->msgn, {m->frame, m->uid, 0}, &f, nullptr) == 0 &&
        f.msg_length == m->fh.msg_length && f.clen == m->fh.clen)
        return 0;
    if (MsgLastError() != MERR_BADMSG && MsgLastError() != MERR_BADF)
        return -1;
    return sq_Fail(sq, MERR_NOENT, "message uid %u was deleted by another program while it was read",
                   m->uid);
}


static int sq_ReadBody(SqArea* sq, uint64_t ofs, void* buf, size_t n)
{
    if (n == 0 || sq_PRead(sq->fd_sqd, buf, n, ofs))
        return 0;
    if (errno)
        return sq_Fail(sq, MERR_BADF, "reading a message failed: %s", strerror(errno));
    return sq_Fail(sq, MERR_BADF, "a message is cut off by the end of the data file");
}

/* The read right after the open: the bytes the open read are the message's as they are now
 * while the base header is the one the open saw (every delete and every new message changes
 * it, so the frame cannot have been freed or reused since) and they hold what is asked.
 * Copied from there, without a system call; false when the read must go to the file. */
static bool sq_ReadFromOpen(SqMsg* m, MsgHeader* header, uint32_t from, uint32_t n, char* text,
                            uint32_t cbytes, uint32_t c, char* ctrl)
{
    SqArea* sq = m->area->sq;
    if (sq->rbuf_owner != m || m->gen != sq->gen)
        return false;
    uint8_t now[SQ_BASE_LEN];
    if (sq->map)
        memcpy(now, sq->map, SQ_BASE_LEN);
    if (!sq->map || memcmp(now, sq->base.raw, SQ_BASE_LEN) != 0)
        return false;
    const size_t body = (size_t)SQ_FRAME_LEN + SQ_XMSG_LEN;
    if (body + m->fh.clen + (size_t)from + n > sq->rbuf_len || body + c > sq->rbuf_len)
        return false;
    if (header)
        *header = m->hdr;
    if (ctrl && cbytes > 0) {
        ctrl[0] = 0;
        memcpy(ctrl, sq->rbuf.data() + body, c);
    }
    if (n) {
        memcpy(text, sq->rbuf.data() + body + m->fh.clen + from, n);
        m->read_pos = from + n;
    }
    return true;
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
    if (sq_ReadFromOpen(m, header, from, n, text, cbytes, c, ctrl))
        return (int32_t)n;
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
    if (!got && (c > 0 || n > 0) && sq_StillThere(m) != 0)
        return -1;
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
