/* sqfix: the sysop's tool for one Squish message area.
 *
 *   sqfix check AREA    what the library's whole-base check finds, in plain words; exit 1
 *                       when the area is damaged or a change was stopped half way. It reads
 *                       only: every file stays as it was (no mend, no cut index)
 *   sqfix repair AREA   rebuilds the index and both frame chains from the frames themselves
 *   sqfix pack AREA     rewrites the area without free frames
 *
 * AREA is the path without extension, as everywhere. Exit codes: 0 done (or sound), 1 the
 * area is damaged (check) or cannot be worked on as asked, 2 usage or a file error.
 *
 * Repair, and why its order is safe. It takes the area's lock (as every writer does), keeps
 * copies of both files (`.sqd.bak`, `.sqi.bak`, each written whole and renamed into place),
 * then reads the frames laid end to end from the header to the end of frames. Where a frame
 * header does not hold up, it looks for the next one; the bytes between become a free frame.
 * A frame holds a message when its lengths fit and it is a normal frame (or one another
 * program left half rewritten); its uid is the one stored in its header. When the old index
 * is sound (every record's frame holds its uid, in order; only a blank last record or a
 * copy as an interrupted delete leaves them), it says which messages exist, so a deleted
 * message whose frame a crash left behind is not brought back; otherwise every message frame
 * is kept, one per uid, in uid order. Everything else goes on the free chain. A frame whose
 * length runs over the next frame is cut to end there when its message fits before it. Only
 * frame headers, the index and the base header are written, and the uid field of a message
 * header that claims a uid and holds none (message bytes never): frames first, then the
 * index, then the header, each flushed; stopped half way, it is run again.
 *
 * Pack writes the messages, in order and without slack, to new files beside the old ones
 * and renames them into place, data file first, then marks the old data file's header.
 * Other programs of this project notice the new files at their next change or look; other
 * tools must not have the area open while it runs. Files a stopped pack or repair left
 * beside the area are named by check and removed by the next pack or repair.
 * Stopped between the two renames, the new data file stands beside the old index, and
 * `sqfix repair` rebuilds the index from it (every message carries its uid). */
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msgapi/sq_int.h"
#include "msgapi/sq_io.h"
#include "platform/rewrite.h"
#include "platform/system.h"

namespace {

/* ==== Files ==== */

bool fix_ReadAll(int fd, std::string* out)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    out->assign((size_t)st.st_size, '\0');
    return sq_PRead(fd, out->data(), out->size(), 0) || out->empty();
}

/* A copy of `data` as `path`, written whole before it takes the name. */
bool fix_Keep(const std::string& path, const std::string& data)
{
    return PLT_RewriteFile(path.c_str(), false, [&](FILE* f) {
               return fwrite(data.data(), 1, data.size(), f) == data.size();
           }) == PLT_REWRITE_OK;
}

uint32_t Get32(const std::string& s, uint64_t at) { return sq_Get32((const uint8_t*)s.data() + at); }

/* The library's last error without the area's path in front (the lines here name it once). */
std::string fix_Why(const std::string& path)
{
    std::string t = MsgErrorText();
    return t.compare(0, path.size() + 2, path + ": ") == 0 ? t.substr(path.size() + 2) : t;
}

/* ==== check ==== */

/* The files a pack or a repair writes beside the area before it puts them in place; one that
 * was stopped leaves them behind. */
std::vector<std::string> fix_LeftoverNames(const std::string& path)
{
    return {path + ".sqd.pack", path + ".sqi.pack", path + ".sqd.bak.new", path + ".sqi.bak.new"};
}

/* Says which leftover files lie beside the area, and their size. */
void fix_TellLeftovers(const std::string& path)
{
    std::string names;
    uint64_t bytes = 0;
    for (const std::string& n : fix_LeftoverNames(path)) {
        struct stat st;
        if (stat(n.c_str(), &st) != 0)
            continue;
        names += (names.empty() ? "" : ", ") + n;
        bytes += (uint64_t)st.st_size;
    }
    if (!names.empty())
        printf("%s: files left by a pack or repair that was stopped: %s (%llu bytes); the next "
               "\"sqfix pack\" or \"sqfix repair\" removes them\n",
               path.c_str(), names.c_str(), (unsigned long long)bytes);
}

void fix_RemoveLeftovers(const std::string& path)
{
    for (const std::string& n : fix_LeftoverNames(path))
        unlink(n.c_str());
}

