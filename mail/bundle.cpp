/* mail/bundle: unpacking bundles. Everything is checked before anything is extracted, so a
 * bundle is unpacked whole or not at all (it then moves aside untouched); names are never
 * used as paths, so nothing can land outside the inbound. */
#include "mail/bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Recognises bundles by their name and unpacks them in two passes over the archive. BUN_Unpack
// calls bun_Walk first with an empty folder, which reads each entry through, and then with the
// real one, which writes the packets. The paths written are collected in `made`, so a failing
// second pass can be undone. The bundle itself is removed last, once its packets stand under their
// final names.
bool BUN_IsBundle(const std::string& name)
{
    size_t dot = name.rfind('.');
    // For 0000fffe.mo0 the size is 12 and the dot is at 8, which leaves 4: the dot and three
    // characters. This also makes ext[2] below a valid index.
    if (dot == std::string::npos || name.size() - dot != 4)
        return false;
    static const char* const days[] = {"mo", "tu", "we", "th", "fr", "sa", "su"};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        c = (char)tolower((unsigned char)c);
    for (const char* d : days)
        if (ext.compare(0, 2, d) == 0 && isalnum((unsigned char)ext[2]))
            return true;
    return false;
}

/* Walks the archive: with `into` empty only checks it, else writes each packet there. */
static int bun_Walk(const std::string& bundle, const std::string& into, std::vector<std::string>* made,
                    std::string* why)
{
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_support_filter_none(a);
    if (archive_read_open_filename(a, bundle.c_str(), 1 << 16) != ARCHIVE_OK) {
        *why = std::string("not a ZIP bundle (") + archive_error_string(a) + ")";
        archive_read_free(a);
        return -1;
    }
    struct archive_entry* e;
    int rc = 0, n = 0;
    std::string base = fs::path(bundle).filename().string();
    while (rc == 0) {
        int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF)
            break;
        // Even a mere warning from libarchive ends the walk as a failure.
        if (r != ARCHIVE_OK) {
            *why = std::string("the bundle cannot be read: ") + archive_error_string(a);
            rc = -1;
            break;
        }
        const char* name = archive_entry_pathname(e);
        std::string nm = name ? name : "";
        if (nm.empty() || nm.find('/') != std::string::npos || nm.find('\\') != std::string::npos || nm[0] == '.') {
            *why = "the bundle holds a file named '" + nm + "', which is not a plain file name";
            rc = -1;
            break;
        }
        // The length test comes before the pointer arithmetic, which would otherwise start ahead
        // of a short name.
        if (archive_entry_filetype(e) != AE_IFREG || nm.size() < 4 || strcasecmp(nm.c_str() + nm.size() - 4, ".pkt") != 0) {
            *why = "the bundle holds '" + nm + "', which is not a packet";
            rc = -1;
            break;
        }
        if (into.empty()) {
            const void* buf;
            size_t size;
            la_int64_t ofs;
            int d;
            // Reading the data to its end makes libarchive unpack it, so damage shows here that
            // the headers alone would not reveal.
            while ((d = archive_read_data_block(a, &buf, &size, &ofs)) == ARCHIVE_OK) {
            }
            if (d != ARCHIVE_EOF) {
                *why = std::string("the bundle cannot be read: ") + archive_error_string(a);
                rc = -1;
            }
            continue;
        }
        // The first packet of 0000fffe.mo0 becomes 0000fffe.mo0-1.pkt and is called
        // .0000fffe.mo0-1.tmp until it is whole. This line advances n, so it has to stay ahead of
        // the next.
        std::string out = into + "/" + base + "-" + std::to_string(++n) + ".pkt";
        std::string tmp = into + "/." + base + "-" + std::to_string(n) + ".tmp";
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = fd >= 0 && archive_read_data_into_fd(a, fd) == ARCHIVE_OK && fsync(fd) == 0;
        if (fd >= 0)
            close(fd);
        if (!ok || rename(tmp.c_str(), out.c_str()) != 0) {
            unlink(tmp.c_str());
            *why = "unpacking failed: " + std::string(strerror(errno));
            rc = -1;
            break;
        }
        made->push_back(out);
    }
    archive_read_free(a);
    return rc;
}

int BUN_Unpack(const std::string& bundle, const std::string& dir, std::string* why)
{
    std::vector<std::string> made;
    if (bun_Walk(bundle, "", &made, why) != 0)
        return -1;
    if (bun_Walk(bundle, dir, &made, why) != 0) {
        for (const std::string& m : made)
            unlink(m.c_str());
        return -1;
    }
    struct stat st;
    // If the time cannot be read, the packets keep the time of unpacking; that is no failure.
    if (stat(bundle.c_str(), &st) == 0)
        for (const std::string& m : made) {
            struct timespec t[2] = {st.st_mtim, st.st_mtim};
            utimensat(AT_FDCWD, m.c_str(), t, 0);
        }
    // The renames should reach the disk before the bundle goes, or a crash could lose both.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    unlink(bundle.c_str());
    return 0;
}
