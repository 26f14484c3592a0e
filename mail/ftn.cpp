/* mail/ftn: addresses, dates, message texts and character sets of FidoNet mail. */
#include "mail/ftn.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "terminal/charset.h"
#include "terminal/utf8.h"

/* ==== Addresses ==== */

static bool ftn_Number(const std::string& s, size_t* i, uint16_t* out)
{
    size_t start = *i;
    unsigned long v = 0;
    // Six digits are enough to show that a value passes 65535 and too few to overflow v. A longer
    // run leaves a digit behind, which the caller meets where it expects a separator and refuses.
    while (*i < s.size() && isdigit((unsigned char)s[*i]) && *i - start < 6)
        v = v * 10 + (unsigned long)(s[(*i)++] - '0');
    if (*i == start || v > 0xFFFF)
        return false;
    *out = (uint16_t)v;
    return true;
}

bool FTN_ParseAddr(const std::string& text, FtnAddr* a, uint16_t def_zone)
{
    // The address is built in r and copied to *a after the last check, so a text that fails
    // halfway leaves the caller's address as it was.
    FtnAddr r;
    size_t i = 0;
    uint16_t first = 0;
    if (!ftn_Number(text, &i, &first))
        return false;
    // The first number is a zone or a net, and the character after it decides: in "2:9999/1.5" the
    // colon makes 2 the zone, while in "9999/1" the 9999 is the net and the zone comes from
    // def_zone.
    if (i < text.size() && text[i] == ':') {
        r.zone = first;
        i++;
        if (!ftn_Number(text, &i, &r.net))
            return false;
    } else {
        r.zone = def_zone;
        r.net = first;
    }
    if (i >= text.size() || text[i] != '/')
        return false;
    i++;
    if (!ftn_Number(text, &i, &r.node))
        return false;
    if (i < text.size() && text[i] == '.') {
        i++;
        if (!ftn_Number(text, &i, &r.point))
            return false;
    }
    // A domain is checked for its characters and then dropped, as FtnAddr has no field for it.
    if (i < text.size() && text[i] == '@') {
        i++;
        while (i < text.size() && (isalnum((unsigned char)text[i]) || text[i] == '.' || text[i] == '-' || text[i] == '_'))
            i++;
    }
    // Anything left over refuses the whole text. Zone 0 is refused too, so "9999/1" parses just
    // when the caller gives a def_zone other than 0.
    if (i != text.size() || r.zone == 0)
        return false;
    *a = r;
    return true;
}

std::string FTN_Addr(const FtnAddr& a)
{
    char buf[48];
    if (a.point)
        snprintf(buf, sizeof buf, "%u:%u/%u.%u", a.zone, a.net, a.node, a.point);
    else
        snprintf(buf, sizeof buf, "%u:%u/%u", a.zone, a.net, a.node);
    return buf;
}

NetAddr FTN_ToNet(const FtnAddr& a)
{
    return NetAddr{a.zone, a.net, a.node, a.point};
}

FtnAddr FTN_FromNet(const NetAddr& a)
{
    FtnAddr r;
    r.zone = a.zone;
    r.net = a.net;
    r.node = a.node;
    r.point = a.point;
    return r;
}

/* ==== Dates ==== */

static const char* const ftn_Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/* A number of at most `max` digits at *p (blanks before it skipped); -1 when none. */
static int ftn_Digits(const char** p, int max)
{
    while (**p == ' ')
        (*p)++;
    // -1 stands for "no digits", which keeps a missing field apart from a real 0: "00" gives 0,
    // ":" gives -1 and fails the caller's range check.
    int v = -1;
    for (int n = 0; n < max && isdigit((unsigned char)**p); n++, (*p)++)
        v = (v < 0 ? 0 : v * 10) + (**p - '0');
    return v;
}

