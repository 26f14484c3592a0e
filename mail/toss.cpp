/* mail/toss: packets into Squish areas.
 *
 * A packet is one batch per area (msgapi's batches: one lock, one commit for each area
 * however many messages the packet brings), and is removed only once everything in it is
 * stored. Why tossing again after a crash at any moment stores no message twice: before the
 * first batch commits, a journal beside the dupe file names every area the packet writes to
 * and the last uid each held; then the batches commit, then the packet's keys go into the
 * dupe file, then the packet goes, then the journal is emptied. A toss that finds the journal
 * full first reads every message stored after those uids, puts their keys into the dupe file
 * and empties the journal: the packet, tossed again, finds the messages that reached an area already there.
 * A crash before the journal leaves no batch committed, so nothing of that packet is there.
 *
 * A packet that cannot be read to its end (cut short, a message without its end, a wrong
 * message type) keeps the messages read whole before the damage and moves to <inbound>/bad,
 * as does a packet with a wrong or missing password, from a node that is not a link, or for
 * another node: nothing is lost, and the log says why. */
#include "mail/toss.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/bundle.h"
#include "mail/maillog.h"
#include "mail/pkt.h"

namespace fs = std::filesystem;

/* ==== Dupe keys ==== */

static bool tos_Trailer(const std::string& line)
{
    return line.compare(0, 8, "SEEN-BY:") == 0 || line.compare(0, 6, "\1PATH:") == 0 ||
           line.compare(0, 4, "\1Via") == 0;
}

std::string TOS_DupeKey(const std::string& tag, const MsgHeader& h, const std::vector<std::string>& kludges,
                        const std::string& text)
{
    std::string id = FTN_Kludge(kludges, "MSGID");
    if (!id.empty()) {
        std::string norm = tag + " ";
        norm.reserve(norm.size() + id.size());
        for (char c : id)
            if (c != ' ' || norm.back() != ' ')
                norm += c;
        return norm;
    }
    /* FNV-1a over the fields, each ended by a zero. */
    uint64_t hash = 1469598103934665603ull;
    auto feed = [&](const char* p, size_t n) {
        for (size_t i = 0; i < n; i++)
            hash = (hash ^ (unsigned char)p[i]) * 1099511628211ull;
        hash = (hash ^ 0) * 1099511628211ull;
    };
    feed(h.from, strnlen(h.from, MSG_NAME_LEN));
    feed(h.to, strnlen(h.to, MSG_NAME_LEN));
    feed(h.subj, strnlen(h.subj, MSG_SUBJ_LEN));
    feed(h.ftsc_date, strnlen(h.ftsc_date, MSG_FTSC_LEN));
    size_t i = 0;
    if (text.compare(0, 5, "AREA:") == 0)
        i = text.find('\r') == std::string::npos ? text.size() : text.find('\r') + 1;
    while (i < text.size()) {
        size_t cr = text.find('\r', i);
        size_t end = cr == std::string::npos ? text.size() : cr + 1;
        std::string line = text.substr(i, end - i);
        if (!tos_Trailer(line))
            feed(line.data(), line.size());
        i = end;
    }
    char buf[24];
    snprintf(buf, sizeof buf, "#%016llx", (unsigned long long)hash);
    return tag + " " + buf;
}

/* The tag of a message's dupe keys in the bad area, read from its text as stored: an echo
 * message there starts with its AREA line, netmail does not (one whose text starts with an
 * AREA line all the same reads as echomail of that tag, at the toss and in a recovery alike). */
static std::string tos_BadTag(const std::string& text)
{
    if (text.compare(0, 5, "AREA:") != 0)
        return "BAD:NETMAIL";
    return "BAD:" + FTN_Upper(text.substr(5, text.find('\r') - 5));
}

/* ==== One packet ==== */