/* The check reads only: the area is opened read-only (nothing is mended on the way), and read
 * under a shared lock when one can be had within the lock wait, so that no change runs while
 * it reads. A change a crash stopped half way is named as such: the next program to change
 * the area finishes it, and a repair does too. */
int fix_Check(const std::string& path)
{
    HAREA a = sq_OpenToLook(path.c_str());
    if (!a) {
        if (MsgLastError() == MERR_NOENT) {
            printf("%s\n", MsgErrorText());
            return 2;
        }
        printf("%s: damaged: it cannot be opened: %s\nRun \"sqfix repair %s\".\n", path.c_str(),
               fix_Why(path).c_str(), path.c_str());
        return 1;
    }
    int rc = 0;
    bool shared = false;
    for (uint32_t start = PLT_Milliseconds(); !shared && PLT_Milliseconds() - start < 5000;) {
        shared = sq_ShareLockOnce(a->sq) == 0;
        if (!shared)
            PLT_Sleep(5);
    }
    bool marked = sq_ReadBase(a) == 0 && sq_NeedsMend(a->sq);
    const char* unfinished = "a change was stopped half way (its mark is in the index): the next "
                             "program to change the area finishes it, as \"sqfix repair\" does";
    if (MsgCheckArea(a) != 0) {
        if (marked)
            printf("%s: unfinished: %s\n  (%s)\n", path.c_str(), unfinished, fix_Why(path).c_str());
        else
            printf("%s: damaged: %s\nRun \"sqfix repair %s\".\n", path.c_str(),
                   fix_Why(path).c_str(), path.c_str());
        rc = 1;
    } else {
        /* Sound: the figures, and any room that belongs to no chain (lost until a pack). */
        SqArea* sq = a->sq;
        const SqBase& b = sq->base;
        std::set<uint32_t> chained;
        std::vector<SqIdx> idx;
        uint64_t free_bytes = 0, lost_bytes = 0;
        unsigned nfree = 0, nlost = 0;
        sq_ReadIdxRange(sq, 1, b.num_msg, &idx);
        for (const SqIdx& x : idx)
            chained.insert(x.ofs);
        SqFrame f;
        for (uint32_t at = b.free_frame; at != 0 && sq_ReadFrame(sq, at, &f) == 0; at = f.next) {
            chained.insert(at);
            nfree++;
            free_bytes += f.frame_length;
        }
        for (uint64_t at = b.len; at + SQ_FRAME_LEN <= b.end_frame; at += SQ_FRAME_LEN + (uint64_t)f.frame_length) {
            if (sq_ReadFrame(sq, (uint32_t)at, &f) != 0)
                break;
            if (!chained.count((uint32_t)at)) {
                nlost++;
                lost_bytes += SQ_FRAME_LEN + (uint64_t)f.frame_length;
            }
        }
        printf("%s: sound: %u messages, next uid %u, free frames: %u (%llu bytes)\n",
               path.c_str(), b.num_msg, b.uid, nfree, (unsigned long long)free_bytes);
        if (nlost)
            printf("%s: %u frames (%llu bytes) are on no chain: their room is unused until "
                   "\"sqfix pack\" or \"sqfix repair\"\n",
                   path.c_str(), nlost, (unsigned long long)lost_bytes);
        if (marked)
            printf("%s: %s\n", path.c_str(), unfinished);
    }
    if (!shared)
        printf("%s: another program kept the area locked: it may have been changing while it was checked\n",
               path.c_str());
    fix_TellLeftovers(path);
    if (shared)
        sq_Unlock(a->sq);
    MsgCloseArea(a);
    return rc;
}

/* ==== repair ==== */

struct FixFrame {
    uint32_t ofs;
    SqFrame f;
    bool made = false;   /* a free frame made over bytes that held no frame */
    bool message = false;
    uint32_t uid = 0;
    bool stamp = false;  /* its header says it carries its uid, but holds none: write it */
};

/* A frame header at `at` whose frame fits before `end`. */
bool fix_FrameFits(const std::string& d, uint64_t at, uint64_t end)
{
    return at + SQ_FRAME_LEN <= end && Get32(d, at + SQF_ID.ofs) == SQ_FRAME_ID &&
           at + SQ_FRAME_LEN + Get32(d, at + SQF_FRAME_LENGTH.ofs) <= end;
}

/* The first frame header that fits in (from, to), or 0. */
uint64_t fix_FrameInside(const std::string& d, uint64_t from, uint64_t to, uint64_t end)
{
    for (uint64_t in = from; in < to; in++)
        if (fix_FrameFits(d, in, end))
            return in;
    return 0;
}

