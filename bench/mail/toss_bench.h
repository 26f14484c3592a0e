/* The tosser against the library's own batch append: 10,000 messages of about 1 KB for 3
 * areas in one packet, tossed into empty areas (parsing, character sets, dupe keys, batches)
 * against appending the very messages it stored, in the same order, one batch per area. Also counts, per
 * area and packet, the commits (lock, flush, header) and the flushes to the disk the toss
 * made. Header only: `make bench` has it as a row of the figures table and as mail_bench. */
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/config.h"
#include "mail/dupes.h"
#include "mail/maillog.h"
#include "mail/pkt.h"
#include "mail/toss.h"
#include "msgapi/msgapi.h"

struct TossFigures {
    double toss_ms = 0, batch_ms = 0;
    double commits_per_area = 0, flushes_per_area = 0;
    bool ok = false;
};

inline double TossBenchNow()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

/* A board folder under dir/name with its fido.cfg, and the packet in its inbound. */
inline std::string TossBenchBoard(const std::string& dir, const std::string& name, const std::string& packet)
{
    namespace fs = std::filesystem;
    std::string b = dir + "/" + name;
    fs::remove_all(b);
    fs::create_directories(b + "/mail/in");
    std::ofstream(b + "/fido.cfg") << "address 2:9999/2\ninbound mail/in\noutbound mail/out\ndupes mail/dupes 100000\n"
                                      "link 2:9999/1 password PKTPW\nnetmail msgbase/netmail\nbadmail msgbase/bad\n"
                                      "area ONE.ECHO msgbase/one 2:9999/1\narea TWO.ECHO msgbase/two 2:9999/1\n"
                                      "area THREE.ECHO msgbase/three 2:9999/1\nlog logs/mail.log\n";
    std::ofstream(b + "/mail/in/bench.pkt", std::ios::binary) << packet;
    return b;
}

inline TossFigures MeasureToss(const std::string& dir, int round)
{
    static const char* const tags[] = {"ONE.ECHO", "TWO.ECHO", "THREE.ECHO"};
    static const char* const paths[] = {"one", "two", "three"};
    TossFigures f;
    PktHeader h;
    h.orig = {2, 9999, 1, 0};
    h.dest = {2, 9999, 2, 0};
    h.password = "PKTPW";
    std::string packet = PKT_Header(h), line = "A line of message text, long enough to look like one.\r";
    for (int i = 0; i < 10000; i++) {
        PktMsg m;
        m.orig_net = m.dest_net = 9999;
        m.orig_node = 1;
        m.dest_node = 2;
        m.date = "21 Dec 26  10:00:00";
        m.from = "Bench Writer";
        m.to = "All";
        m.subj = "message " + std::to_string(i);
        char id[64];
        snprintf(id, sizeof id, "\1MSGID: 2:9999/1 %08x\r", 0x10000000u + (unsigned)(round * 10000 + i));
        m.text = "AREA:" + std::string(tags[i % 3]) + "\r" + id + "\1TZUTC: 0100\r";
        for (int l = 0; l < 18; l++)
            m.text += line;
        m.text += "--- bench\r * Origin: The bench (2:9999/1)\rSEEN-BY: 9999/1 2\r\1PATH: 9999/1\r";
        packet += PKT_Message(m);
    }
    packet += PKT_End();

    std::string board = TossBenchBoard(dir, "toss" + std::to_string(round), packet);
    for (const char* p : paths) /* both go into areas that exist, empty */
        MsgCloseArea(MsgOpenArea((board + "/msgbase/" + p).c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH | MSGTYPE_ECHO));
    MailConfig cfg;
    std::string err;
    if (CFG_Load(board + "/fido.cfg", &cfg, &err) != 0)
        return f;
    MLOG_Open(cfg.log);
    MLOG_Echo(false);
    Dupes dupes;
    DUP_Load(&dupes, cfg.dupes, cfg.dupes_max, &err);
    TossStats st;
    MsgStats before, after;
    MsgGetStats(&before);
    double t0 = TossBenchNow();
    int rc = TOS_TossPacket(cfg, &dupes, board + "/mail/in/bench.pkt", &st);
    f.toss_ms = TossBenchNow() - t0;
    MsgGetStats(&after);
    f.commits_per_area = (double)(after.commits - before.commits) / 3;
    f.flushes_per_area = (double)(after.flushes - before.flushes) / 3;
    if (rc != 0 || st.tossed != 10000)
        return f;

    /* The baseline: what the toss stored, read back and appended by the library into fresh
     * areas in the packet's order, one batch per area. */
    struct Msg {
        MsgHeader h;
        std::string ctrl, text;
    };
    std::vector<Msg> msgs[3];
    HAREA areas[3];
    for (int k = 0; k < 3; k++) {
        HAREA a = MsgOpenArea((board + "/msgbase/" + paths[k]).c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
        if (!a)
            return f;
        for (uint32_t n = 1; n <= MsgGetNumMsg(a); n++) {
            HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
            Msg x;
            x.ctrl.resize((size_t)MsgGetCtrlLen(m));
            x.text.resize((size_t)MsgGetTextLen(m));
            MsgReadMsg(m, &x.h, 0, (uint32_t)x.text.size(), x.text.data(), (uint32_t)x.ctrl.size(), x.ctrl.data());
            x.h.attr &= ~MSGUID;
            msgs[k].push_back(x);
            MsgCloseMsg(m);
        }
        MsgCloseArea(a);
        areas[k] = MsgOpenArea((board + "/baseline_" + paths[k]).c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH | MSGTYPE_ECHO);
        if (!areas[k])
            return f;
    }
    t0 = TossBenchNow();
    HBATCH batch[3];
    for (int k = 0; k < 3; k++)
        batch[k] = MsgBeginBatch(areas[k]);
    for (size_t i = 0; i < 10000; i++) {
        const Msg& x = msgs[i % 3][i / 3];
        MsgBatchAdd(batch[i % 3], &x.h, x.text.data(), (uint32_t)x.text.size(), x.ctrl.data(), (uint32_t)x.ctrl.size(), nullptr);
    }
    for (int k = 0; k < 3; k++)
        MsgCommitBatch(batch[k]);
    f.batch_ms = TossBenchNow() - t0;
    for (HAREA a : areas)
        MsgCloseArea(a);
    std::filesystem::remove_all(board);
    f.ok = true;
    return f;
}