namespace {

/* An area the packet writes to: open, its batch, the last uid before it. */
struct Out {
    HAREA area = nullptr;
    HBATCH batch = nullptr;
    uint32_t last_uid = 0;
    unsigned added = 0;
};

struct Run {
    const MailConfig& cfg;
    Dupes* dupes;
    PktHeader hdr;
    std::map<std::string, Out> outs; /* by area path */
    const std::string* last_path = nullptr; /* the area of the message before, and its Out */
    Out* last_out = nullptr;
    FtnBody body;                     /* kept from message to message for its room */
    std::vector<std::string> kludges;
    size_t mark;                     /* the dupe keys before the packet's */
    unsigned tossed = 0, dupe = 0, bad = 0;
    std::string error;
};

/* Where a message goes: its area path (a string of the settings), the tag of its dupe
 * keys, echo or not. */
struct Target {
    const std::string* path = nullptr;
    std::string tag;
    bool echo = false, bad = false;
};

Out* tos_Out(Run& r, const std::string& path, bool echo)
{
    if (r.last_path == &path)
        return r.last_out;
    auto it = r.outs.find(path);
    if (it != r.outs.end()) {
        r.last_path = &path;
        return r.last_out = &it->second;
    }
    Out o;
    o.area = MsgOpenArea(path.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH | (echo ? MSGTYPE_ECHO : 0));
    if (!o.area) {
        r.error = MsgErrorText();
        return nullptr;
    }
    uint32_t n = MsgGetNumMsg(o.area);
    o.last_uid = n ? MsgMsgnToUid(o.area, n) : 0;
    o.batch = MsgBeginBatch(o.area);
    if (!o.batch) {
        r.error = MsgErrorText();
        MsgCloseArea(o.area);
        return nullptr;
    }
    r.last_path = &path;
    return r.last_out = &(r.outs[path] = o);
}

void tos_Copy(char* field, size_t width, const std::string& s)
{
    memset(field, 0, width);
    memcpy(field, s.data(), std::min(width - 1, s.size()));
}

/* True when the text has a byte above 127 (eight at a time). */
bool tos_High(const std::string& s)
{
    size_t i = 0, n = s.size();
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull)
            return true;
    }
    for (; i < n; i++)
        if ((unsigned char)s[i] >= 0x80)
            return true;
    return false;
}

/* The bits a sender may set that mean something here (FTS-1 keeps these when packing). */
constexpr uint32_t TOS_KEPT_ATTR = MSGPRIVATE | MSGCRASH | MSGFILE | MSGFRQ | MSGRRQ | MSGCPT | MSGARQ | MSGURQ;

bool tos_Drop(const std::string& k, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        size_t len = strlen(n);
        if (!k.empty() && k[0] == n[0] && k.compare(0, len, n) == 0 &&
            (k.size() == len || k[len] == ' ' || k[len] == ':'))
            return true;
    }
    return false;
}

/* One message of the packet: routed, checked against the dupes, added to its batch. 0, or
 * -1 when it could not be stored (r.error). */
