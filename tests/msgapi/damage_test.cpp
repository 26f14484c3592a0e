/* Damaged bases: a healthy little base is broken in one way per case; the library must
 * notice it where the case says, with a reason, and survive every other call made on it
 * (no crash, no endless loop; the sanitizer build checks the memory side). */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "msgtest.h"

namespace fs = std::filesystem;

namespace {

/* The healthy base: messages A, C, D (uids 1, 3, 4); B (uid 2) was deleted, so its frame is
 * the one free frame. */
struct Layout {
    uint32_t a, b, c, d, end;
};

/* Where each case's damage must show. */
enum class Shows {
    Open,          /* the area does not open */
    Read2,         /* message 2 does not open or read; 1 and 3 do */
    Read3,         /* message 3 does not open or read */
    Check,         /* everything reads, the whole-base check fails */
    CheckHealed,   /* as Check, and after one new message the check passes */
    KillFails,     /* message 3 does not read; deleting message 2 fails and changes nothing */
    KillMends,     /* the check fails; deleting message 2 works and mends the chain */
};

struct Case {
    const char* name;
    std::function<void(std::string& sqd, std::string& sqi, const Layout& l)> damage;
    Shows shows;
    int code = -1;        /* the error code expected, when it matters */
    const char* lost = ""; /* subjects of the messages whose frames it breaks */
};

}  // namespace

class Damage : public MsgApiTest {
protected:
    TempDir dir;
    std::string sqd0, sqi0;
    Layout lay{};

    void SetUp() override
    {
        MsgApiTest::SetUp();
        HAREA a = MsgOpenArea(dir.file("good").c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr);
        std::string ctrl = std::string("\x01MSGID: 1:1/1 1") + '\0';
        for (const char* s : {"A", "B", "C", "D"}) {
            MsgHeader h = MakeHeader("From", "To", s);
            ASSERT_EQ(WriteMsg(a, h, std::string("text of ") + s + "\r", ctrl), 0);
        }
        ASSERT_EQ(MsgKillMsg(a, 2), 0);
        ASSERT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
        MsgCloseArea(a);
        sqd0 = dir.read("good.sqd");
        sqi0 = dir.read("good.sqi");
        lay = {Field(sqi0, 0, SQI_OFS), Field(sqd0, 0, SQB_FREE_FRAME), Field(sqi0, SQ_IDX_LEN, SQI_OFS),
               Field(sqi0, 2 * SQ_IDX_LEN, SQI_OFS), Field(sqd0, 0, SQB_END_FRAME)};
    }

    std::string Make(const Case& c)
    {
        std::string sqd = sqd0, sqi = sqi0;
        c.damage(sqd, sqi, lay);
        std::string path = dir.file(std::string("case") + std::to_string(++n_));
        dir.write(fs::path(path).filename().string() + ".sqd", sqd);
        if (sqi != "DROP")
            dir.write(fs::path(path).filename().string() + ".sqi", sqi);
        return path;
    }

    /* Every call on the base, results ignored: only surviving them counts. */
    void Exercise(const std::string& path)
    {
        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        if (!a)
            return;
        for (uint32_t n = 0; n <= a->num_msg + 1; n++) {
            ReadMsg(a, n);
            MsgMsgnToUid(a, n);
            HMSG m = MsgOpenMsg(a, MOPEN_RW, n);
            if (m) {
                MsgHeader h{};
                MsgReadMsg(m, &h, 0, 0, nullptr, 0, nullptr);
                MsgWriteMsg(m, 0, &h, nullptr, 0, 0, 0, nullptr);
                MsgCloseMsg(m);
            }
        }
        for (uint32_t uid = 0; uid <= 6; uid++)
            for (int mode : {UID_EXACT, UID_NEXT, UID_PREV})
                MsgUidToMsgn(a, uid, mode);
        MsgCheckArea(a);
        WriteSimple(a, "new", "new text\r");
        MsgKillMsg(a, 2);
        MsgKillMsg(a, 1);
        WriteSimple(a, "newer", "newer text\r");
        MsgCheckArea(a);
        MsgCloseArea(a);
    }

private:
    int n_ = 0;
};

