/* msgapi: the index file. One 12-byte record per message in number order (frame offset, uid,
 * hash of the addressee with the read bit), uids ascending; numbers and uids are converted
 * here. Only the first `num_msg` records of the header count: the file may be longer.
 * Lookups without the lock look again while a change moves the records (sq_msg.cpp). */
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "msgapi/sq_int.h"
#include "msgapi/sq_io.h"

/* ==== Records ==== */

int sq_ReadIdx(SqArea* sq, uint32_t msgn, SqIdx* x)
{
    uint8_t rec[SQ_IDX_LEN];
    if (!sq_PRead(sq->fd_sqi, rec, SQ_IDX_LEN, (uint64_t)(msgn - 1) * SQ_IDX_LEN))
        return sq_Fail(sq, MERR_BADF, "index record of message %u cannot be read%s%s", msgn,
                       errno ? ": " : " (index truncated)", errno ? strerror(errno) : "");
    sq_DecodeIdx(rec, x);
    return 0;
}

int sq_WriteIdx(SqArea* sq, uint32_t msgn, const SqIdx& x)
{
    uint8_t rec[SQ_IDX_LEN];
    sq_EncodeIdx(x, rec);
    if (!sq_PWrite(sq->fd_sqi, rec, SQ_IDX_LEN, (uint64_t)(msgn - 1) * SQ_IDX_LEN))
        return sq_Fail(sq, MERR_NODS, "writing the index failed: %s", strerror(errno));
    return 0;
}

int sq_ReadIdxRange(SqArea* sq, uint32_t first, uint32_t last, std::vector<SqIdx>* out)
{
    out->clear();
    if (first > last)
        return 0;
    size_t n = (size_t)(last - first + 1);
    std::vector<uint8_t> raw(n * SQ_IDX_LEN);
    if (!sq_PRead(sq->fd_sqi, raw.data(), raw.size(), (uint64_t)(first - 1) * SQ_IDX_LEN))
        return sq_Fail(sq, MERR_BADF, "index records %u..%u cannot be read%s%s", first, last,
                       errno ? ": " : " (index truncated)", errno ? strerror(errno) : "");
    out->resize(n);
    for (size_t i = 0; i < n; i++)
        sq_DecodeIdx(raw.data() + i * SQ_IDX_LEN, &(*out)[i]);
    return 0;
}

/* Plain binary search over count records in uid order; uidAt(n, &uid) reads record n and
 * is false after an error (-1). On a damaged index that is not in order, the search still
 * ends (the range halves every step) and at worst does not find the uid. */