int tos_Message(Run& r, PktMsg& m)
{
    const MailConfig& cfg = r.cfg;
    FtnBody& body = r.body;
    FTN_SplitBody(m.text, &body);

    /* Character set: the text, names and subject into code page 850, CHRS saying so. */
    std::string chrs = FTN_Kludge(body.kludges, "CHRS");
    if (chrs.empty())
        chrs = FTN_Kludge(body.kludges, "CHARSET");
    FtnCharset cs = FTN_Charset(chrs);
    bool high = false;
    for (const std::string* s : {&body.text, &m.from, &m.to, &m.subj})
        high = high || tos_High(*s);
    if (high)
        for (std::string* s : {&body.text, &m.from, &m.to, &m.subj})
            FTN_ToCp850(cs, s);
    std::vector<std::string>& kludges = r.kludges;
    kludges.clear();
    bool said = false;
    for (std::string& k : body.kludges) {
        if (tos_Drop(k, {"CHRS", "CHARSET"})) {
            if (cs != FTN_UNKNOWN) {
                if (!said)
                    kludges.push_back("CHRS: CP850 2");
                said = true;
                continue;
            }
        } else if (body.echo && tos_Drop(k, {"INTL", "FMPT", "TOPT"})) {
            continue; /* netmail kludges have no place in echomail */
        }
        kludges.push_back(std::move(k));
    }
    if (!said && high && chrs.empty())
        kludges.push_back("CHRS: CP850 2");

    MsgHeader h{};
    tos_Copy(h.from, MSG_NAME_LEN, m.from);
    tos_Copy(h.to, MSG_NAME_LEN, m.to);
    tos_Copy(h.subj, MSG_SUBJ_LEN, m.subj);
    tos_Copy(h.ftsc_date, MSG_FTSC_LEN, m.date);
    if (!FTN_ParseDate(m.date, &h.date_written))
        h.date_written = MsgStamp{};
    /* The base makes a date text from date_written where the packet gave none: made here,
     * the dupe key below is the one a recovery makes from the stored message. */
    if (!h.ftsc_date[0])
        tos_Copy(h.ftsc_date, MSG_FTSC_LEN, FTN_StampDate(h.date_written));
    h.attr = m.attr & TOS_KEPT_ATTR;

    Target t;
    std::string text = std::move(body.text);
    FtnAddr orig, dest;
    if (body.echo) {
        h.attr &= ~MSGPRIVATE;
        if (!FTN_OriginAddr(kludges, text, &orig)) {
            orig.zone = r.hdr.orig.zone;
            orig.net = m.orig_net;
            orig.node = m.orig_node;
        }
        dest = CFG_Aka(cfg, orig.zone);
        const CfgArea* area = CFG_Area(cfg, body.area);
        if (area) {
            t = {&area->path, FTN_Upper(area->tag), true, false};
        } else {
            text = "AREA:" + body.area + "\r" + text;
            t = {&cfg.badmail, tos_BadTag(text), true, true};
        }
        for (const std::string& s : body.seenby)
            text += s + "\r";
    } else {
        std::string intl = FTN_Kludge(kludges, "INTL");
        dest = {r.hdr.dest.zone, m.dest_net, m.dest_node, 0};
        orig = {r.hdr.orig.zone, m.orig_net, m.orig_node, 0};
        if (!intl.empty()) {
            size_t sp = intl.find(' ');
            FtnAddr d, o;
            if (sp != std::string::npos && FTN_ParseAddr(intl.substr(0, sp), &d) &&
                FTN_ParseAddr(intl.substr(sp + 1), &o)) {
                dest = d;
                orig = o;
            }
        }
        dest.point = (uint16_t)atoi(FTN_Kludge(kludges, "TOPT").c_str());
        orig.point = (uint16_t)atoi(FTN_Kludge(kludges, "FMPT").c_str());
        if (CFG_IsOurs(cfg, dest))
            t = {&cfg.netmail, "NETMAIL", false, false};
        else
            t = {&cfg.badmail, tos_BadTag(text), true, true};
    }
    for (const std::string& p : body.path)
        text += "\1" + p + "\r";
    h.orig = FTN_ToNet(orig);
    h.dest = FTN_ToNet(dest);

    std::string key = TOS_DupeKey(t.tag, h, kludges, text);
    /* The packet's keys join the dupes at once (a message twice in one packet is a dupe
     * too), and leave them again should the packet not be stored. */
    if (DUP_Find(*r.dupes, key, nullptr)) {
        r.dupe++;
        return 0;
    }
    uint32_t parent = 0;
    std::string reply = FTN_Kludge(kludges, "REPLY");
    if (!reply.empty() && !t.bad)
        DUP_Find(*r.dupes, TOS_DupeKey(t.tag, h, {"MSGID: " + reply}, ""), &parent);
    h.replyto = parent;

    Out* o = tos_Out(r, *t.path, t.echo);
    if (!o)
        return -1;
    std::string ctrl = FTN_Ctrl(kludges);
    uint32_t uid = 0;
    if (MsgBatchAdd(o->batch, &h, text.data(), (uint32_t)text.size(), ctrl.data(), (uint32_t)ctrl.size(), &uid) != 0) {
        r.error = MsgErrorText();
        return -1;
    }
    if (parent)
        MsgBatchReply(o->batch, parent, uid);
    o->added++;
    DUP_Add(r.dupes, std::move(key), uid);
    (t.bad ? r.bad : r.tossed)++;
    return 0;
}

