/* Helpers shared by the message base tests: the library opened around each test, headers
 * and messages made in one line, and raw access to a base's files. */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "msgapi/msgapi.h"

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
