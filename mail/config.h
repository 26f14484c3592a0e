/* mail/config: fido.cfg, the mailer's settings and the board's echo areas. One setting per
 * line, '#' starts a comment, paths are relative to the file's folder:
 *
 *   address  2:9999/2                 ours; more lines add AKAs
 *   sysop    Jane Sysop
 *   inbound  mail/in                  where binkd puts what it received
 *   outbound mail/out                 binkd's outbound for our zone
 *   dupes    mail/dupes 100000        the dupe file and how many ids it remembers
 *   link     2:9999/1 password PKTPW areafix AFPW
 *   netmail  msgbase/netmail
 *   badmail  msgbase/bad
 *   area     TANDEM.TEST msgbase/tandem_test 2:9999/1
 *   origin   The text of origin lines the scan adds
 *   log      logs/mail.log */
#pragma once

#include <string>
#include <vector>

#include "mail/ftn.h"

struct CfgLink {
    FtnAddr addr;
    std::string password; /* of packets and sessions; "" none */
    std::string areafix;  /* the AreaFix password */
};

struct CfgArea {
    std::string tag, path;
    std::vector<FtnAddr> links;
};

struct MailConfig {
    std::string dir; /* the file's folder: relative paths start here */
    std::vector<FtnAddr> aka;
    std::string sysop = "Sysop";
    std::string inbound, outbound, dupes, netmail, badmail, origin, log;
    size_t dupes_max = 100000;
    std::vector<CfgLink> links;
    std::vector<CfgArea> areas;
};

/* Reads the file. 0, or -1 with err set ("fido.cfg:3: ..."). */
int CFG_Load(const std::string& file, MailConfig* cfg, std::string* err);

/* Lookups: nullptr when there is none. */
const CfgLink* CFG_Link(const MailConfig& cfg, const FtnAddr& a);
const CfgArea* CFG_Area(const MailConfig& cfg, const std::string& tag);
/* Our address for mail with that zone: the first AKA of the zone, else the first. */
FtnAddr CFG_Aka(const MailConfig& cfg, uint16_t zone);
bool CFG_IsOurs(const MailConfig& cfg, const FtnAddr& a);
