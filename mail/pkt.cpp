/* mail/pkt: reading packets in pieces and writing type 2+ packets. */
#include "mail/pkt.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

/* ==== Reading ==== */

static uint16_t pkt_Get16(const unsigned char* p)
{
    // Packet words have the low byte first. Joining them byte by byte works on any host and at odd
    // offsets.
    return (uint16_t)(p[0] | (p[1] << 8));
}

static bool pkt_Fill(PktReader* r)
{
    // The end is remembered, after a read error as well, so later calls do not touch the
    // descriptor again.
    if (r->eof)
        return false;
    if (r->buf.empty())
        r->buf.resize(1 << 16);
    for (;;) {
        ssize_t n = read(r->fd, r->buf.data(), r->buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A failed read looks like the end of the file to the callers; r->error is what tells
            // the two apart.
            r->eof = true;
            if (n < 0)
                r->error = std::string("reading failed: ") + strerror(errno);
            return false;
        }
        // The old contents are overwritten, so this may be called just when pos has reached len,
        // as both callers check.
        r->pos = 0;
        r->len = (size_t)n;
        return true;
    }
}

/* n bytes, or false at the end of the file. */
static bool pkt_Read(PktReader* r, void* out, size_t n)
{
    unsigned char* p = (unsigned char*)out;
    while (n > 0) {
        if (r->pos == r->len && !pkt_Fill(r))
            return false;
        // An item may straddle two buffers, so each round takes what is left in this one and the
        // loop refills for the rest. On false, the bytes before the end have already been taken.
        size_t take = std::min(n, r->len - r->pos);
        memcpy(p, r->buf.data() + r->pos, take);
        r->pos += take;
        r->offset += take;
        p += take;
        n -= take;
    }
    return true;
}

/* Bytes up to a zero (taken, not kept), at most max of them. 1 read, 0 the file ended,
 * -1 no zero within max. */
static int pkt_ReadZ(PktReader* r, std::string* out, size_t max)
{
    out->clear();
    for (;;) {
        if (r->pos == r->len && !pkt_Fill(r))
            return 0;
        const unsigned char* start = r->buf.data() + r->pos;
        const void* z = memchr(start, 0, r->len - r->pos);
        size_t take = z ? (size_t)((const unsigned char*)z - start) : r->len - r->pos;
        // Checked before appending, so a field without its zero cannot grow past max. The refused
        // piece is not taken, and offset stays at its start.
        if (out->size() + take > max)
            return -1;
        out->append((const char*)start, take);
        // The zero is stepped over but not stored; a zero right at the start gives an empty string
        // and 1.
        r->pos += take + (z ? 1 : 0);
        r->offset += take + (z ? 1 : 0);
        if (z)
            return 1;
    }
}

static int pkt_Fail(PktReader* r, const char* what)
{
    // The first error is kept: when pkt_Fill has noted a read failure, "cut short" does not
    // replace it.
    if (r->error.empty())
        r->error = std::string(what) + " at offset " + std::to_string(r->offset);
    return -1;
}