template <typename UidAt>
static int64_t sq_Search(int64_t count, uint32_t uid, int mode, UidAt uidAt)
{
    int64_t lo = 1, hi = count;
    while (lo <= hi) {
        int64_t mid = lo + (hi - lo) / 2;
        uint32_t u;
        if (!uidAt(mid, &u))
            return -1;
        if (u == uid)
            return mid;
        if (u < uid)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    if (mode == UID_PREV)
        return hi;
    if (mode == UID_NEXT && lo <= count)
        return lo;
    return 0;
}

int64_t sq_FindUid(SqArea* sq, uint32_t uid, int mode)
{
    return sq_Search(sq->base.num_msg, uid, mode, [sq](int64_t n, uint32_t* u) {
        SqIdx x;
        if (sq_ReadIdx(sq, (uint32_t)n, &x) != 0)
            return false;
        *u = x.uid;
        return true;
    });
}

int sq_RemoveIdx(SqArea* sq, uint32_t msgn)
{
    uint32_t n = sq->base.num_msg;
    std::vector<SqIdx> tail;
    if (msgn < n && sq_ReadIdxRange(sq, msgn + 1, n, &tail) != 0)
        return -1;
    tail.push_back({0, SQ_NO_UID, 0xFFFFFFFF}); /* the blank record other tools leave */
    std::vector<uint8_t> raw(tail.size() * SQ_IDX_LEN);
    for (size_t i = 0; i < tail.size(); i++)
        sq_EncodeIdx(tail[i], raw.data() + i * SQ_IDX_LEN);
    /* One write, front to back. Cut short by a crash it can leave a record twice or one
     * record half old, half new; the frame's own uid then differs from the record's, which
     * the reader checks, so a wrong message is never shown for a number. */
    if (!sq_PWrite(sq->fd_sqi, raw.data(), raw.size(), (uint64_t)(msgn - 1) * SQ_IDX_LEN))
        return sq_Fail(sq, MERR_NODS, "writing the index failed: %s", strerror(errno));
    return 0;
}

int sq_DropBlank(SqArea* sq)
{
    SqBase& b = sq->base;
    if (b.num_msg == 0)
        return 0;
    SqIdx x;
    if (sq_ReadIdx(sq, b.num_msg, &x) != 0)
        return -1;
    if (x.ofs == 0 && x.uid == SQ_NO_UID) {
        b.num_msg--;
        b.high_msg--;
    }
    return 0;
}

int sq_IdxOfs(SqArea* sq, uint32_t msgn, uint32_t fallback, uint32_t* ofs)
{
    SqIdx x;
    if (sq_ReadIdx(sq, msgn, &x) != 0)
        return -1;
    *ofs = x.ofs ? x.ofs : fallback;
    return 0;
}

void sq_TrimIdx(SqArea* sq)
{
    off_t want = (off_t)sq->base.num_msg * SQ_IDX_LEN;
    off_t size = lseek(sq->fd_sqi, 0, SEEK_END);
    if (size > want)
        (void)!sq_Io.ftruncate(sq->fd_sqi, want);
}

/* ==== Hash ==== */

/* Not the textbook hash: the high nibble is ORed back in rather than folded out, and only
 * A-Z are lowered, which is what the indexes other tools write hold. */
uint32_t SquishHash(const char* to)
{
    uint32_t h = 0;
    for (size_t i = 0; i < (size_t)MSG_NAME_LEN && to[i]; i++) {
        uint32_t c = (uint8_t)to[i];
        if (c >= 'A' && c <= 'Z')
            c += 32;
        h = (h << 4) + c;
        uint32_t g = h & 0xF0000000u;
        if (g) {
            h |= g >> 24;
            h |= g;
        }
    }
    return h & 0x7FFFFFFFu;
}

uint32_t sq_IdxHash(const uint8_t* xmsg)
{
    char to[MSG_NAME_LEN + 1] = {};
    memcpy(to, xmsg + SQX_TO.ofs, SQX_TO.size);
    return SquishHash(to) | ((sq_Get32(xmsg + SQX_ATTR.ofs) & MSGREAD) ? 0x80000000u : 0);
}

/* ==== Numbers and uids ==== */

uint32_t MsgMsgnToUid(HAREA area, uint32_t msgn)
{
    SqArea* sq = sq_CheckArea(area);
    SqIdx x;
    if (!sq || sq_Steady(area, "message", msgn, [&] {
            if (msgn == 0 || msgn > sq->base.num_msg)
                return sq_Fail(sq, MERR_NOENT, "no message %u (the area holds %u)", msgn,
                               sq->base.num_msg);
            return sq_ReadIdx(sq, msgn, &x);
        }) != 0)
        return 0;
    if (x.uid == 0 || x.uid == SQ_NO_UID) {
        sq_Fail(sq, MERR_NOENT, "message %u has a blank index record", msgn);
        return 0;
    }
    return x.uid;
}

int sq_CacheIdx(SqArea* sq)
{
    if (sq->idx_valid && memcmp(sq->idx_base, sq->base.raw, SQ_BASE_LEN) == 0)
        return 0;
    sq->idx_valid = false;
    if (sq_ReadIdxRange(sq, 1, sq->base.num_msg, &sq->idx) != 0)
        return -1;
    memcpy(sq->idx_base, sq->base.raw, SQ_BASE_LEN);
    sq->idx_valid = true;
    return 0;
}

/* sq_FindUid on the cached index. */
static int64_t sq_FindUidCached(SqArea* sq, uint32_t uid, int mode)
{
    if (sq_CacheIdx(sq) != 0)
        return -1;
    return sq_Search((int64_t)sq->idx.size(), uid, mode, [sq](int64_t n, uint32_t* u) {
        *u = sq->idx[(size_t)(n - 1)].uid;
        return true;
    });
}

uint32_t MsgUidToMsgn(HAREA area, uint32_t uid, int mode)
{
    SqArea* sq = sq_CheckArea(area);
    if (!sq)
        return 0;
    if (mode < UID_EXACT || mode > UID_PREV) {
        sq_Fail(sq, MERR_BADA, "bad uid search mode %d", mode);
        return 0;
    }
    if (uid == 0 || uid == SQ_NO_UID) {
        sq_Fail(sq, MERR_NOENT, "no message has uid %u", uid);
        return 0;
    }
    int64_t n = 0;
    if (sq_Steady(area, "message uid", uid, [&] {
            n = sq_FindUidCached(sq, uid, mode);
            return n < 0 ? -1 : 0;
        }) != 0)
        return 0;
    if (n <= 0) {
        if (n == 0)
            sq_Fail(sq, MERR_NOENT, "no message has uid %u", uid);
        return 0;
    }
    return (uint32_t)n;
}
