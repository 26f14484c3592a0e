/* mail/dupes: the ids of messages seen, so that a message arriving twice is stored once. A
 * key is the area's tag and the message's MSGID, or a hash of its from, to, subject, date
 * and text when it has none; with it goes the uid it was stored under, which is how a REPLY
 * kludge finds the message it answers. The most recent `max` keys are kept.
 *
 * The file holds one "key TAB uid" line per key and only grows at its end: new keys are
 * appended and flushed in one write per save; a last line a crash cut short (no line end) is
 * dropped when the file is read. When it holds twice the keys it keeps, it is written anew
 * with the newest ones (a new file renamed into place). In memory a key is held by its 64-bit
 * hash, as other tossers do (a mistaken dupe takes some 10^10 keys). */
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct Dupes {
    std::string path;
    size_t max = 100000;
    std::vector<std::pair<std::string, uint32_t>> order; /* file order, oldest first */
    std::unordered_map<uint64_t, uint32_t> keys; /* hash of the key -> uid */
    size_t saved = 0;  /* entries of `order` already in the file */
    size_t lines = 0;  /* lines in the file */
};

/* Reads the file (a missing one is empty). 0, or -1 with err. */
int DUP_Load(Dupes* d, const std::string& path, size_t max, std::string* err);
/* The uid stored with the key, or false. */
bool DUP_Find(const Dupes& d, const std::string& key, uint32_t* uid);
void DUP_Add(Dupes* d, std::string key, uint32_t uid);
/* Forgets the keys added after DUP_Size gave `mark` (keys of messages that were not stored
 * after all); saved keys stay. */
inline size_t DUP_Size(const Dupes& d)
{
    return d.order.size();
}
void DUP_Rollback(Dupes* d, size_t mark);
/* Writes the keys added since the last save to the disk. 0, or -1 with err. */
int DUP_Save(Dupes* d, std::string* err);