int PKT_Open(PktReader* r, int fd, PktHeader* h, uint16_t def_zone)
{
    // Nothing else in r is reset, so position, eof and error must come from a fresh reader.
    r->fd = fd;
    unsigned char b[PKT_HEADER_LEN];
    if (!pkt_Read(r, b, sizeof b))
        return pkt_Fail(r, "the packet header is cut short");
    if (pkt_Get16(b + 0x12) != 2)
        return pkt_Fail(r, "not a type 2 packet");
    *h = PktHeader{};
    h->orig.node = pkt_Get16(b + 0);
    h->dest.node = pkt_Get16(b + 2);
    h->orig.net = pkt_Get16(b + 0x14);
    h->dest.net = pkt_Get16(b + 0x16);
    // A password of 8 characters fills its field without a zero; the ninth byte here ends it.
    char pw[9] = {};
    memcpy(pw, b + 0x1A, 8);
    h->password = pw;
    // A 2+ packet holds its capability word twice, once byte-swapped. PKT_Header writes 0x0100 at
    // 0x28 and 0x0001 at 0x2C: swapped, the first equals the second and bit 0 is set. Two zero
    // words also match, but fail the bit test and count as plain type 2.
    uint16_t cw = pkt_Get16(b + 0x2C), valid = pkt_Get16(b + 0x28);
    // Tested first, because this kind keeps its points at 4 and 6, where PKT_Header puts the year
    // and month.
    if (pkt_Get16(b + 0x10) == 2) {
        h->kind = PKT_TYPE22;
        h->orig.point = pkt_Get16(b + 4);
        h->dest.point = pkt_Get16(b + 6);
        h->orig.zone = pkt_Get16(b + 0x22);
        h->dest.zone = pkt_Get16(b + 0x24);
    } else if (cw == (uint16_t)((valid >> 8) | (valid << 8)) && (cw & 1)) {
        h->kind = PKT_TYPE2PLUS;
        h->orig.zone = pkt_Get16(b + 0x2E);
        h->dest.zone = pkt_Get16(b + 0x30);
        h->orig.point = pkt_Get16(b + 0x32);
        h->dest.point = pkt_Get16(b + 0x34);
        if (h->orig.point && h->orig.net == 0xFFFF)
            h->orig.net = pkt_Get16(b + 0x26); /* FSC-0048: the real net is auxNet */
        if (!h->orig.zone)
            h->orig.zone = pkt_Get16(b + 0x22);
        if (!h->dest.zone)
            h->dest.zone = pkt_Get16(b + 0x24);
    } else {
        h->kind = PKT_TYPE2;
        h->orig.zone = pkt_Get16(b + 0x22);
        h->dest.zone = pkt_Get16(b + 0x24);
    }
    // The caller's zone is the last resort, when the header has 0 in the places its kind provides.
    if (!h->orig.zone)
        h->orig.zone = def_zone;
    if (!h->dest.zone)
        h->dest.zone = def_zone;
    return 0;
}

/* Names and subject: the fields' limits are 36 and 72 with the zero, but writers pass them;
 * anything up to this many is taken. */
constexpr size_t PKT_MAX_FIELD = 4096;

// Gives 1 with a message in *m, 0 at the end mark, -1 with r->error set. After -1 the position may
// be inside a message, so reading cannot go on.
int PKT_Next(PktReader* r, PktMsg* m)
{
    unsigned char t[2];
    // A packet closes with a zero word, so running out of bytes here means it was cut off, even if
    // the messages before it were whole.
    if (!pkt_Read(r, t, 2))
        return pkt_Fail(r, "the packet ends without its end mark");
    uint16_t type = pkt_Get16(t);
    if (type == 0)
        return 0;
    if (type != 2)
        return pkt_Fail(r, ("a message of type " + std::to_string(type)).c_str());
    unsigned char b[32];
    if (!pkt_Read(r, b, 12 + 20))
        return pkt_Fail(r, "a message header is cut short");
    m->orig_node = pkt_Get16(b + 0);
    m->dest_node = pkt_Get16(b + 2);
    m->orig_net = pkt_Get16(b + 4);
    m->dest_net = pkt_Get16(b + 6);
    m->attr = pkt_Get16(b + 8);
    m->cost = pkt_Get16(b + 10);
    // The date field may use all 20 bytes without a zero, hence the bounded length.
    m->date.assign((const char*)b + 12, strnlen((const char*)b + 12, 20));
    // The order in the packet: to, from, subject. PKT_Message writes the same.
    std::string* fields[] = {&m->to, &m->from, &m->subj};
    for (std::string* f : fields) {
        int rc = pkt_ReadZ(r, f, PKT_MAX_FIELD);
        if (rc == 0)
            return pkt_Fail(r, "a message header is cut short");
        if (rc < 0)
            return pkt_Fail(r, "a name or subject without its end");
    }
    int rc = pkt_ReadZ(r, &m->text, PKT_MAX_TEXT);
    if (rc == 0)
        return pkt_Fail(r, "a message text without its end (no zero byte)");
    if (rc < 0)
        return pkt_Fail(r, "a message text longer than 64 MiB");
    return 1;
}

