/* mail/scan: packing messages for the links.
 *
 * The packet of a link is its normal-flavour netmail file (NNNNnnnn.out), which binkd
 * sends as a .pkt. A packet still waiting there gets the new messages added: the new file
 * (the waiting packet without its end, the new messages, a new end) is written beside it and
 * renamed over it, under the node's .bsy lock that binkd also takes, so binkd sends the old
 * packet or the new one, never a half. The messages are marked sent only after that: a
 * crash in between sends them twice, which the other side's dupe check drops, and never
 * loses one. */
#include "mail/scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/maillog.h"
#include "mail/pkt.h"
#include "mail/toss.h"
#include "platform/system.h"

namespace fs = std::filesystem;

// scn_Kludges puts this last among the kludges of a message and drops a TID the message already
// carried, so a packed message names one packer.
static const char* const SCN_TID = "TID: tandemoor-mail 1.0";

// Net, node and point are written in hex, four digits each, and the zone adds a folder suffix when
// it differs from that of the first aka. With a first aka in zone 1, the address 2:5020/1042 gives
// <outbound>.002/139c0412.out, and its point 7 gives <outbound>.002/139c0412.pnt/00000007.out.
// scn_WritePacket relies on the name ending in a four-character extension.
std::string SCN_OutFile(const MailConfig& cfg, const FtnAddr& a)
{
    char dir[16], node[16], point[16];
    std::string base = cfg.outbound;
    if (a.zone != cfg.aka[0].zone) {
        snprintf(dir, sizeof dir, ".%03x", a.zone);
        base += dir;
    }
    snprintf(node, sizeof node, "%04x%04x", a.net, a.node);
    if (a.point) {
        snprintf(point, sizeof point, "0000%04x", a.point);
        return base + "/" + node + ".pnt/" + point + ".out";
    }
    return base + "/" + node + ".out";
}

