/* The table of failed log-ons (see user.h).
 *
 * File: one entry a line, "<kind> <failures> <next> <key>", kind "address" or "name", next
 * the earliest time (seconds since 1970) of the entry's next try, the key last because names
 * hold blanks; lines that start with "#" are comments. Every change reads the file and
 * writes it anew inside one rewrite (<file>.new renamed over it) under the data folder's
 * lock, so changes of calls on several nodes at once never undo one another, and a reader
 * sees the old or the new table whole.
 *
 * A try is counted before its password is checked: the wait of the next try then starts from
 * this one's turn at once, so a hundred calls that try together wait their turns one after
 * another instead of guessing in one moment. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errline.h"
#include "platform/rewrite.h"
#include "platform/textfile.h"
#include "users/user.h"

static const char* const ERR_SRC = "user";

/* The longest key kept: an address from the front end, a name. */
constexpr size_t USR_BRAKE_KEY_MAX = 64;

struct usr_Brake {
    std::string kind, key;
    long long failures;
    long long next;
};

/* The wait after the given number of failures. */
static long long usr_BrakeDelay(long long failures)
{
    if (failures < USR_BRAKE_FREE)
        return 0;
    long long d = USR_BRAKE_FIRST;
    for (long long i = USR_BRAKE_FREE; i < failures && d < USR_BRAKE_MAX; i++)
        d *= 2;
    return d < USR_BRAKE_MAX ? d : USR_BRAKE_MAX;
}

/* A key as the table keeps it: names in small letters, no control bytes (the file is read
 * by the sysop), cut to its longest. */
static std::string usr_BrakeKey(const char* text, bool name)
{
    std::string key;
    for (const char* p = text; *p && key.size() < USR_BRAKE_KEY_MAX; p++) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == 0x7F)
            c = '?';
        else if (name && c >= 'A' && c <= 'Z')
            c += 32;
        key += (char)c;
    }
    return key;
}

/* The table as it is on disk now, without entries forgotten by now. A missing file is an
 * empty table; a line that is not an entry is dropped. */
static std::vector<usr_Brake> usr_BrakeRead(time_t now)
{
    std::vector<usr_Brake> table;
    std::string text;
    if (!PLT_TReadFile(USR_BRAKE_FILE, &text))
        return table;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        char kind[16];
        long long failures, next;
        int keyAt = 0;
        if (line.empty() || line[0] == '#' ||
            sscanf(line.c_str(), "%15s %lld %lld %n", kind, &failures, &next, &keyAt) != 3 ||
            keyAt == 0 || (strcmp(kind, "address") != 0 && strcmp(kind, "name") != 0))
            continue;
        if (now > next + USR_BRAKE_FORGET || failures <= 0)
            continue;
        table.push_back({kind, line.substr((size_t)keyAt), failures, next});
    }
    return table;
}

static bool usr_BrakeWrite(FILE* f, const std::vector<usr_Brake>& table)
{
    if (!PLT_TPuts(f, "# Failed log-ons: kind, failures, earliest next try (seconds since 1970), "
                      "address or name\n"))
        return false;
    for (const usr_Brake& b : table)
        if (!PLT_TPrintf(f, "%s %lld %lld %s\n", b.kind.c_str(), b.failures, b.next, b.key.c_str()))
            return false;
    return true;
}

/* The entry of kind and key, made when missing. */
static usr_Brake& usr_BrakeEntry(std::vector<usr_Brake>& table, const char* kind,
                                 const std::string& key, time_t now)
{
    for (usr_Brake& b : table)
        if (b.kind == kind && b.key == key)
            return b;
    table.push_back({kind, key, 0, (long long)now});
    return table.back();
}

/* The entries a try touches: the address's (unless there is none) and the name's. */
static std::vector<usr_Brake*> usr_BrakeEntries(std::vector<usr_Brake>& table, const char* address,
                                                const char* name, time_t now)
{
    std::string a = usr_BrakeKey(address, false), n = usr_BrakeKey(name, true);
    std::vector<usr_Brake*> out;
    if (!a.empty())
        out.push_back(&usr_BrakeEntry(table, "address", a, now));
    /* usr_BrakeEntry may have moved the address's entry: look it up again after. */
    usr_Brake* named = &usr_BrakeEntry(table, "name", n, now);
    if (!a.empty())
        out[0] = &usr_BrakeEntry(table, "address", a, now);
    out.push_back(named);
    return out;
}

/* Reads, changes (change gives false to leave the file alone) and writes the table under the
 * folder's lock. 0, or -1 after a message. */
template <typename Change>
static int usr_BrakeChange(time_t now, Change change)
{
    bool wrote = true;
    int rc = PLT_RewriteFile(USR_BRAKE_FILE, false, [&](FILE* f) {
        std::vector<usr_Brake> table = usr_BrakeRead(now);
        change(table);
        return usr_BrakeWrite(f, table);
    });
    if (rc != PLT_REWRITE_OK) {
        wrote = false;
        fprintf(stderr, "Can't create '%s'. %s\n", USR_BRAKE_FILE, strerror(errno));
    }
    return wrote ? 0 : -1;
}

int USR_BrakeWait(const char* address, const char* name, time_t now)
{
    std::vector<usr_Brake> table = usr_BrakeRead(now);
    long long wait = 0;
    for (usr_Brake* b : usr_BrakeEntries(table, address, name, now))
        if (b->next - now > wait)
            wait = b->next - now;
    return (int)wait;
}

int USR_BrakeTry(const char* address, const char* name, time_t now, time_t* due)
{
    *due = now;
    time_t turn = now;
    int rc = usr_BrakeChange(now, [&](std::vector<usr_Brake>& table) {
        std::vector<usr_Brake*> entries = usr_BrakeEntries(table, address, name, now);
        turn = now;
        for (usr_Brake* b : entries)
            if (b->next > turn)
                turn = (time_t)b->next;
        for (usr_Brake* b : entries) {
            b->failures++;
            b->next = turn + usr_BrakeDelay(b->failures);
        }
    });
    if (rc == 0)
        *due = turn;
    return rc;
}

int USR_BrakeGood(const char* address, const char* name, time_t due)
{
    std::string a = usr_BrakeKey(address, false), n = usr_BrakeKey(name, true);
    return usr_BrakeChange(due, [&](std::vector<usr_Brake>& table) {
        std::vector<usr_Brake> kept;
        for (usr_Brake& b : table) {
            if (b.kind == "name" && b.key == n)
                continue;
            if (b.kind == "address" && b.key == a) {
                b.failures--;
                b.next = due + usr_BrakeDelay(b.failures);
                if (b.failures <= 0)
                    continue;
            }
            kept.push_back(b);
        }
        table.swap(kept);
    });
}

int USR_BrakeClear(const char* key)
{
    int removed = 0;
    std::string k = key;
    int rc = usr_BrakeChange(time(nullptr), [&](std::vector<usr_Brake>& table) {
        std::vector<usr_Brake> kept;
        for (usr_Brake& b : table) {
            bool match = k.empty() || b.key == usr_BrakeKey(key, b.kind == "name");
            if (match)
                removed++;
            else
                kept.push_back(b);
        }
        table.swap(kept);
    });
    return rc == 0 ? removed : -1;
}