/* ==== Writing ==== */

static void pkt_Put16(std::string& s, size_t at, uint16_t v)
{
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)(v >> 8);
}

static void pkt_Add16(std::string& s, uint16_t v)
{
    s += (char)(v & 0xFF);
    s += (char)(v >> 8);
}

std::string PKT_Header(const PktHeader& h)
{
    // Starts as zeros, so fields not set below, and the rest of a short password, are zero.
    std::string b(PKT_HEADER_LEN, '\0');
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    pkt_Put16(b, 0x00, h.orig.node);
    pkt_Put16(b, 0x02, h.dest.node);
    pkt_Put16(b, 0x04, (uint16_t)(tm.tm_year + 1900));
    // tm_mon is stored as it is, so January is 0.
    pkt_Put16(b, 0x06, (uint16_t)tm.tm_mon);
    pkt_Put16(b, 0x08, (uint16_t)tm.tm_mday);
    pkt_Put16(b, 0x0A, (uint16_t)tm.tm_hour);
    pkt_Put16(b, 0x0C, (uint16_t)tm.tm_min);
    pkt_Put16(b, 0x0E, (uint16_t)tm.tm_sec);
    pkt_Put16(b, 0x12, 2);
    pkt_Put16(b, 0x14, h.orig.net);
    pkt_Put16(b, 0x16, h.dest.net);
    b[0x18] = (char)0xFE; /* no product code of our own */
    b[0x19] = 1;
    memcpy(&b[0x1A], h.password.data(), std::min<size_t>(8, h.password.size()));
    // The zones are written here and again at 0x2E, so a reader that does not know 2+ finds them
    // too.
    pkt_Put16(b, 0x22, h.orig.zone);
    pkt_Put16(b, 0x24, h.dest.zone);
    pkt_Put16(b, 0x28, 0x0100); /* the capability word byte-swapped: 2+ */
    pkt_Put16(b, 0x2C, 0x0001);
    pkt_Put16(b, 0x2E, h.orig.zone);
    pkt_Put16(b, 0x30, h.dest.zone);
    pkt_Put16(b, 0x32, h.orig.point);
    pkt_Put16(b, 0x34, h.dest.point);
    return b;
}

std::string PKT_Message(const PktMsg& m)
{
    std::string b;
    // 34 is seven words (14) and the date (20); the 4 are the closing zeros of the three fields
    // and the text.
    b.reserve(34 + m.to.size() + m.from.size() + m.subj.size() + m.text.size() + 4);
    pkt_Add16(b, 2);
    pkt_Add16(b, m.orig_node);
    pkt_Add16(b, m.dest_node);
    pkt_Add16(b, m.orig_net);
    pkt_Add16(b, m.dest_net);
    pkt_Add16(b, m.attr);
    pkt_Add16(b, m.cost);
    // Cut to 19 so that at least one zero ends the 20-byte field.
    std::string date = m.date.substr(0, 19);
    date.resize(20, '\0');
    b += date;
    // 35 characters and the zero make the field's limit of 36; the subject below is held to 72 in
    // the same way.
    b += m.to.substr(0, 35);
    b += '\0';
    b += m.from.substr(0, 35);
    b += '\0';
    b += m.subj.substr(0, 71);
    b += '\0';
    // The text must hold no zero byte, since a reader takes the first one as its end. The zero
    // word that closes the packet is added neither here nor in PKT_Header, so whoever joins the
    // pieces writes it.
    b += m.text;
    b += '\0';
    return b;
}