bool FTN_ParseDate(const std::string& text, MsgStamp* out)
{
    const char* p = text.c_str();
    while (*p == ' ')
        p++;
    bool seadog = isalpha((unsigned char)*p);
    if (seadog) /* a weekday first */
        while (isalpha((unsigned char)*p))
            p++;
    int day = ftn_Digits(&p, 2);
    while (*p == ' ')
        p++;
    int m = -1;
    // strncasecmp stops at the terminator, so a short text cannot match. After a match three
    // characters are known to be there, and p may step over them.
    for (int i = 0; i < 12; i++)
        if (strncasecmp(p, ftn_Months[i], 3) == 0)
            m = i + 1;
    if (m < 0)
        return false;
    p += 3;
    // The initializers run from left to right and each moves p, so their order is the order of the
    // fields. min starts at -1 because a time without minutes is refused; sec starts at 0 because
    // seconds may be absent.
    int year = ftn_Digits(&p, 4), hour = ftn_Digits(&p, 2), min = -1, sec = 0;
    if (*p == ':') {
        p++;
        min = ftn_Digits(&p, 2);
    }
    if (!seadog && *p == ':') {
        p++;
        sec = ftn_Digits(&p, 2);
    }
    if (day < 1 || day > 31 || year < 0 || hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59)
        return false;
    // Two-digit years turn at 80: 79 becomes 2079 and 80 becomes 1980. Four-digit years pass
    // unchanged.
    if (year < 100)
        year += year < 80 ? 2000 : 1900;
    // The stamp keeps the year as 7 bits counted from 1980, so 1980 + 127 = 2107 is the last one
    // that fits.
    if (year < 1980 || year > 2107)
        return false;
    // Day takes bits 0-4, month 5-8, year 9-15. 15 Mar 2024 gives 15 + (3 << 5) + (44 << 9) =
    // 22639.
    out->date = (uint16_t)(day | (m << 5) | ((year - 1980) << 9));
    // Seconds are halved to fit 5 bits, so an odd second is lost: 13:45:31 is stored as 15 + (45
    // << 5) + (13 << 11) = 28079 and reads back as 13:45:30.
    out->time = (uint16_t)((sec / 2) | (min << 5) | (hour << 11));
    return true;
}