/* The damage table: one way of breaking the healthy base per case, where it must show, and
 * (for the repair) which messages' frames it breaks. */
std::vector<Case> DamageCases()
{
    using Value = std::function<uint32_t(const Layout&)>;
    auto K = [](uint32_t v) { return [=](const Layout&) { return v; }; };
    /* A field of frame A, B, C or D (of its message header when `in` is SQ_FRAME_LEN), or of
     * index record 0..2, set to a value. */
    auto setFrame = [](char which, const SqField& field, Value v, uint32_t in = 0) {
        return [=](std::string& sqd, std::string&, const Layout& l) {
            uint32_t ofs = which == 'A' ? l.a : which == 'B' ? l.b : which == 'C' ? l.c : l.d;
            SetField(sqd, ofs + in, field, v(l));
        };
    };
    auto setIdx = [](int rec, const SqField& field, Value v) {
        return [=](std::string&, std::string& sqi, const Layout& l) { SetField(sqi, rec * SQ_IDX_LEN, field, v(l)); };
    };
    auto setBase = [](const SqField& field, uint32_t v) {
        return [=](std::string& sqd, std::string&, const Layout&) { SetField(sqd, 0, field, v); };
    };
    return {
        {"data file cut inside its header",
         [](std::string& d, std::string&, const Layout&) { d.resize(100); }, Shows::Open, MERR_BADF, "ACD"},
        {"data file cut inside the frames",
         [](std::string& d, std::string&, const Layout&) { d.resize(d.size() - 10); }, Shows::Open, MERR_BADF, "D"},
        {"index shorter than the count",
         [](std::string&, std::string& i, const Layout&) { i.resize(SQ_IDX_LEN); }, Shows::Open, MERR_BADF},
        {"index file missing",
         [](std::string&, std::string& i, const Layout&) { i = "DROP"; }, Shows::Open, MERR_BADF},
        {"header length 0", setBase(SQB_LEN, 0), Shows::Open, MERR_BADF},
        {"frame header size not 28", setBase(SQB_SZ_SQHDR, 30), Shows::Open, MERR_BADF},
        {"count differs from highest number", setBase(SQB_HIGH_MSG, 5), Shows::Open, MERR_BADF},
        {"count far beyond the uids",
         [](std::string& d, std::string& i, const Layout&) {
             SetField(d, 0, SQB_NUM_MSG, 100); SetField(d, 0, SQB_HIGH_MSG, 100); i.resize(100 * SQ_IDX_LEN);
         }, Shows::Open, MERR_BADF},
        {"first frame past the end of frames",
         [](std::string& d, std::string&, const Layout& l) { SetField(d, 0, SQB_BEGIN_FRAME, l.end + 100); }, Shows::Open, MERR_BADF},
        {"end of frames inside the header", setBase(SQB_END_FRAME, 10), Shows::Open, MERR_BADF},
        {"index zeroed whole",
         [](std::string&, std::string& i, const Layout&) { std::fill(i.begin(), i.end(), '\0'); }, Shows::Open, MERR_BADF},

        {"bad frame id", setFrame('C', SQF_ID, K(0x12345678)), Shows::Read2, MERR_BADMSG, "C"},
        {"index entry past the end", setIdx(1, SQI_OFS, [](const Layout& l) { return l.end + 1000; }), Shows::Read2, MERR_BADF},
        {"index entry blank", setIdx(1, SQI_OFS, K(0)), Shows::Read2, MERR_BADMSG},
        {"index entry inside a frame", setIdx(1, SQI_OFS, [](const Layout& l) { return l.c + 40; }), Shows::Read2, MERR_BADMSG},
        {"index entry in the base header", setIdx(1, SQI_OFS, K(10)), Shows::Read2, MERR_BADF},
        {"index entry at a free frame", setIdx(1, SQI_OFS, [](const Layout& l) { return l.b; }), Shows::Read2, MERR_BADMSG},
        {"two index entries, one frame", setIdx(1, SQI_OFS, [](const Layout& l) { return l.a; }), Shows::Read2, MERR_BADMSG},
        {"message longer than its frame", [](std::string& d, std::string&, const Layout& l) {
             SetField(d, l.c, SQF_MSG_LENGTH, Field(d, l.c, SQF_FRAME_LENGTH) + 1); }, Shows::Read2, MERR_BADMSG, "C"},
        {"control longer than the message", [](std::string& d, std::string&, const Layout& l) {
             SetField(d, l.c, SQF_CLEN, Field(d, l.c, SQF_MSG_LENGTH)); }, Shows::Read2, MERR_BADMSG, "C"},
        {"frame runs past the end of frames", [](std::string& d, std::string&, const Layout& l) {
             SetField(d, l.d, SQF_FRAME_LENGTH, 0x7FFFFFFF); SetField(d, l.d, SQF_MSG_LENGTH, 0x7FFFFFFF); }, Shows::Read3, MERR_BADF, "D"},
        {"frame holds another uid", setFrame('C', SQX_UMSGID, K(77), SQ_FRAME_LEN), Shows::Read2, MERR_BADMSG},
        {"frame being rewritten elsewhere", setFrame('C', SQF_TYPE, K(SQ_FRAME_UPDATE)), Shows::Read2, MERR_SHARE},
        {"frame of an unknown type", setFrame('C', SQF_TYPE, K(SQ_FRAME_LZSS)), Shows::Read2, MERR_BADMSG, "C"},

        {"message chain loops back", setFrame('D', SQF_NEXT, [](const Layout& l) { return l.a; }), Shows::Check},
        {"index out of uid order", [](std::string&, std::string& i, const Layout&) {
             std::string r1 = i.substr(SQ_IDX_LEN, SQ_IDX_LEN);
             i.replace(SQ_IDX_LEN, SQ_IDX_LEN, i.substr(2 * SQ_IDX_LEN, SQ_IDX_LEN));
             i.replace(2 * SQ_IDX_LEN, SQ_IDX_LEN, r1);
         }, Shows::Check},
        {"hash does not match", setIdx(0, SQI_HASH, K(0x1234)), Shows::Check},
        {"free chain loops", setFrame('B', SQF_NEXT, [](const Layout& l) { return l.b; }), Shows::CheckHealed},
        {"free chain names a message", [](std::string& d, std::string&, const Layout& l) {
             SetField(d, 0, SQB_FREE_FRAME, l.a); SetField(d, 0, SQB_LAST_FREE, l.a); }, Shows::CheckHealed},
        {"free chain leaves the file", setFrame('B', SQF_NEXT, [](const Layout& l) { return l.end + 4096; }), Shows::CheckHealed},
        {"uid counter behind the messages", setBase(SQB_UID, 2), Shows::CheckHealed},

        {"neighbour does not link back", setFrame('A', SQF_NEXT, [](const Layout& l) { return l.d; }), Shows::KillMends},
        {"neighbour being written elsewhere", setIdx(2, SQI_OFS, K(0)), Shows::KillFails, MERR_SHARE},
        {"neighbour with a bad frame id", setFrame('D', SQF_ID, K(0)), Shows::KillFails, MERR_BADF, "D"},
    };
}