/* A repair's state, step to step. */
struct Repair {
    std::string path, sqd_name, sqi_name;
    std::vector<std::string> said;
    SqArea sq;
    MsgArea area{MSGAPI_AREA_ID, 0, 0, &sq};
    bool had_sqi = false;
    std::string d, idx;                 /* the files as found (d at least a header long) */
    uint32_t old_count = 0, old_uid = 0;
    /* The old index when it is sound: its records and their frames; else why not. */
    bool sound_index = false;
    std::vector<SqIdx> kept;
    std::vector<SqFrame> kept_frames;
    std::string index_fault;
    uint64_t end = 0;                   /* the end of frames */
    std::vector<FixFrame> frames;
    std::vector<size_t> msgs, frees;    /* the frames of the messages and of the free chain */
    unsigned relinked = 0, changed = 0; /* frame headers and index records written */

    Repair() = default;
    Repair(const Repair&) = delete;
    void say(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char buf[600];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        said.push_back(buf);
    }
};

/* The frames of d[start..end). Frames lie end to end, so a frame is followed by another or
 * by the end; when it is not, its length is still believed unless a frame starts inside it.
 * Then its length is what is damaged: cut to end where the inner frame starts, if its message
 * fits before that, else the stretch is no frame. Damaged stretches become made free frames
 * (one too short for a frame header joins the frame before it). */
std::vector<FixFrame> fix_Frames(Repair& r, const std::string& d, uint64_t start, uint64_t* endp)
{
    uint64_t end = *endp;
    std::vector<FixFrame> out;
    uint64_t at = start;
    while (at < end) {
        uint64_t next = 0;
        if (fix_FrameFits(d, at, end)) {
            FixFrame ff{(uint32_t)at, {}};
            sq_DecodeFrame((const uint8_t*)d.data() + at, &ff.f);
            uint64_t after = at + SQ_FRAME_LEN + (uint64_t)ff.f.frame_length;
            uint64_t inner = after == end || fix_FrameFits(d, after, end) ? 0 : fix_FrameInside(d, at + 1, after, end);
            if (inner == 0 || at + SQ_FRAME_LEN + (uint64_t)ff.f.msg_length <= inner) {
                if (inner) {
                    ff.f.frame_length = (uint32_t)(inner - at - SQ_FRAME_LEN);
                    r.say("frame at %llu ran over the frame at %llu: it is cut to end there",
                          (unsigned long long)at, (unsigned long long)inner);
                }
                out.push_back(ff);
                at += SQ_FRAME_LEN + (uint64_t)ff.f.frame_length;
                continue;
            }
            next = inner;
        } else {
            next = fix_FrameInside(d, at + 1, end, end);
            if (next == 0)
                next = end;
        }
        uint64_t gap = next - at;
        if (gap >= SQ_FRAME_LEN) {
            FixFrame ff{(uint32_t)at, {}};
            ff.f.id = SQ_FRAME_ID;
            ff.f.frame_length = (uint32_t)(gap - SQ_FRAME_LEN);
            ff.f.type = SQ_FRAME_FREE;
            ff.made = true;
            out.push_back(ff);
            r.say("bytes %llu..%llu held no sound frame: they are a free frame now",
                  (unsigned long long)at, (unsigned long long)next - 1);
        } else if (!out.empty()) {
            out.back().f.frame_length += (uint32_t)gap;
            r.say("bytes %llu..%llu held no frame: the frame before them owns them now",
                  (unsigned long long)at, (unsigned long long)next - 1);
        } else if (next == end) {
            r.say("bytes %llu..%llu after the header hold no frame: the frames end before them",
                  (unsigned long long)at, (unsigned long long)next - 1);
            *endp = at;
        } else {
            r.say("bytes %llu..%llu after the header hold no frame: left as they are",
                  (unsigned long long)at, (unsigned long long)next - 1);
        }
        at = next;
    }
    return out;
}

/* Whether frame ff can hold a message; `why` says why not. */
bool fix_Sound(const std::string& d, const FixFrame& ff, const char** why)
{
    const SqFrame& f = ff.f;
    if (ff.made)
        return false;
    if (f.type == SQ_FRAME_FREE)
        return *why = "a free frame", false;
    if (f.type != SQ_FRAME_NORMAL && f.type != SQ_FRAME_UPDATE)
        return *why = "a frame of an unknown type", false;
    if (f.msg_length > f.frame_length || (uint64_t)SQ_XMSG_LEN + f.clen > f.msg_length)
        return *why = "impossible lengths", false;
    (void)d;
    return true;
}

