/* Helpers shared by the message base tests: the library opened around each test, headers
 * and messages made in one line, and raw access to a base's files. */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "msgapi/msgapi.h"
#include "msgapi/sq_layout.h"

/* Every test runs with the library open and closes it (and every area left open) after. */
class MsgApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MsgApiInit init{1, 0, 0};
        ASSERT_EQ(MsgOpenApi(&init), 0);
    }
    void TearDown() override { MsgCloseApi(); }
};

inline MsgHeader MakeHeader(const char* from, const char* to, const char* subj)
{
    MsgHeader h{};
    strncpy(h.from, from, sizeof h.from - 1);
    strncpy(h.to, to, sizeof h.to - 1);
    strncpy(h.subj, subj, sizeof h.subj - 1);
    h.orig = {2, 5020, 9696, 0};
    h.dest = {2, 5020, 1, 0};
    h.date_written = {0x4093, 0x9E61}; /* 19 Apr 2012 19:51:02 */
    h.attr = MSGLOCAL;
    return h;
}

/* Stores a new message; 0 or -1 as MsgWriteMsg gives it. */
inline int WriteMsg(HAREA a, const MsgHeader& h, const std::string& text,
                    const std::string& ctrl = "")
{
    HMSG m = MsgOpenMsg(a, MOPEN_CREATE, 0);
    if (!m)
        return -1;
    int rc = MsgWriteMsg(m, 0, &h, text.data(), (uint32_t)text.size(), (uint32_t)text.size(),
                         (uint32_t)ctrl.size(), ctrl.empty() ? nullptr : ctrl.data());
    if (MsgCloseMsg(m) != 0)
        rc = -1;
    return rc;
}

inline int WriteSimple(HAREA a, const std::string& subj, const std::string& text)
{
    MsgHeader h = MakeHeader("Sysop", "All", subj.c_str());
    return WriteMsg(a, h, text);
}

/* A message as read back through the library. */
struct ReadBack {
    bool ok = false;
    MsgHeader h{};
    std::string text, ctrl;
};

inline ReadBack ReadMsg(HAREA a, uint32_t n)
{
    ReadBack r;
    HMSG m = MsgOpenMsg(a, MOPEN_READ, n);
    if (!m)
        return r;
    int32_t tl = MsgGetTextLen(m), cl = MsgGetCtrlLen(m);
    if (tl < 0 || cl < 0) {
        MsgCloseMsg(m);
        return r;
    }
    r.text.resize((size_t)tl);
    r.ctrl.resize((size_t)cl);
    int32_t got = MsgReadMsg(m, &r.h, 0, (uint32_t)tl, r.text.data(), (uint32_t)cl, r.ctrl.data());
    r.ok = MsgCloseMsg(m) == 0 && got == tl;
    return r;
}

/* Little-endian values and whole files, for looking at the bytes. */
inline uint32_t Le32(const std::string& s, size_t at)
{
    return (uint32_t)(uint8_t)s[at] | ((uint32_t)(uint8_t)s[at + 1] << 8) |
           ((uint32_t)(uint8_t)s[at + 2] << 16) | ((uint32_t)(uint8_t)s[at + 3] << 24);
}
inline uint16_t Le16(const std::string& s, size_t at)
{
    return (uint16_t)((uint8_t)s[at] | ((uint8_t)s[at + 1] << 8));
}
inline void PutLe32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = (char)(v >> (8 * i));
}
inline void PutLe16(std::string& s, size_t at, uint16_t v)
{
    s[at] = (char)v;
    s[at + 1] = (char)(v >> 8);
}
/* A field of the record at `rec`, by its row of the layout (sq_layout.h). */
inline uint32_t Field(const std::string& s, size_t rec, const SqField& f)
{
    return f.size == 2 ? Le16(s, rec + f.ofs) : Le32(s, rec + f.ofs);
}
inline void SetField(std::string& s, size_t rec, const SqField& f, uint32_t v)
{
    if (f.size == 2)
        PutLe16(s, rec + f.ofs, (uint16_t)v);
    else
        PutLe32(s, rec + f.ofs, v);
}

/* "00 01 1c" style dump, for messages when bytes differ. */
inline std::string Hex(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
        out += ' ';
    }
    return out;
}

