/* The header every message base benchmark writes its messages with. */
#pragma once

#include <cstdio>
#include <cstring>

#include "msgapi/msgapi.h"

inline MsgHeader BenchHeader(int i)
{
    MsgHeader h{};
    strcpy(h.from, "Bench Writer");
    strcpy(h.to, "All");
    snprintf(h.subj, sizeof h.subj, "message %d", i);
    h.date_written = {0x4093, 0x9E61};
    h.attr = MSGLOCAL;
    return h;
}
