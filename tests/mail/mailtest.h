/* Helpers of the mailer's tests: packets written here from the FTS documents (not with the
 * mailer's own writer), a board's mail folder with its fido.cfg, runs of the real
 * tandemoor-mail, and the Squish areas read back through msgapi. */
#pragma once

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "msgapi/msgapi.h"

inline bool Has(const std::string& s, const std::string& part)
{
    /* An empty part is found in every string, so such a check passes whatever s holds. */
    return s.find(part) != std::string::npos;
}

/* ==== Packets (FTS-0001, FSC-0039/0048, FSC-0045) ==== */

enum class Kind { Type2, Type22, Type2Plus };

struct Node {
    uint16_t zone, net, node, point;
};

/* Writes v low byte first whatever the machine's byte order: 9999 (0x270F) becomes 0F 27. It
   overwrites in place and never grows s, so s must already hold at + 2 bytes; bits above the low
   16 are dropped. */
inline void Put16(std::string& s, size_t at, unsigned v)
{
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)((v >> 8) & 0xFF);
}

inline std::string Le16(unsigned v)
{
    std::string s(2, '\0');
    Put16(s, 0, v);
    return s;
}

/* The 58-byte header. */
inline std::string PacketHeader(Kind kind, Node from, Node to, const std::string& password)
{
    /* Zero-filled, so each field not written below reads as 0 or as an empty string. */
    std::string h(58, '\0');
    Put16(h, 0x00, from.node);
    Put16(h, 0x02, to.node);
    Put16(h, 0x12, 2);
    Put16(h, 0x14, from.net);
    Put16(h, 0x16, to.net);
    /* At most 8 bytes are taken. A shorter password is padded by the zeros already there (PKTPW
       leaves three), and one of 8 has no terminator. */
    memcpy(&h[0x1A], password.data(), std::min<size_t>(8, password.size()));
    /* Type 2.2 has to return before the date is written: it keeps the points at 0x04 and 0x06,
       where the other kinds have the year and month. */
    if (kind == Kind::Type22) {
        Put16(h, 0x04, from.point);
        Put16(h, 0x06, to.point);
        Put16(h, 0x10, 2); /* subversion */
        Put16(h, 0x22, from.zone);
        Put16(h, 0x24, to.zone);
        memcpy(&h[0x26], "fidonet", 7);
        memcpy(&h[0x2E], "fidonet", 7);
        return h;
    }
    Put16(h, 0x04, 2026);
    Put16(h, 0x06, 11); /* December: months count from 0 here */
    Put16(h, 0x08, 21);
    Put16(h, 0x0A, 10);
    if (kind == Kind::Type2Plus) {
        /* The word at 0x2C and its copy at 0x28 hold the same bytes in opposite order, 01 00 and
           00 01. FSC-0048 readers compare the two to tell a type 2+ header from a plain type 2. */
        Put16(h, 0x28, 0x0100);
        Put16(h, 0x2C, 0x0001);
        Put16(h, 0x2E, from.zone);
        Put16(h, 0x30, to.zone);
        Put16(h, 0x32, from.point);
        Put16(h, 0x34, to.point);
    } else {
        /* Plain type 2 carries the zones only; the points of from and to are not written. */
        Put16(h, 0x22, from.zone);
        Put16(h, 0x24, to.zone);
    }
    return h;
}

/* One packed message; the text as it travels (lines end in CR). */
struct Packed {
    /* The defaults make a message from 9999/1 to 9999/2, so a test sets only what it is about. The
       date is 19 characters, which leaves one byte of its 20-byte field for the NUL. */
    std::string from = "Ann Sender", to = "All", subj = "Hello", date = "21 Dec 26  10:00:00";
    std::string text;
    uint16_t onet = 9999, onode = 1, dnet = 9999, dnode = 2, attr = 0;
};

inline std::string PackedMessage(const Packed& m)
{
    /* Seven words, 14 bytes: type 2, the two nodes, the two nets, the attributes and a zero cost.
       The nodes come before the nets. */
    std::string b = Le16(2) + Le16(m.onode) + Le16(m.dnode) + Le16(m.onet) + Le16(m.dnet) + Le16(m.attr) + Le16(0);
    std::string date = m.date;
    date.resize(20, '\0');
    /* The strings go to, from, subject, text, each ended by its NUL. A NUL inside one of them
       would shift all that follow. */
    return b + date + m.to + '\0' + m.from + '\0' + m.subj + '\0' + m.text + '\0';
}