/* The files opened and locked, read whole, and copies of them kept. 0, or the exit code
 * after saying why not. */
int fix_Open(Repair& r)
{
    SqArea* sq = &r.sq;
    sq->path = r.path;
    sq->fd_sqd = open(r.sqd_name.c_str(), O_RDWR | O_CLOEXEC);
    if (sq->fd_sqd < 0) {
        fprintf(stderr, "sqfix: %s: %s\n", r.sqd_name.c_str(), strerror(errno));
        return 2;
    }
    struct stat st;
    fstat(sq->fd_sqd, &st);
    r.had_sqi = access(r.sqi_name.c_str(), F_OK) == 0;
    sq->fd_sqi = open(r.sqi_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, st.st_mode & 0777);
    if (sq->fd_sqi < 0) {
        fprintf(stderr, "sqfix: %s: %s\n", r.sqi_name.c_str(), strerror(errno));
        return 2;
    }
    if (sq_LockFiles(sq) != 0) {
        fprintf(stderr, "sqfix: %s\n", MsgErrorText());
        return 2;
    }
    fix_RemoveLeftovers(r.path);
    if (!fix_ReadAll(sq->fd_sqd, &r.d) || !fix_ReadAll(sq->fd_sqi, &r.idx)) {
        fprintf(stderr, "sqfix: reading %s: %s\n", r.path.c_str(), strerror(errno));
        return 2;
    }
    if (!fix_Keep(r.sqd_name + ".bak", r.d) || (r.had_sqi && !fix_Keep(r.sqi_name + ".bak", r.idx))) {
        fprintf(stderr, "sqfix: keeping a copy of %s failed: %s; nothing changed\n", r.path.c_str(),
                strerror(errno));
        return 2;
    }
    sq_SyncFolder(r.path);
    return 0;
}

void fix_Close(Repair& r)
{
    SqArea* sq = &r.sq;
    if (sq->fd_sqd >= 0) {
        sq_Unlock(sq);
        sq_Io.close(sq->fd_sqd);
    }
    if (sq->fd_sqi >= 0)
        sq_Io.close(sq->fd_sqi);
    sq->fd_sqd = sq->fd_sqi = -1;
}

/* Step 1, scan: what can be kept of the header, whether the old index is sound, and the
 * frames laid end to end. */
void fix_Scan(Repair& r)
{
    std::string head = r.d.substr(0, std::min<size_t>(r.d.size(), SQ_BASE_LEN));
    head.resize(SQ_BASE_LEN, '\0');
    if (r.d.size() < SQ_BASE_LEN) {
        r.say("the data file is shorter than its header (%zu bytes): a new header is made", r.d.size());
        r.d.resize(SQ_BASE_LEN, '\0');
    }
    SqBase& b = r.sq.base;
    memcpy(b.raw, head.data(), SQ_BASE_LEN);
    sq_DecodeBase(&b);

    /* The old index, when sound, says which messages exist. */
    if (sq_ReadBase(&r.area) == 0)
        r.sound_index = sq_SoundIndex(&r.sq, &r.kept, &r.kept_frames) == 0;
    r.index_fault = r.sound_index ? "" : fix_Why(r.path);
    memcpy(b.raw, head.data(), SQ_BASE_LEN);
    sq_DecodeBase(&b);
    r.old_count = b.num_msg;
    r.old_uid = b.uid;

    if (b.len != SQ_BASE_LEN) {
        r.say("header length %u is now 256", (unsigned)b.len);
        b.len = SQ_BASE_LEN;
    }
    if (b.sz_sqhdr != SQ_FRAME_LEN) {
        r.say("frame header size %u is now 28", (unsigned)b.sz_sqhdr);
        b.sz_sqhdr = SQ_FRAME_LEN;
    }
    r.end = b.end_frame;
    if (r.end < SQ_BASE_LEN || r.end > r.d.size()) {
        r.say("end of frames %u is impossible: the data file's size (%zu) is used", b.end_frame, r.d.size());
        r.end = r.d.size();
    }
    if (r.end > 0xFFFFFFFFu)
        r.end = 0xFFFFFFFFu;
    r.frames = fix_Frames(r, r.d, SQ_BASE_LEN, &r.end);
}

/* The old index's messages, believed only if the frames it names are the frames found,
 * whole. False (and the reason kept) when they are not. */
