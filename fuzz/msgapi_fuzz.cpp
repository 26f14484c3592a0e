/* Fuzz target: the Squish message base library on a base made of the input. The target
 * writes the data and index files, opens the area, reads every message (header, text at an
 * offset, control information, into buffers exactly as large as asked), converts numbers and
 * uids both ways, checks the whole base, and then changes it: a new message, a header
 * rewrite, the area limit, deletions. The library must never crash, hang or read outside
 * what it was given, whatever the files hold.
 *
 * Beyond that, a base that passed MsgCheckArea must stay sound: after every change the
 * library reported as done, the check passes again, and a message it reported written reads
 * back as written. On such a base, numbers and uids convert back to themselves.
 *
 * Input: a switch byte (bit 0: make the base header agree with the files; 1: write a new
 * message; 2: set the area limit first; 3: delete a message; 4: rewrite a stored header;
 * 5: add text to the new message; 6: open with create-if-needed, leaving an empty data file
 * out; 7: delete the new message again), a parameter byte, the read offset and length (16
 * bits each), the new message (length and bytes of its addressee, text length, room, control
 * length, 16/16/8 bits), the data file's length (16 bits) and bytes, then the index file. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "msgapi/msgapi.h"
#include "msgapi/sq_layout.h"

static std::string fz_Base;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fz_Base = Fuzz_ScratchDir() + "/area";
    MsgApiInit init{2, 0, 0};
    if (MsgOpenApi(&init) != 0)
        abort();
    MsgSetLockTimeout(50);
    return 0;
}

/* A base header field, by its row of the layout. */
static void Put(std::string& s, const SqField& f, uint32_t v)
{
    for (uint32_t i = 0; i < f.size; i++)
        s[f.ofs + i] = (char)(v >> (8 * i));
}

static uint32_t Get(const std::string& s, const SqField& f)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < f.size; i++)
        v |= (uint32_t)(uint8_t)s[f.ofs + i] << (8 * i);
    return v;
}

/* Makes the base header agree with the files, so the fuzzer gets past the open checks
 * and into the frames and chains. */
static void RepairHeader(std::string& sqd, const std::string& sqi)
{
    if (sqd.size() < SQ_BASE_LEN)
        sqd.resize(SQ_BASE_LEN, '\0');
    Put(sqd, SQB_LEN, SQ_BASE_LEN);
    Put(sqd, SQB_SZ_SQHDR, SQ_FRAME_LEN);
    uint32_t count = std::min<uint32_t>(Get(sqd, SQB_NUM_MSG), (uint32_t)(sqi.size() / SQ_IDX_LEN));
    Put(sqd, SQB_NUM_MSG, count);
    Put(sqd, SQB_HIGH_MSG, count);
    if (Get(sqd, SQB_UID) < count)
        Put(sqd, SQB_UID, count + 1);
    uint32_t end = (uint32_t)sqd.size();
    Put(sqd, SQB_END_FRAME, end);
    for (const SqField& link : {SQB_BEGIN_FRAME, SQB_LAST_FRAME, SQB_FREE_FRAME, SQB_LAST_FREE}) {
        uint32_t l = Get(sqd, link);
        if (l != 0 && (l < SQ_BASE_LEN || l >= end))
            Put(sqd, link, 0);
    }
}

struct Message {
    bool ok = false;
    MsgHeader h{};
    std::string text, ctrl;
};

/* Reads message n in several ways; the whole of it when `all`. */
static Message ReadMessage(HAREA a, uint32_t n, uint32_t offset, uint32_t length)
{
    Message r;
    HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
    if (!m)
        return r;
    int32_t tl = MsgGetTextLen(m), cl = MsgGetCtrlLen(m);
    if (tl < 0 || cl < 0)
        abort(); /* an open message has lengths */
    /* Buffers exactly as large as asked, so any overrun is seen. */
    std::vector<char> part(length ? length : 1), ctrl(length ? length : 1);
    int32_t got = MsgReadMsg(m, nullptr, offset, length, part.data(), length, ctrl.data());
    if (got > (int32_t)length || (got >= 0 && (uint64_t)offset + got > (uint64_t)tl && got > 0))
        abort();
    (void)MsgReadMsg(m, nullptr, 0, 0, nullptr, 0, nullptr);
    (void)MsgReadMsg(m, nullptr, 0xFFFFFFFFu, length, part.data(), 0, nullptr);
    if (tl <= (1 << 20) && cl <= (1 << 20)) {
        r.text.resize((size_t)tl);
        r.ctrl.resize((size_t)cl);
        int32_t all = MsgReadMsg(m, &r.h, 0, (uint32_t)tl, tl ? r.text.data() : nullptr,
                                 (uint32_t)cl, cl ? r.ctrl.data() : nullptr);
        r.ok = all == tl;
        if (all >= 0 && all != tl)
            abort(); /* a whole read gives the whole text */
    }
    if (MsgCloseMsg(m) != 0)
        abort();
    /* A closed handle is refused, never used. */
    if (MsgReadMsg(m, nullptr, 0, 0, nullptr, 0, nullptr) != -1 || MsgCloseMsg(m) != -1)
        abort();
    return r;
}

/* After a change: a sound base that the change reported done must still be sound. A
 * failed change may leave what a crash could leave, so soundness is then looked at anew. */
