/* tandemoor-mail: FidoNet mail for the board's Squish areas.
 *
 *   tandemoor-mail [-c FILE] toss                      the inbound into the areas
 *   tandemoor-mail [-c FILE] scan                      what was written here, to the links
 *   tandemoor-mail [-c FILE] areafix LINK CMD...       a request to the link's AreaFix
 *                                                      (+TAG, -TAG, %LIST, ...), then a scan
 *
 * FILE is fido.cfg in the current folder unless named. One run at a time works on the mail
 * (a lock beside the dupe file; another run waits for it). Exit codes: 0 done, 1 something
 * could not be done (logged; nothing is lost, it is done by a later run), 2 usage or
 * settings. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "mail/config.h"
#include "mail/dupes.h"
#include "mail/maillog.h"
#include "mail/scan.h"
#include "mail/toss.h"
#include "platform/system.h"

static int mail_Usage()
{
    fprintf(stderr, "usage: tandemoor-mail [-c fido.cfg] toss | scan | areafix LINK +TAG -TAG %%LIST ...\n");
    return 2;
}

/* Waits (bounded) for the mail lock; the descriptor, or -1. */
static int mail_Lock(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    for (int waited = 0; waited < 600000; waited += 50) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        PLT_Sleep(50);
    }
    close(fd);
    return -1;
}

int main(int argc, char** argv)
{
    std::string file = "fido.cfg";
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "-c") == 0) {
        file = argv[i + 1];
        i += 2;
    }
    if (i >= argc)
        return mail_Usage();
    std::string cmd = argv[i++];
    if (cmd != "toss" && cmd != "scan" && cmd != "areafix")
        return mail_Usage();
    if (cmd == "areafix" && argc - i < 2)
        return mail_Usage();

    MailConfig cfg;
    std::string err;
    if (CFG_Load(file, &cfg, &err) != 0) {
        fprintf(stderr, "tandemoor-mail: %s\n", err.c_str());
        return 2;
    }
    MLOG_Open(cfg.log);
    MsgApiInit init{1, cfg.aka[0].zone, 0};
    MsgOpenApi(&init);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(cfg.dupes).parent_path(), ec);
    int lock = mail_Lock(cfg.dupes + ".lock");
    if (lock < 0) {
        MLOG_Error("%s: the mail lock %s.lock cannot be had: %s", cmd.c_str(), cfg.dupes.c_str(),
                   errno == EWOULDBLOCK ? "another run keeps it" : strerror(errno));
        return 1;
    }
    Dupes dupes;
    if (DUP_Load(&dupes, cfg.dupes, cfg.dupes_max, &err) != 0) {
        MLOG_Error("%s", err.c_str());
        return 1;
    }
    int rc = 0;
    if (cmd == "toss") {
        TossStats st;
        rc = TOS_TossInbound(cfg, &dupes, &st);
    } else {
        if (cmd == "areafix")
            rc = SCN_AreaFix(cfg, argv[i], std::vector<std::string>(argv + i + 1, argv + argc));
        ScanStats st;
        if (SCN_Scan(cfg, &dupes, &st) != 0)
            rc = -1;
    }
    MsgCloseApi();
    close(lock);
    return rc == 0 ? 0 : 1;
}