bool fix_TakeIndex(Repair& r)
{
    std::map<uint32_t, size_t> at_ofs;
    for (size_t i = 0; i < r.frames.size(); i++)
        at_ofs[r.frames[i].ofs] = i;
    for (size_t k = 0; k < r.kept.size(); k++) {
        auto it = at_ofs.find(r.kept[k].ofs);
        if (it == at_ofs.end() || r.frames[it->second].made ||
            r.frames[it->second].f.frame_length != r.kept_frames[k].frame_length)
            break;
        r.msgs.push_back(it->second);
        r.frames[it->second].uid = r.kept[k].uid;
    }
    if (r.msgs.size() != r.kept.size()) {
        r.msgs.clear();
        r.index_fault = "its frames are not where the frames lie";
        return false;
    }
    for (size_t i : r.msgs)
        r.frames[i].message = true;
    r.say("the index is sound: its %zu messages are kept", r.kept.size());
    return true;
}

/* The messages among the frames found: one frame per uid, the one the index named, else a
 * normal frame, else the first; a frame naming no uid gets one above all others. */
void fix_OnePerUid(Repair& r, std::vector<size_t> found, std::map<uint32_t, uint32_t>& hint)
{
    std::vector<FixFrame>& frames = r.frames;
    auto rank = [&](size_t i) {
        const FixFrame& ff = frames[i];
        return (hint.count(ff.ofs) && hint[ff.ofs] == ff.uid ? 0 : 2) + (ff.f.type == SQ_FRAME_NORMAL ? 0 : 1);
    };
    std::stable_sort(found.begin(), found.end(), [&](size_t a, size_t c) {
        if (frames[a].uid != frames[c].uid)
            return frames[a].uid != 0 && (frames[c].uid == 0 || frames[a].uid < frames[c].uid);
        return rank(a) < rank(c);
    });
    uint32_t top = 0;
    for (size_t i : found)
        if (frames[i].uid != 0)
            top = std::max(top, frames[i].uid);
    for (size_t i : found) {
        FixFrame& ff = frames[i];
        if (ff.uid != 0 && !r.msgs.empty() && frames[r.msgs.back()].uid == ff.uid) {
            r.say("frame at %u holds uid %u too, as the frame at %u: its room is free now",
                  ff.ofs, ff.uid, frames[r.msgs.back()].ofs);
            continue;
        }
        if (ff.uid == 0) {
            ff.uid = ++top;
            r.say("frame at %u names no uid: it is given uid %u", ff.ofs, ff.uid);
        }
        ff.message = true;
        r.msgs.push_back(i);
    }
}

/* Without a sound index: every frame that can hold a message is one, by the uid its header
 * stores (or an old index record gives it), one frame per uid. */
void fix_TakeFrames(Repair& r)
{
    std::map<uint32_t, uint32_t> hint; /* frame -> uid an index record gives it */
    for (size_t i = 0; i + SQ_IDX_LEN <= r.idx.size() && i / SQ_IDX_LEN < r.old_count; i += SQ_IDX_LEN) {
        uint32_t ofs = Get32(r.idx, i + SQI_OFS.ofs), uid = Get32(r.idx, i + SQI_UID.ofs);
        if (ofs && uid && uid != SQ_NO_UID)
            hint.emplace(ofs, uid);
    }
    r.say("the index is rebuilt from the frames (%s)", r.index_fault.c_str());
    std::vector<size_t> found;
    for (size_t i = 0; i < r.frames.size(); i++) {
        FixFrame& ff = r.frames[i];
        const char* why = "";
        if (!fix_Sound(r.d, ff, &why)) {
            if (!ff.made && ff.f.type != SQ_FRAME_FREE)
                r.say("frame at %u: %s: its room is free now", ff.ofs, why);
            continue;
        }
        const uint8_t* x = (const uint8_t*)r.d.data() + ff.ofs + SQ_FRAME_LEN;
        bool marked = (sq_Get32(x + SQX_ATTR.ofs) & MSGUID) != 0;
        uint32_t uid = marked ? sq_Get32(x + SQX_UMSGID.ofs) : 0;
        if (uid == 0 || uid == SQ_NO_UID) {
            ff.stamp = marked;
            uid = hint.count(ff.ofs) ? hint[ff.ofs] : 0;
        }
        ff.uid = uid;
        found.push_back(i);
    }
    fix_OnePerUid(r, found, hint);
}

/* Step 2, decide: which frames hold the messages; every other frame goes on the free
 * chain. */