std::string tos_Journal(const MailConfig& cfg)
{
    return cfg.dupes + ".toss";
}

bool tos_SyncFolder(const std::string& dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

/* The journal: "<area path> TAB <last uid>" for every area of the packet, on the disk. The
 * file stays; empty, it says that no toss is under way. It is written in place: a crash that
 * cuts the write short comes before any commit, and then there is nothing to recover. */
int tos_WriteJournal(const Run& r, std::string* err)
{
    std::string path = tos_Journal(r.cfg), data;
    for (const auto& [p, o] : r.outs)
        if (o.added)
            data += p + "\t" + std::to_string(o.last_uid) + "\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && pwrite(fd, data.data(), data.size(), 0) == (ssize_t)data.size() &&
              ftruncate(fd, (off_t)data.size()) == 0 && fdatasync(fd) == 0;
    int e = errno;
    if (fd >= 0)
        close(fd);
    if (!ok)
        *err = "cannot write " + path + ": " + strerror(e);
    return ok ? 0 : -1;
}

/* The toss is over: the journal empty again (no flush needed: found full after a crash, it
 * only makes the next toss look at messages that are there). */
void tos_EndJournal(const MailConfig& cfg)
{
    (void)!truncate(tos_Journal(cfg).c_str(), 0);
}

void tos_CloseAll(Run& r, bool commit)
{
    for (auto& [p, o] : r.outs) {
        if (o.batch) {
            if (commit) {
                if (MsgCommitBatch(o.batch) != 0 && r.error.empty())
                    r.error = MsgErrorText();
            } else {
                MsgAbortBatch(o.batch);
            }
        }
        o.batch = nullptr;
        MsgCloseArea(o.area);
    }
    r.outs.clear();
    r.last_path = nullptr;
    r.last_out = nullptr;
}

/* A place in <inbound>/bad for the file, a number added when the name is taken. */
int tos_MoveAside(const MailConfig& cfg, const std::string& file, const std::string& why)
{
    std::string dir = cfg.inbound + "/bad";
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string name = fs::path(file).filename().string(), to = dir + "/" + name;
    for (int i = 1; fs::exists(to) && i < 10000; i++)
        to = dir + "/" + name + "." + std::to_string(i);
    if (rename(file.c_str(), to.c_str()) != 0) {
        MLOG_Error("%s: %s, and it cannot be moved to %s: %s (it stays)", name.c_str(), why.c_str(),
                   dir.c_str(), strerror(errno));
        return -1;
    }
    tos_SyncFolder(dir);
    tos_SyncFolder(cfg.inbound);
    MLOG_Line("%s %s moved to bad/%s: %s", BUN_IsBundle(name) ? "bundle" : "packet", name.c_str(),
              fs::path(to).filename().c_str(), why.c_str());
    return 0;
}

} // namespace