TEST_F(Damage, EachDamageFailsCleanlyWhereItShows)
{
    const std::vector<Case> cases = DamageCases();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Make(c);
        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
        if (c.shows == Shows::Open) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(MsgLastError(), c.code);
            EXPECT_STRNE(MsgErrorText(), "");
            if (a)
                MsgCloseArea(a);
        } else {
            ASSERT_NE(a, nullptr) << MsgErrorText();
            ASSERT_EQ(a->num_msg, 3u);
            for (uint32_t n = 1; n <= 3; n++) {
                bool bad = (c.shows == Shows::Read2 && n == 2) ||
                           ((c.shows == Shows::Read3 || c.shows == Shows::KillFails) && n == 3);
                ReadBack r = ReadMsg(a, n);
                EXPECT_EQ(r.ok, !bad) << "message " << n << ": " << MsgErrorText();
                if (bad && c.shows != Shows::KillFails) {
                    EXPECT_EQ(MsgLastError(), c.code) << MsgErrorText();
                    EXPECT_NE(std::string(MsgErrorText()).find(path), std::string::npos);
                }
            }
            if (c.shows == Shows::Check || c.shows == Shows::CheckHealed || c.shows == Shows::KillMends) {
                EXPECT_EQ(MsgCheckArea(a), -1);
                EXPECT_STRNE(MsgErrorText(), "");
            }
            if (c.shows == Shows::CheckHealed) {
                EXPECT_EQ(WriteSimple(a, "new", "new text\r"), 0) << MsgErrorText();
                EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
                EXPECT_EQ(ReadMsg(a, 1).text, "text of A\r");
                EXPECT_EQ(ReadMsg(a, 4).text, "new text\r");
            }
            std::string file = fs::path(path).filename().string();
            if (c.shows == Shows::KillFails) {
                std::string sqd = dir.read(file + ".sqd"), sqi = dir.read(file + ".sqi");
                EXPECT_EQ(MsgKillMsg(a, 2), -1);
                EXPECT_EQ(MsgLastError(), c.code) << MsgErrorText();
                EXPECT_EQ(dir.read(file + ".sqd"), sqd);
                EXPECT_EQ(dir.read(file + ".sqi"), sqi);
                EXPECT_EQ(MsgGetNumMsg(a), 3u);
            }
            if (c.shows == Shows::KillMends) {
                EXPECT_EQ(MsgKillMsg(a, 2), 0) << MsgErrorText();
                EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
                EXPECT_EQ(ReadMsg(a, 2).text, "text of D\r");
            }
            MsgCloseArea(a);
        }
        Exercise(Make(c));
    }
}