void fix_Decide(Repair& r)
{
    std::vector<FixFrame>& frames = r.frames;
    if (r.sound_index)
        r.sound_index = fix_TakeIndex(r);
    if (!r.sound_index)
        fix_TakeFrames(r);
    for (FixFrame& ff : frames)
        if (!ff.message && !ff.made && ff.f.type == SQ_FRAME_NORMAL && r.sound_index)
            r.say("frame at %u is a deleted message (uid %u) left outside the free chain: its room is free now",
                  ff.ofs, Get32(r.d, ff.ofs + SQ_FRAME_LEN + SQX_UMSGID.ofs));
    for (size_t i : r.msgs)
        if (frames[i].f.type == SQ_FRAME_UPDATE)
            r.say("message uid %u (frame at %u) was left marked as being rewritten: kept, marked normal again",
                  frames[i].uid, frames[i].ofs);

    /* A stretch too short for a frame header right after the base header joins the first
     * frame when that one holds no message (its header can move back: its bytes mean
     * nothing). */
    const SqBase& b = r.sq.base;
    if (!frames.empty() && frames[0].ofs > b.len && !frames[0].message) {
        r.say("the free frame at %u now starts right after the header, at %u", frames[0].ofs,
              (unsigned)b.len);
        frames[0].f.frame_length += frames[0].ofs - b.len;
        frames[0].ofs = b.len;
        frames[0].made = true;
    }
    for (size_t i = 0; i < frames.size(); i++)
        if (!frames[i].message)
            r.frees.push_back(i);
    std::sort(r.msgs.begin(), r.msgs.end(), [&](size_t a, size_t c) { return frames[a].uid < frames[c].uid; });
}

/* Frame headers of one chain, linked in the order given, written where they differ from
 * what the file holds. */
bool fix_LinkChain(Repair& r, const std::vector<size_t>& chain, uint16_t type)
{
    for (size_t k = 0; k < chain.size(); k++) {
        FixFrame& ff = r.frames[chain[k]];
        SqFrame f = ff.f;
        f.id = SQ_FRAME_ID;
        f.type = type;
        f.prev = k > 0 ? r.frames[chain[k - 1]].ofs : 0;
        f.next = k + 1 < chain.size() ? r.frames[chain[k + 1]].ofs : 0;
        if (type == SQ_FRAME_FREE)
            f.msg_length = f.clen = 0;
        uint8_t raw[SQ_FRAME_LEN];
        sq_EncodeFrame(f, raw);
        if (memcmp(raw, r.d.data() + ff.ofs, SQ_FRAME_LEN) == 0)
            continue;
        r.relinked++;
        if (!sq_PWrite(r.sq.fd_sqd, raw, SQ_FRAME_LEN, ff.ofs))
            return false;
    }
    return true;
}

/* Step 3, relink: the uids messages lack written in, then new frame headers, messages in
 * uid order, free frames in file order; flushed. False after saying why. */
bool fix_Relink(Repair& r)
{
    for (size_t i : r.msgs) {
        const FixFrame& ff = r.frames[i];
        uint8_t uid[4];
        sq_Put32(uid, ff.uid);
        if (ff.stamp) {
            r.say("frame at %u is marked as carrying its uid but holds none: uid %u is written in",
                  ff.ofs, ff.uid);
            if (!sq_PWrite(r.sq.fd_sqd, uid, sizeof uid, (uint64_t)ff.ofs + SQ_FRAME_LEN + SQX_UMSGID.ofs)) {
                fprintf(stderr, "sqfix: writing %s failed: %s (the copies are in %s.bak)\n",
                        r.sqd_name.c_str(), strerror(errno), r.sqd_name.c_str());
                return false;
            }
        }
    }
    if (!fix_LinkChain(r, r.msgs, SQ_FRAME_NORMAL) || !fix_LinkChain(r, r.frees, SQ_FRAME_FREE) ||
        sq_Io.fsync(r.sq.fd_sqd) != 0) {
        fprintf(stderr, "sqfix: writing %s failed: %s (the copies are in %s.bak)\n",
                r.sqd_name.c_str(), strerror(errno), r.sqd_name.c_str());
        return false;
    }
    return true;
}