int TOS_TossPacket(const MailConfig& cfg, Dupes* dupes, const std::string& file, TossStats* st)
{
    std::string name = fs::path(file).filename().string();
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        MLOG_Error("packet %s cannot be read: %s (it stays)", name.c_str(), strerror(errno));
        return -1;
    }
    Run r{cfg, dupes, {}, {}, nullptr, nullptr, {}, {}, DUP_Size(*dupes), 0, 0, 0, {}};
    PktReader rd;
    std::string refused;
    if (PKT_Open(&rd, fd, &r.hdr, cfg.aka[0].zone) != 0) {
        refused = rd.error;
    } else {
        const CfgLink* link = CFG_Link(cfg, r.hdr.orig);
        if (!link)
            refused = "from " + FTN_Addr(r.hdr.orig) + ", which is not a link";
        else if (!link->password.empty() && !FTN_SameText(link->password, r.hdr.password))
            refused = r.hdr.password.empty() ? "no password from " + FTN_Addr(r.hdr.orig)
                                             : "wrong password from " + FTN_Addr(r.hdr.orig);
        else if (!CFG_IsOurs(cfg, r.hdr.dest))
            refused = "addressed to " + FTN_Addr(r.hdr.dest) + ", not to us";
    }
    if (!refused.empty()) {
        close(fd);
        st->badpkts++;
        return tos_MoveAside(cfg, file, refused);
    }

    std::string damage;
    PktMsg m;
    for (;;) {
        int rc = PKT_Next(&rd, &m);
        if (rc == 0)
            break;
        if (rc < 0) {
            damage = rd.error;
            break;
        }
        if (tos_Message(r, m) != 0) {
            close(fd);
            tos_CloseAll(r, false);
            DUP_Rollback(dupes, r.mark);
            MLOG_Error("packet %s: a message cannot be stored: %s (the packet stays)", name.c_str(), r.error.c_str());
            return -1;
        }
    }
    close(fd);

    std::string err;
    bool any = std::any_of(r.outs.begin(), r.outs.end(), [](const auto& e) { return e.second.added > 0; });
    if (any && tos_WriteJournal(r, &err) != 0) {
        tos_CloseAll(r, false);
        DUP_Rollback(dupes, r.mark);
        MLOG_Error("packet %s: %s (the packet stays)", name.c_str(), err.c_str());
        return -1;
    }
    tos_CloseAll(r, true);
    if (!r.error.empty()) {
        /* Some areas may hold their messages now: the journal stays, for the next toss. */
        DUP_Rollback(dupes, r.mark);
        MLOG_Error("packet %s: storing failed: %s (the packet stays)", name.c_str(), r.error.c_str());
        return -1;
    }
    if (DUP_Save(dupes, &err) != 0) {
        MLOG_Error("packet %s: %s (the packet stays)", name.c_str(), err.c_str());
        return -1;
    }
    st->packets++;
    st->tossed += r.tossed;
    st->dupes += r.dupe;
    st->bad += r.bad;
    const char* kind = r.hdr.kind == PKT_TYPE2PLUS ? "2+" : r.hdr.kind == PKT_TYPE22 ? "2.2" : "2";
    MLOG_Line("packet %s from %s (type %s): %u tossed, %u dupes, %u bad", name.c_str(),
              FTN_Addr(r.hdr.orig).c_str(), kind, r.tossed, r.dupe, r.bad);
    int rc = 0;
    if (!damage.empty()) {
        st->badpkts++;
        rc = tos_MoveAside(cfg, file, "damaged: " + damage + "; the messages before it are tossed");
    } else if (unlink(file.c_str()) != 0) {
        MLOG_Error("packet %s cannot be removed: %s (tossing it again adds nothing)", name.c_str(), strerror(errno));
        rc = -1;
    } else {
        tos_SyncFolder(cfg.inbound);
    }
    if (any)
        tos_EndJournal(cfg);
    return rc < 0 ? -1 : 0;
}

/* ==== Recovery ==== */