static void After(HAREA a, bool* sound, bool done, const char* what)
{
    bool now = MsgCheckArea(a) == 0;
    if (*sound && done && !now) {
        fprintf(stderr, "sound base damaged by %s: %s\n", what, MsgErrorText());
        abort();
    }
    *sound = now;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    FuzzReader in(data, size);
    uint8_t sw = in.u8();
    uint8_t param = in.u8();
    uint32_t offset = in.u16();
    uint32_t length = in.u16() % 4096;
    std::string to = in.take(in.u8() % 37);
    uint32_t textlen = in.u16() % 2048, totlen = in.u16() % 4096, clen = in.u8();
    std::string sqd = in.take(in.u16());
    std::string sqi = in.rest();
    if (sw & 1)
        RepairHeader(sqd, sqi);

    const std::string dpath = fz_Base + ".sqd", ipath = fz_Base + ".sqi";
    unlink(dpath.c_str());
    unlink(ipath.c_str());
    if (!(sw & 64) || !sqd.empty())
        Fuzz_WriteFile(dpath, sqd);
    Fuzz_WriteFile(ipath, sqi);

    HAREA a = MsgOpenArea(fz_Base.c_str(), (sw & 64) ? MSGAREA_CRIFNEC : MSGAREA_NORMAL,
                          MSGTYPE_SQUISH);
    if (!a)
        return 0;
    uint32_t count = MsgGetNumMsg(a);
    if (count != a->num_msg || MsgGetHighMsg(a) != count)
        abort();
    bool sound = MsgCheckArea(a) == 0;

    for (uint32_t n = 1; n <= count && n <= 64; n++)
        ReadMessage(a, n, offset, length);
    for (uint32_t n = 1; n <= count && n <= 256; n++) {
        uint32_t uid = MsgMsgnToUid(a, n);
        if (sound && (uid == 0 || MsgUidToMsgn(a, uid, UID_EXACT) != n))
            abort();
        if (uid) {
            uint32_t next = MsgUidToMsgn(a, uid + 1, UID_NEXT);
            uint32_t prev = MsgUidToMsgn(a, uid - 1, UID_PREV);
            if (sound && (next != (n < count ? n + 1 : 0) || prev != n - 1))
                abort();
        }
    }
    (void)MsgUidToMsgn(a, offset | (length << 16), param % 4);
    (void)MsgMsgnToUid(a, 0);
    (void)MsgMsgnToUid(a, count + 1);
    (void)MsgOpenMsg(a, MOPEN_READ, count + 1);

    if (sw & 4) {
        int rc = SquishSetMaxMsg(a, param % 6, (param >> 3) % 4, 0xFFFFFFFF);
        After(a, &sound, rc == 0, "the area limit");
    }
    if (sw & 16 && count > 0) {
        uint32_t n = 1 + param % count;
        HMSG m = MsgOpenMsg(a, MOPEN_RW, n);
        Message before = ReadMessage(a, n, 0, 0);
        if (m && before.ok) {
            MsgHeader h = before.h;
            h.attr ^= MSGREAD;
            memset(h.to, 0, sizeof h.to);
            memcpy(h.to, to.data(), to.size());
            int rc = MsgWriteMsg(m, 0, &h, nullptr, 0, 0, 0, nullptr);
            After(a, &sound, rc == 0, "a header rewrite");
        }
        if (m)
            MsgCloseMsg(m);
    }
    if (sw & 2) {
        MsgHeader h{};
        strcpy(h.from, "Fuzz");
        memcpy(h.to, to.data(), to.size());
        strcpy(h.subj, "fuzz");
        h.attr = (uint32_t)param << 4;
        std::string text(textlen, '\0'), ctrl(clen, '\0');
        for (size_t i = 0; i < text.size(); i++)
            text[i] = (char)('a' + i % 26);
        for (size_t i = 0; i < ctrl.size(); i++)
            ctrl[i] = (char)(i % 3 ? 'K' : 1);
        HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
        int rc = m ? MsgWriteMsg(m, 0, &h, text.data(), textlen, totlen, clen, ctrl.data()) : -1;
        if (rc == 0 && (sw & 32)) {
            const char more[] = "appended";
            rc = MsgWriteMsg(m, 1, nullptr, more, sizeof more - 1, 0, 0, nullptr);
        }
        bool wasSound = sound;
        After(a, &sound, rc == 0, "a new message");
        if (rc == 0) {
            uint32_t n = MsgGetNumMsg(a);
            MsgCloseMsg(m);
            m = nullptr;
            if (wasSound) {
                Message r = ReadMessage(a, n, 0, 0);
                if (!r.ok || r.ctrl != ctrl || strncmp(r.h.to, h.to, sizeof r.h.to - 1) != 0)
                    abort();
                std::string want = text.substr(0, std::min(textlen, totlen));
                if (r.text.size() != totlen || r.text.compare(0, want.size(), want) != 0)
                    abort();
            }
            if (sw & 128)
                After(a, &sound, MsgKillMsg(a, n) == 0, "deleting the new message");
        }
        if (m)
            MsgCloseMsg(m);
    }
    if (sw & 8) {
        uint32_t now = MsgGetNumMsg(a);
        uint32_t n = now ? 1 + param % now : 0;
        int rc = MsgKillMsg(a, n);
        /* (A damaged base may lose a blank record left by an interrupted delete as well.) */
        if (rc == 0 && sound && MsgGetNumMsg(a) != now - 1)
            abort();
        After(a, &sound, rc == 0, "a deletion");
    }
    HMSG left = MsgOpenMsg(a, MOPEN_READ, 1); /* closed with its area */
    if (MsgCloseArea(a) != 0)
        abort();
    if (MsgGetNumMsg(a) != 0 || MsgCloseArea(a) != -1 || (left && MsgCloseMsg(left) != -1))
        abort();
    return 0;
}