/* The same damage on a base that also carries a change's mark: the blank record a delete
 * writes past the count before it moves any record, left by a delete that never finished.
 * A reader takes the mark for a change under way and looks again, but nobody holds the lock:
 * its last look is made under it and reports the damage as it is, not "no such message". */
TEST_F(Damage, DamageUnderALeftoverMarkIsReportedAsIs)
{
    for (const Case& c : DamageCases()) {
        if (c.shows != Shows::Read2 && c.shows != Shows::Read3)
            continue;
        SCOPED_TRACE(c.name);
        Case marked = c;
        marked.damage = [&c](std::string& sqd, std::string& sqi, const Layout& l) {
            c.damage(sqd, sqi, l);
            sqi += Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        };
        std::string path = Make(marked);
        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << MsgErrorText();
        uint32_t bad = c.shows == Shows::Read2 ? 2 : 3;
        EXPECT_FALSE(ReadMsg(a, bad).ok);
        EXPECT_EQ(MsgLastError(), c.code) << MsgErrorText();
        EXPECT_EQ(ReadMsg(a, 1).text, "text of A\r");
        std::string file = fs::path(path).filename().string();
        EXPECT_EQ(dir.read(file + ".sqi").size(), 4u * SQ_IDX_LEN) << "the mark is still there";
        MsgCloseArea(a);
    }
}

/* sqfix on every damage of the table: the repair keeps copies of both files, the check is
 * clean afterwards, and every message whose frame the damage left sound reads back exactly
 * as before (the deleted one stays deleted); a second repair changes nothing. */