inline std::string Bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s += (char)b;
    return s;
}

/* An account of every frame, made from the bytes alone (only the layout is shared with the
 * library): the frames laid end to end from the header to the end of frames, the message
 * chain in index order with back links, the free chain with back links and free frames only,
 * and every frame on exactly one of the two chains. "" when all holds, else the first fault. */
inline std::string FrameAccount(const std::string& sqd, const std::string& sqi)
{
    if (sqd.size() < SQ_BASE_LEN)
        return "no header";
    uint32_t count = Field(sqd, 0, SQB_NUM_MSG), end = Field(sqd, 0, SQB_END_FRAME);
    if (end > sqd.size() || (uint64_t)count * SQ_IDX_LEN > sqi.size())
        return "files shorter than the header says";
    std::map<uint32_t, int> on; /* frame -> chains it is on */
    for (uint64_t at = SQ_BASE_LEN; at < end;) {
        if (at + SQ_FRAME_LEN > end || Field(sqd, at, SQF_ID) != SQ_FRAME_ID)
            return "no frame at " + std::to_string(at);
        on[(uint32_t)at] = 0;
        at += SQ_FRAME_LEN + (uint64_t)Field(sqd, at, SQF_FRAME_LENGTH);
        if (at > end)
            return "a frame runs past the end of frames";
    }
    auto walk = [&](uint32_t first, uint32_t last, uint16_t type, const char* name,
                    std::vector<uint32_t>* out) -> std::string {
        uint32_t prev = 0;
        for (uint32_t at = first; at != 0; at = Field(sqd, at, SQF_NEXT)) {
            if (!on.count(at))
                return std::string(name) + " reaches " + std::to_string(at) + ", not a frame";
            if (on[at]++ > 0)
                return "frame " + std::to_string(at) + " is on a chain twice";
            if (Field(sqd, at, SQF_TYPE) != type)
                return std::string(name) + " holds frame " + std::to_string(at) + " of type " +
                       std::to_string(Field(sqd, at, SQF_TYPE));
            if (Field(sqd, at, SQF_PREV) != prev)
                return std::string(name) + ": frame " + std::to_string(at) + " links back wrong";
            out->push_back(at);
            prev = at;
        }
        if (prev != last)
            return std::string(name) + " ends at " + std::to_string(prev) + ", the header says " +
                   std::to_string(last);
        return "";
    };
    std::vector<uint32_t> msgs, frees;
    std::string fault = walk(Field(sqd, 0, SQB_BEGIN_FRAME), Field(sqd, 0, SQB_LAST_FRAME),
                             SQ_FRAME_NORMAL, "the message chain", &msgs);
    if (fault.empty())
        fault = walk(Field(sqd, 0, SQB_FREE_FRAME), Field(sqd, 0, SQB_LAST_FREE), SQ_FRAME_FREE,
                     "the free chain", &frees);
    if (!fault.empty())
        return fault;
    if (msgs.size() != count)
        return "the message chain holds " + std::to_string(msgs.size()) + " frames, the index " +
               std::to_string(count);
    for (uint32_t i = 0; i < count; i++)
        if (Field(sqi, i * SQ_IDX_LEN, SQI_OFS) != msgs[i])
            return "message " + std::to_string(i + 1) + " is not the chain's frame " +
                   std::to_string(i + 1);
    for (uint32_t i = 1; i < count; i++)
        if (Field(sqi, i * SQ_IDX_LEN, SQI_UID) <= Field(sqi, (i - 1) * SQ_IDX_LEN, SQI_UID))
            return "message " + std::to_string(i + 1) + ": uid not above the one before";
    for (const auto& [at, n] : on)
        if (n == 0)
            return "frame " + std::to_string(at) + " is on no chain";
    return "";
}

#ifdef SQFIX_BIN
/* Runs the built sqfix with a command and an area; its exit code, and what it printed in
 * `out` (standard output and error). */
inline int RunSqfix(const std::string& cmd, const std::string& area, std::string* out = nullptr)
{
    std::string line = std::string(SQFIX_BIN) + " " + cmd + " '" + area + "' 2>&1";
    FILE* p = popen(line.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        text.append(buf, n);
    int status = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif
