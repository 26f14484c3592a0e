/* mail/bundle: ARCmail bundles, ZIP archives of packets named for the weekday
 * (0000fffe.mo0, ...), unpacked with libarchive. */
#pragma once

#include <string>

/* True for a bundle's name: an extension of a weekday's two letters and a digit or letter. */
bool BUN_IsBundle(const std::string& name);

/* Unpacks the bundle's packets into the folder (each written whole, then named
 * "<bundle>-<n>.pkt", with the bundle's time so the oldest-first order holds) and removes the
 * bundle. 0, or -1 with why set, nothing extracted: not a ZIP, a name with a folder in it
 * ("../x.pkt"), a file that is not a packet, or an archive that cannot be read whole. */
int BUN_Unpack(const std::string& bundle, const std::string& dir, std::string* why);