TEST_F(Damage, RepairMendsEveryDamage)
{
    HAREA good = MsgOpenArea(dir.file("good").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(good, nullptr);
    std::map<std::string, ReadBack> before;
    for (uint32_t n = 1; n <= 3; n++) {
        ReadBack r = ReadMsg(good, n);
        before[r.h.subj] = r;
    }
    MsgCloseArea(good);
    for (const Case& c : DamageCases()) {
        SCOPED_TRACE(c.name);
        std::string path = Make(c), file = fs::path(path).filename().string();
        std::string sqd = dir.read(file + ".sqd"), sqi = dir.read(file + ".sqi"), out;
        ASSERT_EQ(RunSqfix("repair", path, &out), 0) << out;
        EXPECT_EQ(dir.read(file + ".sqd.bak"), sqd);
        EXPECT_EQ(dir.read(file + ".sqi.bak"), sqi);
        EXPECT_EQ(RunSqfix("check", path, &out), 0) << out;
        EXPECT_EQ(FrameAccount(dir.read(file + ".sqd"), dir.read(file + ".sqi")), "");
        HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << MsgErrorText();
        std::string kept;
        for (uint32_t n = 1; n <= a->num_msg; n++) {
            ReadBack r = ReadMsg(a, n);
            ASSERT_TRUE(r.ok) << "message " << n << ": " << MsgErrorText();
            ASSERT_TRUE(before.count(r.h.subj)) << "message " << n << " is " << r.h.subj;
            const ReadBack& w = before[r.h.subj];
            EXPECT_EQ(r.text, w.text);
            EXPECT_EQ(r.ctrl, w.ctrl);
            EXPECT_EQ(std::string(r.h.from) + r.h.to + r.h.ftsc_date,
                      std::string(w.h.from) + w.h.to + w.h.ftsc_date);
            kept += r.h.subj;
        }
        std::string want;
        for (const char* s : {"A", "C", "D"})
            if (!strchr(c.lost, *s))
                want += s;
        std::sort(kept.begin(), kept.end()); /* uid order: one uid may have changed */
        EXPECT_EQ(kept, want);
        MsgCloseArea(a);
        std::string fixed = dir.read(file + ".sqd");
        ASSERT_EQ(RunSqfix("repair", path, &out), 0) << out;
        EXPECT_EQ(dir.read(file + ".sqd"), fixed) << out;
    }
}

/* sqfix check reads only: on every damage of the table, and on sound bases carrying what
 * other tools legally leave past the count (a stray tail, blank records), every file is
 * byte for byte what it was; a damaged base is reported as such. */
TEST_F(Damage, CheckLeavesEveryFileAsItWas)
{
    std::vector<Case> cases = DamageCases();
    const size_t kDamaged = cases.size(); /* the sound ones follow */
    cases.push_back({"100 bytes after the index", [](std::string&, std::string& i, const Layout&) {
                         i += std::string(100, 'x'); }, Shows::Read2});
    cases.push_back({"three blank records past the count", [](std::string&, std::string& i, const Layout&) {
                         for (int k = 0; k < 3; k++)
                             i += Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
                     }, Shows::Read2});
    for (size_t k = 0; k < cases.size(); k++) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        std::string path = Make(c), file = fs::path(path).filename().string(), out;
        std::string sqd = dir.read(file + ".sqd"), sqi = dir.read(file + ".sqi");
        bool hadSqi = dir.exists(file + ".sqi");
        int rc = RunSqfix("check", path, &out);
        EXPECT_EQ(dir.read(file + ".sqd"), sqd) << out;
        EXPECT_EQ(dir.read(file + ".sqi"), sqi) << out;
        EXPECT_EQ(dir.exists(file + ".sqi"), hadSqi);
        EXPECT_EQ(rc, k < kDamaged ? 1 : 0) << out;
    }
}

/* Files a stopped pack or repair leaves: check names them, the next pack removes them. */
TEST_F(Damage, LeftoversOfAStoppedPackAreNamedAndRemoved)
{
    std::string path = dir.file("good"), out;
    dir.write("good.sqd.pack", std::string(5000, 'p'));
    dir.write("good.sqi.bak.new", std::string(300, 'b'));
    ASSERT_EQ(RunSqfix("check", path, &out), 0) << out;
    EXPECT_NE(out.find("good.sqd.pack"), std::string::npos) << out;
    EXPECT_NE(out.find("good.sqi.bak.new"), std::string::npos) << out;
    EXPECT_NE(out.find("(5300 bytes)"), std::string::npos) << out;
    EXPECT_TRUE(dir.exists("good.sqd.pack")) << "check removed a file";
    ASSERT_EQ(RunSqfix("pack", path, &out), 0) << out;
    EXPECT_FALSE(dir.exists("good.sqd.pack"));
    EXPECT_FALSE(dir.exists("good.sqi.bak.new"));
    dir.write("good.sqd.bak.new", "x");
    ASSERT_EQ(RunSqfix("repair", path, &out), 0) << out;
    EXPECT_FALSE(dir.exists("good.sqd.bak.new"));
    ASSERT_EQ(RunSqfix("check", path, &out), 0) << out;
    EXPECT_EQ(out.find("stopped"), std::string::npos) << out;
}