int TOS_Recover(const MailConfig& cfg, Dupes* dupes)
{
    std::string path = tos_Journal(cfg);
    std::ifstream in(path);
    if (!in || in.peek() == std::ifstream::traits_type::eof())
        return 0;
    std::string line;
    unsigned found = 0;
    while (std::getline(in, line)) {
        size_t tab = line.rfind('\t');
        if (tab == std::string::npos)
            continue;
        std::string area = line.substr(0, tab);
        uint32_t last = (uint32_t)strtoul(line.c_str() + tab + 1, nullptr, 10);
        std::string tag;
        bool bad = area == cfg.badmail;
        if (area == cfg.netmail)
            tag = "NETMAIL";
        for (const CfgArea& a : cfg.areas)
            if (a.path == area)
                tag = FTN_Upper(a.tag);
        if (tag.empty() && !bad)
            continue;
        HAREA a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        if (!a)
            continue;
        uint32_t count = MsgGetNumMsg(a);
        for (uint32_t n = last ? MsgUidToMsgn(a, last, UID_NEXT) : 1; n && n <= count; n++) {
            if (MsgMsgnToUid(a, n) <= last)
                continue;
            HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
            if (!m)
                continue;
            MsgHeader h;
            std::string ctrl((size_t)std::max(0, MsgGetCtrlLen(m)), '\0'), text((size_t)std::max(0, MsgGetTextLen(m)), '\0');
            if (MsgReadMsg(m, &h, 0, (uint32_t)text.size(), text.data(), (uint32_t)ctrl.size(), ctrl.data()) >= 0) {
                text = text.c_str();
                std::string t = bad ? tos_BadTag(text) : tag;
                DUP_Add(dupes, TOS_DupeKey(t, h, FTN_CtrlLines(ctrl), text), MsgMsgnToUid(a, n));
                found++;
            }
            MsgCloseMsg(m);
        }
        MsgCloseArea(a);
    }
    std::string err;
    if (DUP_Save(dupes, &err) != 0) {
        MLOG_Error("recovering the last toss: %s", err.c_str());
        return -1;
    }
    tos_EndJournal(cfg);
    MLOG_Line("the last toss was interrupted: %u messages it had stored are known as dupes now", found);
    return 0;
}

/* ==== The inbound ==== */

namespace {

bool tos_EndsWith(const std::string& s, const char* tail)
{
    size_t n = strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

/* binkd may rename a clashing packet: only its base name changes, the extension stays. */
bool tos_IsPacket(const std::string& name)
{
    return tos_EndsWith(name, ".pkt");
}

struct Entry {
    std::string path;
    int64_t mtime;
};

std::vector<Entry> tos_List(const std::string& dir, bool (*want)(const std::string&))
{
    std::vector<Entry> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name[0] == '.' || !e.is_regular_file(ec) || !want(name))
            continue;
        struct stat st;
        if (stat(e.path().c_str(), &st) == 0)
            out.push_back({e.path().string(), (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec});
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return a.mtime != b.mtime ? a.mtime < b.mtime : a.path < b.path;
    });
    return out;
}

} // namespace

int TOS_TossInbound(const MailConfig& cfg, Dupes* dupes, TossStats* st)
{
    std::string probe = cfg.inbound + "/.tandemoor-mail.probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        MLOG_Error("toss: the inbound %s cannot be written (%s): nothing tossed, nothing lost", cfg.inbound.c_str(),
                   strerror(errno));
        return -1;
    }
    close(fd);
    unlink(probe.c_str());
    if (TOS_Recover(cfg, dupes) != 0)
        return -1;
    int rc = 0;
    for (const Entry& b : tos_List(cfg.inbound, BUN_IsBundle)) {
        std::string why;
        if (BUN_Unpack(b.path, cfg.inbound, &why) != 0) {
            st->badpkts++;
            tos_MoveAside(cfg, b.path, why);
        }
    }
    for (const Entry& p : tos_List(cfg.inbound, tos_IsPacket))
        if (TOS_TossPacket(cfg, dupes, p.path, st) != 0) {
            rc = -1;
            break;
        }
    MLOG_Line("toss: %u packets, %u tossed, %u dupes, %u bad, %u packets moved aside", st->packets, st->tossed,
              st->dupes, st->bad, st->badpkts);
    return rc;
}