namespace {

/* A message to mark sent once its packet is written. */
struct Sent {
    std::string area, tag;
    uint32_t uid;
    std::string key; /* its dupe key, which a reply finds it by */
};

// What one link is to get, gathered in memory over all areas and netmail before a packet is
// written.
struct LinkOut {
    std::string msgs; /* packed messages */
    unsigned count = 0;
    // Indexes rather than pointers, because the Sent list still grows while they are collected and
    // may move its elements.
    std::vector<size_t> sent; /* indexes into the run's Sent list */
};

struct Stored {
    MsgHeader h;
    std::vector<std::string> kludges;
    std::string text;
};

// Reads header, kludges and text of message n into s. Returns -1 when it cannot be opened or read;
// s may then be partly filled.
int scn_Read(HAREA a, uint32_t n, Stored* s)
{
    HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
    if (!m)
        return -1;
    // The length calls may answer with a negative number on error; max keeps that from turning
    // into a huge size.
    std::string ctrl((size_t)std::max(0, MsgGetCtrlLen(m)), '\0'), text((size_t)std::max(0, MsgGetTextLen(m)), '\0');
    int32_t got = MsgReadMsg(m, &s->h, 0, (uint32_t)text.size(), text.data(), (uint32_t)ctrl.size(), ctrl.data());
    MsgCloseMsg(m);
    if (got < 0)
        return -1;
    // Going through c_str() ends the text at its first zero byte. TOS_Recover cuts stored texts
    // the same way.
    s->text = text.c_str();
    s->kludges = FTN_CtrlLines(ctrl);
    return 0;
}

bool scn_Has(const std::vector<std::string>& k, const char* name)
{
    return !FTN_Kludge(k, name).empty();
}

/* The kludges a message leaves with: its own, a MSGID when it has none, TZUTC, CHRS and
 * our TID. */
std::vector<std::string> scn_Kludges(const Stored& s, const FtnAddr& aka, uint32_t uid, bool netmail)
{
    std::vector<std::string> out;
    // The MSGID made here goes into the packet and the dupe key but is not written back to the
    // stored message.
    if (!scn_Has(s.kludges, "MSGID")) {
        char id[64];
        // Multiplying by an odd constant maps different uids to different 32-bit values, so
        // messages of one area packed in the same second still get different serials.
        snprintf(id, sizeof id, "MSGID: %s %08x", FTN_Addr(aka).c_str(), (uint32_t)(time(nullptr) * 16) ^ (uid * 2654435761u));
        out.push_back(id);
    }
    for (const std::string& k : s.kludges) {
        bool skip = k.compare(0, 4, "TID:") == 0;
        // SCN_Scan puts INTL, FMPT and TOPT in front itself, built from the header's addresses;
        // copies stored with the message would repeat or contradict them.
        if (netmail)
            skip = skip || k.compare(0, 5, "INTL ") == 0 || k.compare(0, 5, "FMPT ") == 0 || k.compare(0, 5, "TOPT ") == 0;
        if (!skip)
            out.push_back(k);
    }
    if (!scn_Has(s.kludges, "TZUTC") && !scn_Has(s.kludges, "TZUTCINFO"))
        out.push_back("TZUTC: " + FTN_Tzutc(time(nullptr)));
    // A message that names no character set goes out as code page 850, the one the tosser converts
    // incoming text to.
    if (!scn_Has(s.kludges, "CHRS") && !scn_Has(s.kludges, "CHARSET"))
        out.push_back("CHRS: CP850 2");
    out.push_back(SCN_TID);
    return out;
}

/* The text without trailing SEEN-BY and PATH lines, with a tear line and an origin line. */
std::string scn_EchoText(const MailConfig& cfg, std::string text, const FtnAddr& aka)
{
    // Each pass looks at the last line that is not empty and cuts it off when it is a trailer.
    // With "Hi\rSEEN-BY: 5020/1042\r\r", end is 21 and start is 3, so "Hi\r" remains; the next
    // pass sees "Hi" and stops. SCN_Scan adds its own trailer afterwards, which is why an old one
    // must go.
    for (;;) {
        size_t end = text.size();
        while (end > 0 && text[end - 1] == '\r')
            end--;
        // When end is 0 the text is empty or holds nothing but returns; start becomes 0 and the
        // loop ends without erasing.
        size_t start = text.rfind('\r', end ? end - 1 : 0);
        start = start == std::string::npos || end == 0 ? 0 : start + 1;
        std::string last = text.substr(start, end - start);
        if (end > 0 && (last.compare(0, 8, "SEEN-BY:") == 0 || last.compare(0, 6, "\1PATH:") == 0))
            text.erase(start);
        else
            break;
    }
    if (!text.empty() && text.back() != '\r')
        text += '\r';
    // An origin counts when it begins a line; the same words quoted in the middle of a line do
    // not.
    size_t origin = text.rfind(" * Origin:");
    bool at_line = origin != std::string::npos && (origin == 0 || text[origin - 1] == '\r');
    if (!at_line) {
        std::string line = " * Origin: " + cfg.origin + " (" + FTN_Addr(aka) + ")";
        text += "--- tandemoor-mail\r" + line.substr(0, 79) + "\r";
    } else {
        // text[origin - 1] is the return that ends the line before, so the search for that line's
        // start begins one character earlier. In "Hi\r--- x\r * Origin:" origin is 9, the search
        // from 7 finds the return at 2, and the line at 3 is already a tear line. With origin
        // below 2 there is no such line to find and a tear line is inserted.
        size_t prev = origin >= 2 ? text.rfind('\r', origin - 2) : std::string::npos;
        size_t ls = prev == std::string::npos ? 0 : prev + 1;
        if (origin == 0 || text.compare(ls, 3, "---") != 0)
            text.insert(origin, "---\r");
    }
    return text;
}

// The packed header has room for net and node alone; zones and points of netmail travel in the
// INTL, FMPT and TOPT kludges that the caller puts into body. attr is also the caller's choice: 0
// for echomail, a masked set for netmail.
PktMsg scn_Packed(const Stored& s, const FtnAddr& from, const FtnAddr& to, const std::string& body, uint16_t attr)
{
    PktMsg p;
    p.orig_node = from.node;
    p.orig_net = from.net;
    p.dest_node = to.node;
    p.dest_net = to.net;
    p.attr = attr;
    // strnlen bounds each fixed-width field, which may be filled to its end without a zero. A
    // message without a date text gets one made from date_written.
    p.date = strnlen(s.h.ftsc_date, MSG_FTSC_LEN) ? std::string(s.h.ftsc_date, strnlen(s.h.ftsc_date, MSG_FTSC_LEN))
                                                   : FTN_StampDate(s.h.date_written);
    p.to = std::string(s.h.to, strnlen(s.h.to, MSG_NAME_LEN));
    p.from = std::string(s.h.from, strnlen(s.h.from, MSG_NAME_LEN));
    p.subj = std::string(s.h.subj, strnlen(s.h.subj, MSG_SUBJ_LEN));
    p.text = body;
    return p;
}

// Packed form of the kludges, in the order given: a \1 before each line and a return after it.
std::string scn_KludgeText(const std::vector<std::string>& k)
{
    std::string t;
    for (const std::string& line : k)
        t += "\1" + line + "\r";
    return t;
}

/* Takes the node's busy flag (binkd's .bsy), waiting a little while binkd has it. */
bool scn_Busy(const std::string& bsy)
{
    for (int i = 0; i < 200; i++) {
        // O_EXCL makes creating the file the test and the taking of the lock in one step, so two
        // processes cannot both succeed. Whoever gets true must unlink the file again.
        int fd = open(bsy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!write(fd, std::to_string(getpid()).c_str(), std::to_string(getpid()).size());
            close(fd);
            return true;
        }
        // An error other than "exists already", such as a missing folder, will not pass by
        // waiting, so it ends the tries at once.
        if (errno != EEXIST)
            return false;
        PLT_Sleep(50);
    }
    return false;
}

/* The link's packet with the new messages, written whole and renamed into place. */
int scn_WritePacket(const MailConfig& cfg, const CfgLink& link, const std::string& msgs, std::string* err)
{
    std::string file = SCN_OutFile(cfg, link.addr);
    std::error_code ec;
    // The folder must be there before the lock file can be created in it, hence before scn_Busy.
    fs::create_directories(fs::path(file).parent_path(), ec);
    // Swaps ".out" for ".bsy". The lock of a point therefore lies in the .pnt folder beside its
    // own packet.
    std::string bsy = file.substr(0, file.size() - 4) + ".bsy";
    if (!scn_Busy(bsy)) {
        *err = "the node " + FTN_Addr(link.addr) + " stays busy (" + bsy + ")";
        return -1;
    }
    std::string data;
    // Read after the lock is taken, so that binkd does not send or remove the packet between this
    // read and the rename.
    int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        struct stat st;
        // The smallest whole packet is 58 bytes of header and 2 of end, 60 in all. A shorter file
        // is not extended.
        if (fstat(in, &st) == 0 && st.st_size >= (off_t)(PKT_HEADER_LEN + 2)) {
            data.resize((size_t)st.st_size);
            if (pread(in, data.data(), data.size(), 0) != (ssize_t)data.size())
                data.clear();
            else
                data.resize(data.size() - 2); /* its end: the new messages follow */
        }
        close(in);
    }
    // A waiting packet keeps the header it was made with; a new header, with the link's present
    // password, is made when there is none to extend.
    if (data.empty()) {
        PktHeader h;
        h.orig = CFG_Aka(cfg, link.addr.zone);
        h.dest = link.addr;
        h.password = link.password;
        data = PKT_Header(h);
    }
    data += msgs;
    data += PKT_End();
    std::string tmp = file + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The data is flushed before the rename, so the packet's name does not come to stand for
    // contents that have not reached the disk.
    bool ok = fd >= 0 && write(fd, data.data(), data.size()) == (ssize_t)data.size() && fsync(fd) == 0;
    // Kept now, because close below may change errno.
    int e = errno;
    if (fd >= 0)
        close(fd);
    ok = ok && rename(tmp.c_str(), file.c_str()) == 0;
    if (!ok) {
        e = e ? e : errno;
        // The rename did not happen, so the packet that was waiting is still in place; the
        // unfinished copy is all that goes.
        unlink(tmp.c_str());
    } else if ((fd = open(fs::path(file).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0) {
        // The rename is a change to the folder, and flushing the folder sends it to the disk
        // before SCN_Scan marks the messages sent.
        fsync(fd);
        close(fd);
    }
    // Reached on success and failure alike, and after the rename: the lock covers the whole
    // change.
    unlink(bsy.c_str());
    if (!ok)
        *err = "cannot write " + file + ": " + strerror(e);
    return ok ? 0 : -1;
}

// Finds the message by uid, since message numbers shift when others are deleted after the scan.
// Returns -1 when the message is gone or its header cannot be read or written.
int scn_MarkSent(const std::string& path, uint32_t uid)
{
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    if (!a)
        return -1;
    int rc = -1;
    uint32_t n = MsgUidToMsgn(a, uid, UID_EXACT);
    HMSG m = n ? MsgOpenMsg(a, MOPEN_RW, n) : nullptr;
    MsgHeader h;
    // The header is read afresh instead of taken from the scan, so changes made to it meanwhile
    // survive; no text or kludges are passed in either direction.
    if (m && MsgReadMsg(m, &h, 0, 0, nullptr, 0, nullptr) >= 0) {
        h.attr |= MSGSENT | MSGSCANNED;
        rc = MsgWriteMsg(m, 0, &h, nullptr, 0, 0, 0, nullptr);
    }
    if (m)
        MsgCloseMsg(m);
    MsgCloseArea(a);
    return rc;
}

// tos_Message keeps a fixed set of attribute bits from a packet, and MSGLOCAL is not among them. A
// sender thus cannot make his message look as if it were written here and have it sent on.
bool scn_Unsent(const MsgHeader& h)
{
    return (h.attr & MSGLOCAL) && !(h.attr & MSGSENT);
}

/* Message n when it was written here and is not sent yet (the header is read first, the
 * rest only then). */
bool scn_UnsentAt(HAREA a, uint32_t n, Stored* s)
{
    HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
    if (!m)
        return false;
    bool unsent = MsgReadMsg(m, &s->h, 0, 0, nullptr, 0, nullptr) >= 0 && scn_Unsent(s->h);
    MsgCloseMsg(m);
    return unsent && scn_Read(a, n, s) == 0;
}

} // namespace

// Works in two phases: first all unsent messages are packed into outs, with the areas open for
// reading, then each link's packet is written and its messages are marked. Marking comes after the
// areas are closed and opens them again through scn_MarkSent.
int SCN_Scan(const MailConfig& cfg, Dupes* dupes, ScanStats* st)
{
    // Echomail and netmail for the same link meet under one key and so end up in one packet.
    std::map<std::string, LinkOut> outs; /* by link address */
    std::vector<Sent> sent;

    for (const CfgArea& area : cfg.areas) {
        if (area.links.empty())
            continue;
        HAREA a = MsgOpenArea(area.path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH | MSGTYPE_ECHO);
        if (!a)
            continue;
        uint32_t count = MsgGetNumMsg(a);
        for (uint32_t n = 1; n <= count; n++) {
            Stored s;
            if (!scn_UnsentAt(a, n, &s))
                continue;
            uint32_t uid = MsgMsgnToUid(a, n);
            // One aka, chosen by the zone of the first link, serves for all links of the area: it
            // stands in MSGID, origin, SEEN-BY and PATH, which are the same in every copy.
            FtnAddr aka = CFG_Aka(cfg, area.links[0].zone);
            std::vector<std::string> kl = scn_Kludges(s, aka, uid, false);
            std::string text = scn_EchoText(cfg, s.text, aka);
            std::vector<FtnAddr> seen = {aka};
            // SEEN-BY has no way to show zones or points, so links in another zone and points are
            // left out of the list, though they still get the message.
            for (const FtnAddr& l : area.links)
                if (l.zone == aka.zone && l.point == 0)
                    seen.push_back(l);
            // With zone and point cleared, entries of the same net and node compare equal. From
            // the aka 2:5020/1042 and the links 2:5020/9, 2:5015/42 and 2:5020/1042.5 the list
            // becomes 5015/42, 5020/9, 5020/1042.
            for (FtnAddr& e : seen)
                e.zone = e.point = 0;
            std::sort(seen.begin(), seen.end(), [](const FtnAddr& x, const FtnAddr& y) {
                return x.net != y.net ? x.net < y.net : x.node < y.node;
            });
            // unique removes equal neighbours, so it needs the sort before it.
            seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
            std::string trailer;
            for (const std::string& l : FTN_Fold2D("SEEN-BY:", seen))
                trailer += l + "\r";
            char path[40];
            snprintf(path, sizeof path, "\1PATH: %u/%u\r", aka.net, aka.node);
            trailer += path;
            // The AREA line has to come first: it is what tells echomail from netmail in a packet.
            std::string body = "AREA:" + area.tag + "\r" + scn_KludgeText(kl) + text + trailer;
            // Made with the tosser's own function and an upper-case tag as there, so the message
            // coming back from a link is recognised as a dupe and a reply finds its parent. The
            // kludges must be kl, which may hold a MSGID the stored message lacks.
            sent.push_back({area.path, FTN_Upper(area.tag), uid, TOS_DupeKey(FTN_Upper(area.tag), s.h, kl, text)});
            for (const FtnAddr& l : area.links) {
                const CfgLink* link = CFG_Link(cfg, l);
                if (!link)
                    continue;
                LinkOut& o = outs[FTN_Addr(l)];
                // Packed anew for each link because the header carries the link's net and node;
                // the body is shared.
                o.msgs += PKT_Message(scn_Packed(s, aka, l, body, 0));
                o.count++;
                o.sent.push_back(sent.size() - 1);
            }
            st->echo++;
        }
        MsgCloseArea(a);
    }

    // The routing below falls back on links[0], so there must be at least one link.
    if (!cfg.links.empty()) {
        if (HAREA a = MsgOpenArea(cfg.netmail.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH)) {
            uint32_t count = MsgGetNumMsg(a);
            for (uint32_t n = 1; n <= count; n++) {
                Stored s;
                if (!scn_UnsentAt(a, n, &s))
                    continue;
                FtnAddr dest = FTN_FromNet(s.h.dest), orig = CFG_Aka(cfg, dest.zone);
                // Netmail for a node that is not a link goes into the first link's packet. The
                // message itself keeps its final destination.
                const CfgLink* link = CFG_Link(cfg, dest) ? CFG_Link(cfg, dest) : &cfg.links[0];
                uint32_t uid = MsgMsgnToUid(a, n);
                // INTL names the destination first and neither point. From 2:5020/1042.7 to
                // 1:105/6.3 the lines are "INTL 1:105/6 2:5020/1042", "FMPT 7" and "TOPT 3".
                std::vector<std::string> kl = {"INTL " + FTN_Addr({dest.zone, dest.net, dest.node, 0}) + " " +
                                               FTN_Addr({orig.zone, orig.net, orig.node, 0})};
                if (orig.point)
                    kl.push_back("FMPT " + std::to_string(orig.point));
                if (dest.point)
                    kl.push_back("TOPT " + std::to_string(dest.point));
                for (const std::string& k : scn_Kludges(s, orig, uid, true))
                    kl.push_back(k);
                std::string text = s.text;
                if (!text.empty() && text.back() != '\r')
                    text += '\r';
                // Bits that describe the message's state on this board, such as MSGLOCAL, are
                // masked out.
                uint16_t attr = (uint16_t)(s.h.attr & (MSGPRIVATE | MSGCRASH | MSGFILE | MSGFRQ | MSGRRQ | MSGARQ | MSGURQ));
                // "NETMAIL" is the tag the tosser uses for the netmail area, so a reply's REPLY
                // kludge leads to this uid.
                sent.push_back({cfg.netmail, "NETMAIL", uid, TOS_DupeKey("NETMAIL", s.h, kl, text)});
                LinkOut& o = outs[FTN_Addr(link->addr)];
                o.msgs += PKT_Message(scn_Packed(s, orig, dest, scn_KludgeText(kl) + text, attr));
                o.count++;
                o.sent.push_back(sent.size() - 1);
                st->netmail++;
            }
            MsgCloseArea(a);
        }
    }

    int rc = 0;
    for (auto& [addr, o] : outs) {
        FtnAddr la;
        FTN_ParseAddr(addr, &la);
        // Not checked for null: an entry of outs is made from an address that belongs to a
        // configured link.
        const CfgLink* link = CFG_Link(cfg, la);
        std::string err;
        if (scn_WritePacket(cfg, *link, o.msgs, &err) != 0) {
            MLOG_Error("scan: %s; its %u messages stay unsent", err.c_str(), o.count);
            rc = -1;
            // A link that fails does not hold up the others; the return value still reports it.
            continue;
        }
        for (size_t i : o.sent) {
            const Sent& s = sent[i];
            if (scn_MarkSent(s.area, s.uid) != 0)
                MLOG_Error("scan: message uid %u of %s cannot be marked sent: %s", s.uid, s.area.c_str(), MsgErrorText());
            // Added even when marking failed, since the packet already holds the message and it
            // may come back.
            DUP_Add(dupes, s.key, s.uid);
        }
        MLOG_Line("scan: %u messages sent to %s", o.count, addr.c_str());
    }
    std::string err;
    if (DUP_Save(dupes, &err) != 0) {
        MLOG_Error("scan: %s", err.c_str());
        rc = -1;
    }
    if (outs.empty())
        MLOG_Line("scan: nothing to send");
    return rc;
}

int SCN_AreaFix(const MailConfig& cfg, const std::string& linkText, const std::vector<std::string>& commands)
{
    FtnAddr la;
    const CfgLink* link = FTN_ParseAddr(linkText, &la, cfg.aka[0].zone) ? CFG_Link(cfg, la) : nullptr;
    if (!link) {
        MLOG_Error("areafix: %s is not a link of fido.cfg", linkText.c_str());
        return -1;
    }
    // The password is the subject of the request, so without one there is nothing to send.
    if (link->areafix.empty()) {
        MLOG_Error("areafix: the link %s has no areafix password in fido.cfg", FTN_Addr(link->addr).c_str());
        return -1;
    }
    HAREA a = MsgOpenArea(cfg.netmail.c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    if (!a) {
        MLOG_Error("areafix: %s", MsgErrorText());
        return -1;
    }
    MsgHeader h{};
    FtnAddr aka = CFG_Aka(cfg, link->addr.zone);
    snprintf(h.from, sizeof h.from, "%.35s", cfg.sysop.c_str());
    snprintf(h.to, sizeof h.to, "AreaFix");
    snprintf(h.subj, sizeof h.subj, "%.71s", link->areafix.c_str());
    h.orig = FTN_ToNet(aka);
    h.dest = FTN_ToNet(link->addr);
    // MSGLOCAL without MSGSENT is what makes the next scan pick this message up.
    h.attr = MSGLOCAL | MSGPRIVATE;
    time_t now = time(nullptr);
    // Parsed from the same text that goes into ftsc_date, so the two dates of the header agree.
    FTN_ParseDate(FTN_Date(now), &h.date_written);
    snprintf(h.ftsc_date, sizeof h.ftsc_date, "%s", FTN_Date(now).c_str());
    std::string text;
    for (const std::string& c : commands)
        text += c + "\r";
    // A tear line after the last command closes the list.
    text += "---\r";
    char ctrl[64];
    // With a MSGID of its own the request leaves under this id, and scn_Kludges does not make
    // another.
    snprintf(ctrl, sizeof ctrl, "\1MSGID: %s %08x", FTN_Addr(aka).c_str(), (uint32_t)(now * 16));
    HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    int rc = m ? MsgWriteMsg(m, 0, &h, text.data(), (uint32_t)text.size(), (uint32_t)text.size(),
                             (uint32_t)strlen(ctrl), ctrl)
               : -1;
    if (rc != 0)
        MLOG_Error("areafix: %s", MsgErrorText());
    if (m)
        MsgCloseMsg(m);
    MsgCloseArea(a);
    if (rc == 0)
        MLOG_Line("areafix: a request to %s for %zu commands is in the netmail area", FTN_Addr(link->addr).c_str(),
                  commands.size());
    return rc;
}