/* Pack drops the free frames and the room of deleted messages; the messages read back the
 * same, and a program holding the area open writes into the new files. */
TEST_F(Damage, PackDropsFreeRoomAndKeepsMessages)
{
    std::string path = dir.file("good"), out;
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    std::vector<ReadBack> before;
    for (uint32_t n = 1; n <= 3; n++)
        before.push_back(ReadMsg(a, n));
    ASSERT_EQ(RunSqfix("pack", path, &out), 0) << out;
    std::string sqd = dir.read("good.sqd");
    EXPECT_EQ(Field(sqd, 0, SQB_FREE_FRAME), 0u) << "a free chain is left";
    EXPECT_EQ(Field(sqd, 0, SQB_END_FRAME), sqd.size());
    EXPECT_LT(sqd.size(), sqd0.size() - SQ_FRAME_LEN);
    EXPECT_EQ(FrameAccount(sqd, dir.read("good.sqi")), "");
    ASSERT_EQ(WriteSimple(a, "E", "text of E\r"), 0) << MsgErrorText();
    MsgCloseArea(a);
    a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->num_msg, 4u);
    for (uint32_t n = 1; n <= 3; n++) {
        ReadBack r = ReadMsg(a, n);
        EXPECT_EQ(r.text, before[n - 1].text);
        EXPECT_EQ(r.ctrl, before[n - 1].ctrl);
        EXPECT_EQ(MsgMsgnToUid(a, n), before[n - 1].h.umsgid);
    }
    EXPECT_EQ(ReadMsg(a, 4).text, "text of E\r");
    EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
    MsgCloseArea(a);
    EXPECT_EQ(RunSqfix("check", path, &out), 0) << out;
    /* A damaged area is not packed. */
    std::string bad = sqd;
    SetField(bad, 0, SQB_UID, 1);
    dir.write("good.sqd", bad);
    EXPECT_EQ(RunSqfix("pack", path, &out), 1) << out;
    EXPECT_EQ(dir.read("good.sqd"), bad);
}

/* Random damage, many times over (fixed seed): fields set to telling values, files cut,
 * bytes flipped. Whatever a reader trips over, the whole-base check must report too; every
 * call on every such base must come back; and sqfix repair makes every one of them sound. */
