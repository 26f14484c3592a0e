/* mail/toss: the tosser. Takes every packet and bundle of the inbound, oldest first, into
 * the Squish areas of fido.cfg: echomail to its area, netmail for us to the netmail area,
 * the rest to the bad area; dupes dropped and counted. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mail/config.h"
#include "mail/dupes.h"

struct TossStats {
    unsigned packets = 0, tossed = 0, dupes = 0, bad = 0, badpkts = 0;
};

/* Tosses the whole inbound. 0 done (packets that could not be read are in <inbound>/bad),
 * -1 when something stopped it (logged; nothing is lost: what was not stored stays). */
int TOS_TossInbound(const MailConfig& cfg, Dupes* dupes, TossStats* st);

/* Tosses one packet file as the inbound loop does (its password checked, removed when
 * done, moved to <inbound>/bad when damaged or refused). 0 or -1 as above. */
int TOS_TossPacket(const MailConfig& cfg, Dupes* dupes, const std::string& file, TossStats* st);

/* The dupe key of a message as stored: `tag` the area's tag (NETMAIL for netmail, BAD:<tag>
 * in the bad area), the MSGID of its control lines when it has one, else a hash of from, to,
 * subject, date and the text without SEEN-BY, PATH and Via lines. */
std::string TOS_DupeKey(const std::string& tag, const MsgHeader& h, const std::vector<std::string>& kludges,
                        const std::string& text);

/* Finishes the bookkeeping of a toss a crash interrupted: the keys of every message stored
 * since its journal was written go into the dupe file. 0 or -1. */
int TOS_Recover(const MailConfig& cfg, Dupes* dupes);
