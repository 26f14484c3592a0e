/* mail/config: reading fido.cfg. */
#include "mail/config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

// Turns the settings file into a MailConfig and answers lookups on it. CFG_Load takes one line at
// a time, splits it into words and stops at the first bad one; needed settings, defaults and
// relative paths are dealt with after the last line. Order matters in one place: link and area
// lines pass FTN_ParseAddr the zone of the first address read so far, or 0 when there is none yet.
// The lookups search the lists from the front, so the first match wins.
static std::string cfg_Path(const MailConfig& cfg, const std::string& p)
{
    if (p.empty() || p[0] == '/')
        return p;
    return cfg.dir + "/" + p;
}

// Any run of blanks separates words and there is no quoting, so a path with a blank in it counts
// as two words. A blank line gives an empty list.
static std::vector<std::string> cfg_Words(const std::string& line)
{
    std::vector<std::string> w;
    std::istringstream in(line);
    std::string s;
    while (in >> s)
        w.push_back(s);
    return w;
}

/* The rest of the line after the first word: names and texts with blanks. */
static std::string cfg_Rest(const std::string& line)
{
    // For "sysop    Jane Sysop" the position goes from 0 to 5, the end of the key, and then to 9,
    // where the name starts. A key with nothing after it gives an empty text.
    size_t a = line.find_first_not_of(" \t");
    a = line.find_first_of(" \t", a);
    a = a == std::string::npos ? line.size() : line.find_first_not_of(" \t", a);
    std::string r = a == std::string::npos ? "" : line.substr(a);
    while (!r.empty() && (r.back() == ' ' || r.back() == '\t'))
        r.pop_back();
    return r;
}

int CFG_Load(const std::string& file, MailConfig* cfg, std::string* err)
{
    std::ifstream in(file);
    if (!in) {
        *err = "cannot read " + file;
        return -1;
    }
    *cfg = MailConfig{};
    // From here on a failure leaves *cfg partly filled, while an unreadable file has left it
    // untouched. The folder of "fido.cfg" is ".", of "/fido.cfg" it is "/", and of "/bbs/fido.cfg"
    // it is "/bbs".
    size_t slash = file.rfind('/');
    cfg->dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    std::string line;
    int no = 0;
    auto fail = [&](const std::string& what) {
        *err = file + ":" + std::to_string(no) + ": " + what;
        return -1;
    };
    std::string inbound, outbound, dupes, netmail, badmail, log = "logs/mail.log";
    while (std::getline(in, line)) {
        no++;
        // The cut is made before the line is split, so no value, not even an origin text or a
        // password, can contain a '#'.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> w = cfg_Words(line);
        if (w.empty())
            continue;
        const std::string key = FTN_Upper(w[0]);
        FtnAddr a;
        uint16_t zone = cfg->aka.empty() ? 0 : cfg->aka[0].zone;
        if (key == "ADDRESS") {
            if (w.size() != 2 || !FTN_ParseAddr(w[1], &a))
                return fail("address: one address as 2:9999/2");
            cfg->aka.push_back(a);
        } else if (key == "SYSOP" || key == "ORIGIN") {
            (key == "SYSOP" ? cfg->sysop : cfg->origin) = cfg_Rest(line);
        } else if (key == "INBOUND" || key == "OUTBOUND" || key == "NETMAIL" || key == "BADMAIL" ||
                   key == "LOG") {
            if (w.size() != 2)
                return fail(w[0] + ": one path");
            (key == "INBOUND" ? inbound : key == "OUTBOUND" ? outbound : key == "NETMAIL" ? netmail
                                                            : key == "BADMAIL" ? badmail : log) = w[1];
        } else if (key == "DUPES") {
            if (w.size() < 2 || w.size() > 3)
                return fail("dupes: a path and how many ids to remember");
            dupes = w[1];
            if (w.size() == 3) {
                char* e = nullptr;
                unsigned long n = strtoul(w[2].c_str(), &e, 10);
                // *e is the first character strtoul did not take, so "100k" is refused instead of
                // being read as 100.
                if (*e || n < 10)
                    return fail("dupes: the number of ids is 10 or more");
                cfg->dupes_max = n;
            }
        } else if (key == "LINK") {
            CfgLink l;
            if (w.size() < 2 || !FTN_ParseAddr(w[1], &l.addr, zone))
                return fail("link: an address first");
            // Options come in pairs from the third word on, in either order. A name without its
            // value fails, since i + 1 is then past the end.
            for (size_t i = 2; i < w.size(); i += 2) {
                std::string k = FTN_Upper(w[i]);
                if (i + 1 >= w.size() || (k != "PASSWORD" && k != "AREAFIX"))
                    return fail("link: password WORD, areafix WORD");
                (k == "PASSWORD" ? l.password : l.areafix) = w[i + 1];
            }
            if (l.password.size() > 8)
                return fail("link: a packet password has at most 8 characters");
            cfg->links.push_back(l);
        } else if (key == "AREA") {
            CfgArea ar;
            if (w.size() < 3)
                return fail("area: a tag, a path and the links");
            ar.tag = w[1];
            ar.path = w[2];
            for (size_t i = 3; i < w.size(); i++) {
                if (!FTN_ParseAddr(w[i], &a, zone))
                    return fail("area: '" + w[i] + "' is not an address");
                ar.links.push_back(a);
            }
            // Checked before the push, or the area would find itself.
            if (CFG_Area(*cfg, ar.tag))
                return fail("area " + ar.tag + " is there twice");
            cfg->areas.push_back(ar);
        } else {
            return fail("unknown setting '" + w[0] + "'");
        }
    }
    // What follows concerns the file as a whole, so its errors are reported with line number 0.
    no = 0;
    if (cfg->aka.empty())
        return fail("no address");
    if (inbound.empty() || outbound.empty() || netmail.empty() || badmail.empty())
        return fail("inbound, outbound, netmail and badmail are needed");
    cfg->inbound = cfg_Path(*cfg, inbound);
    cfg->outbound = cfg_Path(*cfg, outbound);
    cfg->netmail = cfg_Path(*cfg, netmail);
    cfg->badmail = cfg_Path(*cfg, badmail);
    cfg->dupes = cfg_Path(*cfg, dupes.empty() ? "mail/dupes" : dupes);
    cfg->log = cfg_Path(*cfg, log);
    for (CfgArea& ar : cfg->areas)
        ar.path = cfg_Path(*cfg, ar.path);
    if (cfg->origin.empty())
        cfg->origin = "A Tandemoor board";
    return 0;
}

// The result points into cfg.links and is valid only while that list stays unchanged.
const CfgLink* CFG_Link(const MailConfig& cfg, const FtnAddr& a)
{
    for (const CfgLink& l : cfg.links)
        if (l.addr == a)
            return &l;
    return nullptr;
}

const CfgArea* CFG_Area(const MailConfig& cfg, const std::string& tag)
{
    for (const CfgArea& a : cfg.areas)
        if (FTN_SameText(a.tag, tag))
            return &a;
    return nullptr;
}

// Needs at least one AKA, which a successful CFG_Load guarantees. With 2:9999/2 and 3:10/1 as
// ours, zone 3 gives the second and zone 5 falls back to the first.
FtnAddr CFG_Aka(const MailConfig& cfg, uint16_t zone)
{
    for (const FtnAddr& a : cfg.aka)
        if (a.zone == zone)
            return a;
    return cfg.aka[0];
}

bool CFG_IsOurs(const MailConfig& cfg, const FtnAddr& a)
{
    for (const FtnAddr& k : cfg.aka)
        if (k == a)
            return true;
    return false;
}