TEST_F(Damage, RandomDamageIsSurvivedAndSeenByTheCheck)
{
    std::mt19937 rng(20240605);
    auto pick = [&](uint32_t n) { return n ? (uint32_t)(rng() % n) : 0u; };
    const uint32_t frames[] = {lay.a, lay.b, lay.c, lay.d};
    for (int iter = 0; iter < 300; iter++) {
        std::string sqd = sqd0, sqi = sqi0;
        for (int k = 1 + pick(3); k > 0; k--) {
            std::string& f = pick(4) == 0 ? sqi : sqd;
            if (f.size() < 4)
                continue;
            uint32_t values[] = {0, 1, 0xFFFFFFFF, (uint32_t)rng(), lay.end, lay.end + SQ_FRAME_LEN, frames[pick(4)],
                                 frames[pick(4)] + 1 + pick(300), (uint32_t)f.size() / 2};
            switch (pick(3)) {
            case 0: /* a field of a header or record */
                PutLe32(f, pick((uint32_t)f.size() - 3) & ~3u, values[pick(9)]);
                break;
            case 1: /* a frame header field */
                if (&f == &sqd)
                    PutLe32(f, frames[pick(4)] + 4 * pick(SQ_FRAME_LEN / 4), values[pick(9)]);
                break;
            default:
                if (pick(4) == 0)
                    f.resize(pick((uint32_t)f.size()));
                else
                    f[pick((uint32_t)f.size())] ^= (char)(1 << pick(8));
            }
        }
        std::string name = "rnd" + std::to_string(iter);
        dir.write(name + ".sqd", sqd);
        dir.write(name + ".sqi", sqi);
        HAREA a = MsgOpenArea(dir.file(name).c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        if (a) {
            bool unreadable = false;
            for (uint32_t n = 1; n <= a->num_msg; n++)
                unreadable = unreadable || !ReadMsg(a, n).ok;
            if (unreadable) {
                EXPECT_EQ(MsgCheckArea(a), -1) << "iteration " << iter;
            }
            MsgCloseArea(a);
        }
        Exercise(dir.file(name));
        /* Whatever is left, a repair makes it sound. */
        std::string out;
        ASSERT_EQ(RunSqfix("repair", dir.file(name), &out), 0) << "iteration " << iter << ": " << out;
        ASSERT_EQ(RunSqfix("check", dir.file(name), &out), 0) << "iteration " << iter << ": " << out;
        ASSERT_EQ(FrameAccount(dir.read(name + ".sqd"), dir.read(name + ".sqi")), "") << "iteration " << iter;
    }
    /* The library is still fine for a healthy base. */
    HAREA a = MsgOpenArea(dir.file("good").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ReadMsg(a, 3).text, "text of D\r");
    EXPECT_EQ(MsgCheckArea(a), 0);
    MsgCloseArea(a);
}

/* A delete cut short while it moves the later index records up a place leaves one record
 * twice: here C's, as message 2 and 3. Deleting either number must delete C for real (not
 * just drop the copy and report success while C stays), and leave every frame accounted for:
 * C's room goes to the free chain, A and D stay. */
TEST_F(Damage, DeletingACopiedIndexRecordDeletesTheMessage)
{
    for (uint32_t which : {2u, 3u}) {
        SCOPED_TRACE("deleting copy " + std::to_string(which));
        std::string name = "copy" + std::to_string(which);
        std::string sqd = sqd0, sqi = sqi0.substr(0, 2 * SQ_IDX_LEN) + sqi0.substr(SQ_IDX_LEN);
        SetField(sqd, 0, SQB_NUM_MSG, 4);
        SetField(sqd, 0, SQB_HIGH_MSG, 4);
        dir.write(name + ".sqd", sqd);
        dir.write(name + ".sqi", sqi);
        HAREA a = MsgOpenArea(dir.file(name).c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        ASSERT_NE(a, nullptr) << MsgErrorText();
        EXPECT_EQ(ReadMsg(a, 2).text, "text of C\r");
        EXPECT_EQ(ReadMsg(a, 3).text, "text of C\r");
        ASSERT_EQ(MsgKillMsg(a, which), 0) << MsgErrorText();
        EXPECT_EQ(MsgGetNumMsg(a), 2u);
        EXPECT_EQ(MsgUidToMsgn(a, 3, UID_EXACT), 0u);
        EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
        /* Two new messages of C's size take the two freed frames (B's and C's): no growth. */
        uint32_t end = Field(dir.read(name + ".sqd"), 0, SQB_END_FRAME);
        ASSERT_EQ(WriteSimple(a, "new", "text of X\r"), 0) << MsgErrorText();
        ASSERT_EQ(WriteSimple(a, "new", "text of Y\r"), 0) << MsgErrorText();
        EXPECT_EQ(Field(dir.read(name + ".sqd"), 0, SQB_END_FRAME), end);
        const char* want[] = {"text of A\r", "text of D\r", "text of X\r", "text of Y\r"};
        for (uint32_t n = 1; n <= 4; n++)
            EXPECT_EQ(ReadMsg(a, n).text, want[n - 1]) << "message " << n << ": " << MsgErrorText();
        EXPECT_EQ(MsgCheckArea(a), 0) << MsgErrorText();
        MsgCloseArea(a);
    }
}
