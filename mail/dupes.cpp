/* mail/dupes: the dupe file. */
#include "mail/dupes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/rewrite.h"

// Remembers keys with a number each, in memory and in a text file of one "key, tab, number" line
// per entry. `order` holds the entries from oldest to newest, and `keys` maps their hashes to the
// numbers for DUP_Find. DUP_Add changes memory only; `saved` marks how much of `order` the file
// already has, so DUP_Save writes what lies beyond it and DUP_Rollback can drop just that part.
// DUP_Load comes first.
static uint64_t dup_Hash(const std::string& key)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

/* The map again from the newest `max` entries. */
static void dup_Rebuild(Dupes* d)
{
    d->keys.clear();
    // With 150 entries and a max of 100 this starts at 50. The comparison keeps the unsigned
    // subtraction from wrapping, and for a repeated key the newest number wins.
    for (size_t k = d->order.size() > d->max ? d->order.size() - d->max : 0; k < d->order.size(); k++)
        d->keys[dup_Hash(d->order[k].first)] = d->order[k].second;
}

int DUP_Load(Dupes* d, const std::string& path, size_t max, std::string* err)
{
    *d = Dupes{};
    d->path = path;
    d->max = max;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT || !std::filesystem::exists(path))
            return 0;
        *err = "cannot read " + path + ": " + strerror(errno);
        return -1;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t i = 0;
    while (i < data.size()) {
        size_t lf = data.find('\n', i);
        if (lf == std::string::npos)
            break; /* cut short by a crash: that save had not finished */
        std::string line = data.substr(i, lf - i);
        i = lf + 1;
        size_t tab = line.rfind('\t');
        if (tab == std::string::npos)
            continue;
        d->order.push_back({line.substr(0, tab), (uint32_t)strtoul(line.c_str() + tab + 1, nullptr, 10)});
    }
    // i stands just after the last line feed. Cutting the torn rest off keeps the next append from
    // joining its first line to it.
    if (i < data.size() && truncate(path.c_str(), (off_t)i) != 0) {
        *err = "cannot mend " + path + ": " + strerror(errno);
        return -1;
    }
    d->lines = d->saved = d->order.size();
    d->keys.reserve(std::min<size_t>(max + max / 2, 1u << 20));
    dup_Rebuild(d);
    return 0;
}

bool DUP_Find(const Dupes& d, const std::string& key, uint32_t* uid)
{
    auto it = d.keys.find(dup_Hash(key));
    if (it == d.keys.end())
        return false;
    if (uid)
        *uid = it->second;
    return true;
}

void DUP_Add(Dupes* d, std::string key, uint32_t uid)
{
    // The hash has to be taken before the key is moved away below.
    d->keys[dup_Hash(key)] = uid;
    d->order.push_back({std::move(key), uid});
    // The extra half spares a rebuild on each addition: with a max of 100000 it runs at 150001
    // keys.
    if (d->keys.size() > d->max + d->max / 2) /* forget the oldest beyond the limit */
        dup_Rebuild(d);
}

void DUP_Rollback(Dupes* d, size_t mark)
{
    // Entries already in the file cannot be taken back.
    mark = std::max(mark, d->saved);
    if (mark >= d->order.size())
        return;
    d->order.resize(mark);
    dup_Rebuild(d);
}

static std::string dup_Line(const std::pair<std::string, uint32_t>& e)
{
    return e.first + "\t" + std::to_string(e.second) + "\n";
}

int DUP_Save(Dupes* d, std::string* err)
{
    if (d->saved == d->order.size())
        return 0;
    // With a max of 100000, 199990 lines and 20 new entries make 200010, so the file is rewritten
    // with the newest 100000; otherwise the new ones are appended.
    if (d->lines + (d->order.size() - d->saved) > 2 * d->max) {
        size_t from = d->order.size() > d->max ? d->order.size() - d->max : 0;
        int rc = PLT_RewriteFile(d->path.c_str(), false, [&](FILE* f) {
            for (size_t k = from; k < d->order.size(); k++)
                if (fputs(dup_Line(d->order[k]).c_str(), f) < 0)
                    return false;
            return true;
        });
        if (rc != PLT_REWRITE_OK) {
            *err = "cannot write " + d->path + ": " + strerror(errno);
            return -1;
        }
        // Dropped only after the rewrite succeeded. The map needs no change, as it holds numbers
        // and not positions.
        d->order.erase(d->order.begin(), d->order.begin() + (long)from);
        d->lines = d->saved = d->order.size();
        return 0;
    }
    std::string add;
    add.reserve((d->order.size() - d->saved) * 48);
    char uid[16];
    for (size_t k = d->saved; k < d->order.size(); k++) {
        add += d->order[k].first;
        add.append(uid, (size_t)snprintf(uid, sizeof uid, "\t%u\n", d->order[k].second));
    }
    int fd = open(d->path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, add.data(), add.size()) == (ssize_t)add.size() && fdatasync(fd) == 0;
    // Kept for the message, because close may change errno.
    int e = errno;
    if (fd >= 0)
        close(fd);
    if (!ok) {
        *err = "cannot write " + d->path + ": " + strerror(e);
        return -1;
    }
    // Must come before `saved` moves, which it counts from.
    d->lines += d->order.size() - d->saved;
    d->saved = d->order.size();
    return 0;
}