/* Step 4, write: the index, then the header, each flushed. False after saying why. */
bool fix_Write(Repair& r)
{
    SqArea* sq = &r.sq;
    const std::vector<FixFrame>& frames = r.frames;
    const std::vector<size_t>& msgs = r.msgs;
    std::string nidx(msgs.size() * SQ_IDX_LEN, '\0');
    uint32_t top = 0;
    for (size_t k = 0; k < msgs.size(); k++) {
        const FixFrame& ff = frames[msgs[k]];
        SqIdx x{ff.ofs, ff.uid, sq_IdxHash((const uint8_t*)r.d.data() + ff.ofs + SQ_FRAME_LEN)};
        sq_EncodeIdx(x, (uint8_t*)nidx.data() + k * SQ_IDX_LEN);
        top = std::max(top, ff.uid);
    }
    for (size_t k = 0; k < msgs.size(); k++)
        if (k * SQ_IDX_LEN + SQ_IDX_LEN > r.idx.size() || k >= r.old_count ||
            memcmp(nidx.data() + k * SQ_IDX_LEN, r.idx.data() + k * SQ_IDX_LEN, SQ_IDX_LEN) != 0)
            r.changed++;
    if ((!nidx.empty() && !sq_PWrite(sq->fd_sqi, nidx.data(), nidx.size(), 0)) ||
        sq_Io.ftruncate(sq->fd_sqi, (off_t)nidx.size()) != 0 || sq_Io.fsync(sq->fd_sqi) != 0) {
        fprintf(stderr, "sqfix: writing %s failed: %s (the copies are in %s.bak)\n",
                r.sqi_name.c_str(), strerror(errno), r.sqi_name.c_str());
        return false;
    }
    SqBase& b = sq->base;
    b.num_msg = b.high_msg = (uint32_t)msgs.size();
    b.begin_frame = msgs.empty() ? 0 : frames[msgs.front()].ofs;
    b.last_frame = msgs.empty() ? 0 : frames[msgs.back()].ofs;
    b.free_frame = r.frees.empty() ? 0 : frames[r.frees.front()].ofs;
    b.last_free = r.frees.empty() ? 0 : frames[r.frees.back()].ofs;
    b.end_frame = (uint32_t)r.end;
    if (b.uid <= top || b.uid == SQ_NO_UID)
        b.uid = top + 1;
    if (sq_WriteBase(sq) != 0 || sq_Io.fsync(sq->fd_sqd) != 0) {
        fprintf(stderr, "sqfix: %s (the copies are in %s.bak)\n", MsgErrorText(), r.sqd_name.c_str());
        return false;
    }
    return true;
}

void fix_Report(Repair& r)
{
    const SqBase& b = r.sq.base;
    if (b.uid != r.old_uid)
        r.say("the next uid was %u, it is %u now", r.old_uid, b.uid);
    if (r.old_count != b.num_msg)
        r.say("the header counted %u messages, the area holds %u", r.old_count, b.num_msg);
    r.say("%u index records and %u frame headers changed", r.changed, r.relinked);
    printf("%s: repaired: %u messages, free frames: %zu; copies of the old files are in %s.bak%s\n",
           r.path.c_str(), b.num_msg, r.frees.size(), r.sqd_name.c_str(),
           r.had_sqi ? (" and " + r.sqi_name + ".bak").c_str() : " (there was no index file)");
    for (const std::string& s : r.said)
        printf("  %s\n", s.c_str());
}

int fix_Repair(const std::string& path)
{
    Repair r;
    r.path = path;
    r.sqd_name = path + ".sqd";
    r.sqi_name = path + ".sqi";
    int rc = fix_Open(r);
    if (rc == 0) {
        fix_Scan(r);
        fix_Decide(r);
        rc = fix_Relink(r) && fix_Write(r) ? 0 : 2;
        if (rc == 0)
            fix_Report(r);
    }
    fix_Close(r);
    return rc;
}

/* ==== pack ==== */