constexpr Node kHub{2, 9999, 1, 0}, kUs{2, 9999, 2, 0};

/* from, to and pw shape only the packet header; the addresses inside each message come from its
   Packed, so the two can be made to disagree. */
inline std::string Packet(const std::vector<Packed>& msgs, const std::string& pw = "PKTPW",
                          Kind kind = Kind::Type2Plus, Node from = kHub, Node to = kUs)
{
    std::string p = PacketHeader(kind, from, to, pw);
    for (const Packed& m : msgs)
        p += PackedMessage(m);
    /* A zero word where the next message's type would stand ends the packet. */
    return p + std::string(2, '\0');
}

/* An echomail text: the area line, the kludges, the body, tear and origin, SEEN-BY, PATH. */
inline std::string EchoText(const std::string& area, const std::string& msgid, const std::string& body,
                            const std::string& more_kludges = "")
{
    std::string t = "AREA:" + area + "\r";
    /* An empty msgid leaves the kludge out altogether, giving a message with no MSGID. */
    if (!msgid.empty())
        t += "\1MSGID: " + msgid + "\r";
    /* body and more_kludges must end in CR when not empty, or the tear line would run on from the
       last line of text. */
    t += more_kludges + body + "--- test\r * Origin: The hub (2:9999/1)\rSEEN-BY: 9999/1 2\r\1PATH: 9999/1\r";
    return t;
}

inline Packed Echo(const std::string& subj, const std::string& msgid, const std::string& body = "Text.\r",
                   const std::string& area = "TANDEM.TEST")
{
    Packed m;
    m.subj = subj;
    m.text = EchoText(area, msgid, body);
    return m;
}

/* The messages of a packet (read here from the FTS layout); false when it is not whole. */
inline bool ReadPacket(const std::string& p, std::vector<Packed>* out)
{
    /* Emptied first, but on a false return it still holds the messages read before the fault. */
    out->clear();
    /* The smallest whole packet is the 58-byte header and the two-byte end mark. */
    if (p.size() < 60)
        return false;
    size_t at = 58;
    /* The casts to uint8_t keep bytes above 0x7F from being sign-extended. Bounds are the caller's
       to check. */
    auto get16 = [&](size_t i) { return (unsigned)(uint8_t)p[i] | ((unsigned)(uint8_t)p[i + 1] << 8); };
    /* Takes the string at the cursor and moves past its NUL, so the order of calls is the order of
       the fields. Without a NUL the cursor stays put and the packet counts as cut short. */
    auto field = [&](std::string* f) {
        size_t z = p.find('\0', at);
        if (z == std::string::npos)
            return false;
        *f = p.substr(at, z - at);
        at = z + 1;
        return true;
    };
    for (;;) {
        if (at + 2 > p.size())
            return false;
        unsigned type = get16(at);
        /* The end mark must be the last two bytes; anything after it makes the packet not whole. */
        if (type == 0)
            return at + 2 == p.size();
        /* 34 is the fixed part of a message: 14 bytes of words and the 20-byte date. */
        if (type != 2 || at + 34 > p.size())
            return false;
        Packed m;
        m.onode = (uint16_t)get16(at + 2);
        m.dnode = (uint16_t)get16(at + 4);
        m.onet = (uint16_t)get16(at + 6);
        m.dnet = (uint16_t)get16(at + 8);
        m.attr = (uint16_t)get16(at + 10);
        /* c_str() cuts the date at its first NUL; a field with none keeps all 20 characters. The
           cost word at +12 is skipped. */
        m.date = p.substr(at + 14, 20).c_str();
        at += 34;
        if (!field(&m.to) || !field(&m.from) || !field(&m.subj) || !field(&m.text))
            return false;
        out->push_back(m);
    }
}