std::string FTN_Date(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[32];
    // The result is 19 characters long, which with a zero fills the 20-byte date field that
    // PKT_Message writes.
    snprintf(buf, sizeof buf, "%02d %s %02d  %02d:%02d:%02d", tm.tm_mday, ftn_Months[tm.tm_mon],
             tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string FTN_StampDate(MsgStamp s)
{
    unsigned day = s.date & 31, mon = (s.date >> 5) & 15, year = 1980 + (s.date >> 9);
    char buf[32];
    // A stamp's bits can hold values no clock shows, so they are folded into range: month 0 or
    // 13-15 prints as Jan, which also keeps the index inside ftn_Months, hour 25 prints as 01, and
    // a seconds field of 31 (62 seconds) as 02.
    snprintf(buf, sizeof buf, "%02u %s %02u  %02u:%02u:%02u", day,
             mon >= 1 && mon <= 12 ? ftn_Months[mon - 1] : "Jan", year % 100, (s.time >> 11) % 24,
             ((s.time >> 5) & 63) % 60, (s.time & 31) * 2 % 60);
    return buf;
}

std::string FTN_Tzutc(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    // The offset is the one in force at t, so summer time counts. The sign is printed apart from
    // the digits: -12600 seconds are -210 minutes, and labs gives 03 and 30, hence "-0330".
    long ofs = tm.tm_gmtoff / 60;
    char buf[48];
    snprintf(buf, sizeof buf, "%s%02ld%02ld", ofs < 0 ? "-" : "", labs(ofs) / 60, labs(ofs) % 60);
    return buf;
}

/* ==== Message texts ==== */

static bool ftn_Starts(const std::string& s, const char* prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

void FTN_SplitBody(const std::string& raw, FtnBody* out)
{
    out->echo = false;
    out->area.clear();
    out->kludges.clear();
    out->text.clear();
    out->seenby.clear();
    out->path.clear();
    out->text.reserve(raw.size());
    bool first = true;
    // Looked up once for the whole text, so that a text without line feeds is split without
    // copying its lines.
    bool lfs = raw.find('\n') != std::string::npos;
    std::string lf; /* a line that held line feeds, without them */
    for (size_t i = 0; i < raw.size();) {
        size_t cr = raw.find('\r', i);
        size_t end = cr == std::string::npos ? raw.size() : cr;
        std::string_view line(raw.data() + i, end - i);
        // Stepping past the CR means a text that ends in CR yields no empty last line. A last line
        // without a CR is still taken, and gains one if it goes to out->text.
        i = cr == std::string::npos ? raw.size() : cr + 1;
        if (lfs && line.find('\n') != std::string_view::npos) {
            lf.assign(line);
            lf.erase(std::remove(lf.begin(), lf.end(), '\n'), lf.end());
            // line now points into lf, not raw. That is why lf is declared outside this block;
            // each part is copied into out before the next round reuses lf.
            line = lf;
        }
        // An AREA line counts as the first line and nowhere else; further down it is ordinary
        // text.
        if (first && line.substr(0, 5) == "AREA:") {
            out->echo = true;
            std::string_view tag = line.substr(5);
            while (!tag.empty() && tag.back() == ' ')
                tag.remove_suffix(1);
            while (!tag.empty() && tag.front() == ' ')
                tag.remove_prefix(1);
            out->area.assign(tag);
            first = false;
            continue;
        }
        first = false;
        if (!line.empty() && line[0] == '\1') {
            std::string_view k = line.substr(1);
            // Tested before the split at inner ^A below, so PATH and Via lines are kept whole.
            if (k.substr(0, 5) == "PATH:" || k.substr(0, 3) == "Via") {
                out->path.emplace_back(k);
                continue;
            }
            /* A ^A inside the line starts another kludge, as the stored control lines
             * (^A-separated) read back: the kludges are the same before and after. */
            for (size_t at = 0; at <= k.size();) {
                // find gives npos when no ^A is left, and min turns that into the end of k; at
                // then becomes k.size() + 1 and the loop ends. Empty pieces, as from two ^A in a
                // row, are dropped.
                size_t end = std::min(k.find('\1', at), k.size());
                if (end > at)
                    out->kludges.emplace_back(k.substr(at, end - at));
                at = end + 1;
            }
        } else if (line.substr(0, 8) == "SEEN-BY:") {
            out->seenby.emplace_back(line);
        } else {
            out->text.append(line);
            out->text += '\r';
        }
    }
}

std::string FTN_Kludge(const std::vector<std::string>& kludges, const std::string& name)
{
    for (const std::string& k : kludges) {
        // The name must be followed by a colon or a blank, so "REPLY" does not match "REPLYADDR
        // x". Asking for more characters than the name has makes reading k[name.size()] valid. The
        // comparison is case-sensitive and the first match wins.
        if (k.size() > name.size() && k[0] == name[0] && k.compare(0, name.size(), name) == 0 &&
            (k[name.size()] == ':' || k[name.size()] == ' ')) {
            size_t v = name.size() + (k[name.size()] == ':' ? 1 : 0);
            while (v < k.size() && k[v] == ' ')
                v++;
            std::string value = k.substr(v);
            while (!value.empty() && value.back() == ' ')
                value.pop_back();
            return value;
        }
    }
    // A kludge with an empty value gives the same result, so callers cannot tell it from a missing
    // one.
    return "";
}

std::vector<std::string> FTN_CtrlLines(const std::string& ctrl)
{
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < ctrl.size()) {
        // The search starts one past i, since i itself stands on the ^A that opens this line;
        // starting at i would find the same one again and the loop would not advance.
        size_t next = ctrl.find('\1', i + 1);
        if (next == std::string::npos)
            next = ctrl.size();
        std::string k = ctrl.substr(i, next - i);
        if (!k.empty() && k[0] == '\1')
            k.erase(0, 1);
        k = k.c_str(); /* stops at a trailing zero */
        if (!k.empty())
            lines.push_back(k);
        i = next;
    }
    return lines;
}

std::string FTN_Ctrl(const std::vector<std::string>& kludges)
{
    std::string ctrl;
    for (const std::string& k : kludges)
        ctrl += "\1" + k;
    return ctrl;
}

bool FTN_OriginAddr(const std::vector<std::string>& kludges, const std::string& text, FtnAddr* a)
{
    std::string id = FTN_Kludge(kludges, "MSGID");
    if (!id.empty()) {
        std::string addr = id.substr(0, id.find(' '));
        // The length check keeps a lone quote mark, which is both front and back, from making
        // size() - 2 wrap around.
        if (addr.size() > 1 && addr.front() == '"' && addr.back() == '"')
            addr = addr.substr(1, addr.size() - 2);
        // No default zone is passed, so an MSGID address without a zone fails here and the origin
        // line is tried instead.
        if (FTN_ParseAddr(addr, a))
            return true;
    }
    // The search runs from the end, so the last origin line counts, not one quoted higher up. The
    // leading CR ties the match to a line start; the very first line has no CR before it and is
    // tested apart.
    size_t at = text.rfind("\r * Origin:");
    if (at == std::string::npos && ftn_Starts(text, " * Origin:"))
        at = 0;
    else if (at != std::string::npos)
        at++;
    if (at == std::string::npos)
        return false;
    size_t end = text.find('\r', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The last pair of brackets is used, so " * Origin: My (old) board (2:9999/1)" gives 2:9999/1.
    size_t open = line.rfind('('), close = line.rfind(')');
    return open != std::string::npos && close != std::string::npos && close > open &&
           FTN_ParseAddr(line.substr(open + 1, close - open - 1), a);
}

std::vector<FtnAddr> FTN_Entries2D(const std::vector<std::string>& lines, const char* prefix)
{
    std::vector<FtnAddr> out;
    for (const std::string& line : lines) {
        // Lines with another prefix are passed over; FtnBody.path, for one, mixes PATH and Via
        // lines.
        if (!ftn_Starts(line, prefix))
            continue;
        // The net carries over from word to word but starts again at 0 on each line, so a line
        // should open with a full net/node, as FTN_Fold2D writes it.
        uint16_t net = 0;
        size_t i = strlen(prefix);
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ')
                i++;
            size_t end = line.find(' ', i);
            std::string word = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? line.size() : end;
            if (word.empty())
                continue;
            FtnAddr a;
            size_t slash = word.find('/');
            unsigned long n1 = 0, n2 = 0;
            char* e = nullptr;
            if (slash != std::string::npos) {
                n1 = strtoul(word.c_str(), &e, 10);
                // strtoul must stop exactly at the slash, or the part before it was not a plain
                // number and the word is skipped with the net unchanged.
                if (e != word.c_str() + slash)
                    continue;
                n2 = strtoul(word.c_str() + slash + 1, &e, 10);
                net = (uint16_t)n1;
            } else {
                n2 = strtoul(word.c_str(), &e, 10);
            }
            // A point is allowed and dropped: "5020/52.3" gives node 52. Zone and point of the
            // entry stay 0.
            if (*e != 0 && *e != '.')
                continue;
            a.net = net;
            a.node = (uint16_t)n2;
            out.push_back(a);
        }
    }
    return out;
}

std::vector<std::string> FTN_Fold2D(const char* prefix, const std::vector<FtnAddr>& entries)
{
    std::vector<std::string> lines;
    std::string line;
    uint16_t net = 0;
    for (const FtnAddr& a : entries) {
        char full[16], node[8];
        snprintf(full, sizeof full, " %u/%u", a.net, a.node);
        snprintf(node, sizeof node, " %u", a.node);
        // The short form is right only while a line is open and the previous entry had the same
        // net. Entries keep the order they came in, so a net that returns later is written out
        // again.
        bool same = !line.empty() && a.net == net;
        const char* piece = same ? node : full;
        // The piece counts with its leading blank: a line of 75 takes " 999" (79), but " 1000"
        // would make 80, so it starts a new line in its full form.
        if (!line.empty() && line.size() + strlen(piece) > 79) {
            lines.push_back(line);
            line.clear();
            piece = full;
        }
        if (line.empty())
            line = prefix;
        line += piece;
        net = a.net;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

/* ==== Character sets ==== */

FtnCharset FTN_Charset(const std::string& chrs)
{
    // Only the first word counts, without regard to case, so the level number after the name plays
    // no part.
    std::string id = FTN_Upper(chrs.substr(0, chrs.find(' ')));
    if (id.empty() || id == "CP437" || id == "IBMPC" || id == "ASCII" || id == "US-ASCII")
        return FTN_CP437;
    if (id == "CP850")
        return FTN_CP850;
    if (id == "LATIN-1" || id == "ISO-8859-1" || id == "LATIN1" || id == "ISO8859-1")
        return FTN_LATIN1;
    if (id == "UTF-8" || id == "UTF8")
        return FTN_UTF8;
    return FTN_UNKNOWN;
}

void FTN_ToCp850(FtnCharset set, std::string* text)
{
    switch (set) {
    case FTN_CP850:
    case FTN_UNKNOWN:
        return;
    case FTN_UTF8:
        // The text is decoded in its own buffer, and the result is its new length; it shrinks, as
        // a multi-byte character becomes a single byte.
        text->resize(UTF_DecodeText850(text->data(), text->size()));
        return;
    case FTN_CP437:
    case FTN_LATIN1: {
        const unsigned char* table = set == FTN_CP437 ? CHS_Cp437ToCp850() : CHS_Latin1ToCp850();
        // A 0 in the table means the byte stays as it is.
        for (char& c : *text)
            if (table[(unsigned char)c])
                c = (char)table[(unsigned char)c];
        return;
    }
    }
}

bool FTN_SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string FTN_Upper(std::string s)
{
    // Without the cast a byte above 127 could reach toupper as a negative number, which is
    // undefined.
    for (char& c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}