int fix_Pack(const std::string& path)
{
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a) {
        printf("%s: cannot be opened: %s\n", path.c_str(), fix_Why(path).c_str());
        return MsgLastError() == MERR_NOENT ? 2 : 1;
    }
    SqArea* sq = a->sq;
    auto fail = [&](int rc, const char* what) {
        printf("%s: not packed: %s\n", path.c_str(), what);
        sq_Unlock(sq);
        MsgCloseArea(a);
        return rc;
    };
    if (sq_Lock(a) != 0)
        return fail(2, MsgErrorText());
    fix_RemoveLeftovers(path);
    if (MsgCheckArea(a) != 0) {
        std::string why = "it is damaged (" + fix_Why(path) + "): run \"sqfix repair\" first";
        return fail(1, why.c_str());
    }
    const SqBase old = sq->base;
    std::vector<SqIdx> idx;
    if (sq_ReadIdxRange(sq, 1, old.num_msg, &idx) != 0)
        return fail(2, MsgErrorText());

    struct stat st;
    fstat(sq->fd_sqd, &st);
    std::string nsqd = path + ".sqd.pack", nsqi = path + ".sqi.pack";
    int fd = open(nsqd.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    int fi = open(nsqi.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    auto cleanup = [&]() {
        if (fd >= 0)
            sq_Io.close(fd);
        if (fi >= 0)
            sq_Io.close(fi);
        unlink(nsqd.c_str());
        unlink(nsqi.c_str());
    };
    if (fd < 0 || fi < 0) {
        cleanup();
        return fail(2, strerror(errno));
    }
    /* Frames end to end after the header, each exactly as long as its message. */
    uint64_t at = SQ_BASE_LEN;
    std::string buf, nidx(idx.size() * SQ_IDX_LEN, '\0');
    bool ok = true;
    for (size_t i = 0; ok && i < idx.size(); i++) {
        SqFrame f;
        if (sq_ReadFrame(sq, idx[i].ofs, &f) != 0) {
            cleanup();
            return fail(2, MsgErrorText());
        }
        buf.resize(SQ_FRAME_LEN + (size_t)f.msg_length);
        ok = sq_PRead(sq->fd_sqd, buf.data(), buf.size(), idx[i].ofs);
        if (at + buf.size() > 0xFFFFFFFFu)
            ok = false;
        uint64_t next = at + buf.size();
        f.prev = i > 0 ? Get32(nidx, (i - 1) * SQ_IDX_LEN + SQI_OFS.ofs) : 0;
        f.next = i + 1 < idx.size() ? (uint32_t)next : 0;
        f.frame_length = f.msg_length;
        sq_EncodeFrame(f, (uint8_t*)buf.data());
        ok = ok && sq_PWrite(fd, buf.data(), buf.size(), at);
        SqIdx x = idx[i];
        x.ofs = (uint32_t)at;
        sq_EncodeIdx(x, (uint8_t*)nidx.data() + i * SQ_IDX_LEN);
        at = next;
    }
    SqBase b = old;
    b.begin_frame = idx.empty() ? 0 : SQ_BASE_LEN;
    b.last_frame = idx.empty() ? 0 : Get32(nidx, (idx.size() - 1) * SQ_IDX_LEN + SQI_OFS.ofs);
    b.free_frame = b.last_free = 0;
    b.end_frame = (uint32_t)at;
    sq_EncodeBase(&b);
    ok = ok && sq_PWrite(fd, b.raw, SQ_BASE_LEN, 0) &&
         (nidx.empty() || sq_PWrite(fi, nidx.data(), nidx.size(), 0)) && sq_Io.fsync(fd) == 0 &&
         sq_Io.fsync(fi) == 0;
    ok = sq_Io.close(fd) == 0 && ok;
    ok = sq_Io.close(fi) == 0 && ok;
    fd = fi = -1;
    /* The data file first: stopped between the two, repair rebuilds the index from it. */
    if (!ok || rename(nsqd.c_str(), (path + ".sqd").c_str()) != 0) {
        std::string why = std::string("writing the new files failed: ") + strerror(errno);
        cleanup();
        return fail(2, why.c_str());
    }
    if (rename(nsqi.c_str(), (path + ".sqi").c_str()) != 0) {
        std::string why = std::string("the new index could not be put in place (") + strerror(errno) +
                          "): run \"sqfix repair\" now";
        return fail(2, why.c_str());
    }
    sq_SyncFolder(path);
    /* The old data file's reserved word at offset 2 is set, so that programs of ours still
     * reading the old files see its header change at their next look and open the new ones. */
    uint8_t gone[2] = {1, 0};
    (void)!sq_PWrite(sq->fd_sqd, gone, sizeof gone, 2);
    printf("%s: packed: %zu messages; the data file went from %u to %u bytes\n", path.c_str(),
           idx.size(), old.end_frame, b.end_frame);
    sq_Unlock(sq);
    MsgCloseArea(a);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (strcmp(argv[1], "check") && strcmp(argv[1], "repair") && strcmp(argv[1], "pack"))) {
        fprintf(stderr, "usage: sqfix check|repair|pack AREA   (AREA: the path without .sqd/.sqi)\n");
        return 2;
    }
    MsgApiInit init{2, 0, 0};
    MsgOpenApi(&init);
    std::string path = argv[2];
    int rc = !strcmp(argv[1], "check") ? fix_Check(path) : !strcmp(argv[1], "repair") ? fix_Repair(path) : fix_Pack(path);
    MsgCloseApi();
    return rc;
}
