/* Fuzz target: the tosser on a packet made of the input. The input is written to the inbound
 * as one packet file and tossed (TOS_TossPacket) into the Squish areas of a small fido.cfg:
 * two echo areas, netmail, bad mail, one link with a packet password. Packet reading, the
 * split of the text into kludges, SEEN-BY and PATH, the character set conversion, dates,
 * routing and the batch writes all run on what the sender chose. Nothing may crash, and:
 *  - the toss succeeds on a sound disk, and the packet leaves the inbound (removed, or moved
 *    to bad/ when refused or damaged);
 *  - the dupe keys a crash recovery makes from the stored messages (TOS_Recover over every
 *    area) are the keys the toss made, with the same uids: else a toss repeated after a
 *    crash would store a message twice;
 *  - the same packet tossed again stores nothing: every message is a dupe;
 *  - a scan right after sends nothing, since nothing was written here.
 *
 * Input: the packet's bytes, as they would arrive. */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "fuzz/fuzz_util.h"
#include "mail/config.h"
#include "mail/dupes.h"
#include "mail/maillog.h"
#include "mail/scan.h"
#include "mail/toss.h"

namespace fs = std::filesystem;

static MailConfig fz_Cfg;
static std::string fz_Packet;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string& dir = Fuzz_ScratchDir();
    Fuzz_WriteFile(dir + "/fido.cfg",
                   "address  2:9999/2\naddress  21:1/100\nsysop    Jane Sysop\ninbound  mail/in\n"
                   "outbound mail/out\ndupes    mail/dupes 1000\n"
                   "link     2:9999/1 password PKTPW areafix AFPW\n"
                   "netmail  msgbase/netmail\nbadmail  msgbase/bad\n"
                   "area     TANDEM.TEST msgbase/tandem_test 2:9999/1\n"
                   "area     OTHER.ECHO msgbase/other 2:9999/1\nlog      /dev/null\n");
    std::string err;
    if (CFG_Load(dir + "/fido.cfg", &fz_Cfg, &err) != 0) {
        fprintf(stderr, "%s\n", err.c_str());
        abort();
    }
    MLOG_Echo(false);
    MLOG_Open(fz_Cfg.log);
    MsgApiInit init{1, fz_Cfg.aka[0].zone, 0};
    if (MsgOpenApi(&init) != 0)
        abort();
    fz_Packet = fz_Cfg.inbound + "/in.pkt";
    return 0;
}

/* Every area, the dupe file and the inbound as new. */
static void Reset()
{
    const std::string& dir = Fuzz_ScratchDir();
    std::error_code ec;
    fs::remove_all(dir + "/msgbase", ec);
    fs::remove_all(dir + "/mail", ec);
    fs::create_directories(fz_Cfg.inbound, ec);
    fs::create_directories(dir + "/msgbase", ec);
}

static std::set<std::pair<std::string, uint32_t>> Keys(const Dupes& d)
{
    std::set<std::pair<std::string, uint32_t>> keys;
    for (const auto& k : d.order)
        keys.insert(k);
    return keys;
}

static void Toss(const std::string& bytes, Dupes* d, TossStats* st)
{
    Fuzz_WriteFile(fz_Packet, bytes);
    if (TOS_TossPacket(fz_Cfg, d, fz_Packet, st) != 0)
        abort();
    if (access(fz_Packet.c_str(), F_OK) == 0)
        abort(); /* still in the inbound */
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    Reset();
    std::string bytes((const char*)data, size), err;
    Dupes dupes;
    if (DUP_Load(&dupes, fz_Cfg.dupes, fz_Cfg.dupes_max, &err) != 0)
        abort();
    TossStats first;
    Toss(bytes, &dupes, &first);

    /* What a recovery would make of the stored messages: a journal naming every area from
     * its start, and a dupe file of its own. */
    std::string journal;
    for (const std::string* p : {&fz_Cfg.netmail, &fz_Cfg.badmail})
        journal += *p + "\t0\n";
    for (const CfgArea& a : fz_Cfg.areas)
        journal += a.path + "\t0\n";
    Fuzz_WriteFile(fz_Cfg.dupes + ".toss", journal);
    Dupes recovered;
    if (DUP_Load(&recovered, fz_Cfg.dupes + ".recovered", fz_Cfg.dupes_max, &err) != 0 ||
        TOS_Recover(fz_Cfg, &recovered) != 0)
        abort();
    if (Keys(recovered) != Keys(dupes))
        abort();

    TossStats again;
    Toss(bytes, &dupes, &again);
    if (again.tossed != 0 || again.bad != 0 || again.dupes != first.tossed + first.bad + first.dupes)
        abort();

    ScanStats scan;
    if (SCN_Scan(fz_Cfg, &dupes, &scan) != 0 || scan.echo != 0 || scan.netmail != 0)
        abort();
    return 0;
}
