/* mail/scan: the scanner. Messages written on this board and not yet sent go out: echomail
 * of every area with links, and netmail, in one type 2+ packet per link in the outbound
 * binkd reads. Each is marked sent once its packet is on the disk, so it goes once;
 * messages that came in from the network (not written here) are never sent. */
#pragma once

#include <string>
#include <vector>

#include "mail/config.h"
#include "mail/dupes.h"

struct ScanStats {
    unsigned echo = 0, netmail = 0;
};

/* Scans every area. 0, or -1 when a packet could not be written (what it held stays
 * unsent, for the next scan). */
int SCN_Scan(const MailConfig& cfg, Dupes* dupes, ScanStats* st);

/* Writes a netmail to the link's AreaFix (subject: its AreaFix password) with one command
 * per line, into the netmail area; the next scan sends it. 0, or -1 (logged). */
int SCN_AreaFix(const MailConfig& cfg, const std::string& link, const std::vector<std::string>& commands);

/* The BinkleyTerm-style outbound file of a node: <outbound>[.zzz]/NNNNnnnn[.pnt/0000pppp].out */
std::string SCN_OutFile(const MailConfig& cfg, const FtnAddr& a);