/* A ZIP of the named files (an ARCmail bundle), made with libarchive. */
inline std::string Zip(const std::vector<std::pair<std::string, std::string>>& files)
{
    /* The archive is built in memory and has to fit in these 4 MiB. */
    std::vector<char> buf(1 << 22);
    size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    for (const auto& [name, data] : files) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_size(e, (la_int64_t)data.size());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    /* Closing writes the ZIP's central directory, so used has its final value only after this. */
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

/* ==== Areas ==== */

struct Stored {
    MsgHeader h{};
    uint32_t uid = 0;
    std::string ctrl, text;
};

inline std::vector<Stored> ReadArea(const std::string& path)
{
    std::vector<Stored> out;
    MsgApiInit init{1, 2, 0};
    MsgOpenApi(&init);
    HAREA a = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    /* An area that can't be opened gives an empty list, the same as an area without messages. */
    if (!a)
        return out;
    uint32_t count = MsgGetNumMsg(a);
    /* Message numbers start at 1, so message n is normally out[n - 1]; one that fails to open is
       skipped and moves the later ones down. */
    for (uint32_t n = 1; n <= count; n++) {
        HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
        if (!m)
            continue;
        Stored s;
        s.ctrl.resize((size_t)std::max(0, MsgGetCtrlLen(m)));
        s.text.resize((size_t)std::max(0, MsgGetTextLen(m)));
        MsgReadMsg(m, &s.h, 0, (uint32_t)s.text.size(), s.text.data(), (uint32_t)s.ctrl.size(), s.ctrl.data());
        /* The lengths may count terminators and padding; going through c_str() ends both strings
           at their first NUL, so tests can compare plain text. */
        s.ctrl = s.ctrl.c_str();
        s.text = s.text.c_str();
        /* Reply links in the header hold UIDs, not message numbers, so tests need this to match
           replyto with a message. */
        s.uid = MsgMsgnToUid(a, n);
        out.push_back(s);
        MsgCloseMsg(m);
    }
    MsgCloseArea(a);
    return out;
}

/* ==== A board's mail ==== */

/* A folder with a fido.cfg: we are 2:9999/2, the hub 2:9999/1 with password PKTPW, echo
 * areas TANDEM.TEST and OTHER.ECHO (and `extra` lines). */
struct MailBoard {
    TempDir tmp;

    explicit MailBoard(const std::string& extra = "")
    {
        /* extra goes at the end of the file and must be whole lines, each with its newline. */
        tmp.write("fido.cfg", "address  2:9999/2\nsysop    Jane Sysop\ninbound  mail/in\noutbound mail/out\n"
                              "dupes    mail/dupes 1000\nlink     2:9999/1 password PKTPW areafix AFPW\n"
                              "netmail  msgbase/netmail\nbadmail  msgbase/bad\n"
                              "area     TANDEM.TEST msgbase/tandem_test 2:9999/1\n"
                              "area     OTHER.ECHO msgbase/other 2:9999/1\n" + extra);
        /* Only the inbound folder is made here, so that drop() has somewhere to write before the
           first run. */
        std::filesystem::create_directories(tmp.file("mail/in"));
    }
    std::string path(const std::string& name) const { return tmp.file(name); }
    void drop(const std::string& name, const std::string& bytes) const { tmp.write("mail/in/" + name, bytes); }
    std::vector<Stored> area(const std::string& name = "tandem_test") const { return ReadArea(tmp.file("msgbase/" + name)); }
    std::string log() const { return tmp.read("logs/mail.log"); }
    RunResult run(const std::vector<std::string>& args, int timeoutMs = 60000) const
    {
        /* The configuration option goes ahead of the command, so args starts with the command, as
           in toss(). */
        std::vector<std::string> a = {"-c", tmp.file("fido.cfg")};
        a.insert(a.end(), args.begin(), args.end());
        return RunProgram(MAIL_BIN, a, {}, tmp.path(), timeoutMs);
    }
    RunResult toss() const { return run({"toss"}); }
    /* sub is appended directly to mail/in, so it needs its own leading slash, as in "/bad".
       Folders inside are not listed. */
    std::vector<std::string> inbound(const std::string& sub = "") const
    {
        std::vector<std::string> names;
        std::error_code ec;
        /* With ec a missing folder gives an empty list instead of an exception. */
        for (const auto& e : std::filesystem::directory_iterator(tmp.file("mail/in" + sub), ec))
            if (e.is_regular_file())
                names.push_back(e.path().filename().string());
        /* Directory order is unspecified; sorting lets tests compare the whole list. */
        std::sort(names.begin(), names.end());
        return names;
    }
};
