/* Reading messages: one part of one message at a time as text, single flags, the next unread
 * message of the area or of a reply thread, and the printer of message bodies.
 *
 * Every fetch opens the message, reads it and closes it at once, because other programs may
 * change the area between two fetches; uids stay valid across such changes, numbers may not.
 * Every fetched text is built in the module's one 65536-byte buffer and converted from the
 * stored-text character set into code page 850. */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "messages/message.h"
#include "messages/msg_int.h"
#include "terminal/comm.h"
#include "text/mystring.h"

static const char* const ERR_SRC = "message";

/* Bits of the attribute word, in the order of the flag names. */
static const uint32_t msg_FlagBits[MSG_FLAG_COUNT] = {
    MSGPRIVATE, MSGCRASH, MSGREAD, MSGSENT, MSGFILE, MSGFWD, MSGORPHAN, MSGKILL,
    MSGLOCAL, MSGHOLD, MSGFRQ, MSGRRQ, MSGCPT, MSGURQ, MSGSCANNED, MSGUID,
};

uint32_t MSG_FlagBit(int flag)
{
    return flag >= 0 && flag < MSG_FLAG_COUNT ? msg_FlagBits[flag] : 0;
}


/* ==== Parts ==== */

/* Cuts the body after the origin line: the first " * Origin: " that starts a line and has a
 * CR after it; SEEN-BY and PATH lines after it are dropped. */
static void msg_CutAtOrigin(char* text)
{
    static const char origin[] = " * Origin: ";
    for (char* p = strstr(text, origin); p; p = strstr(p + 1, origin)) {
        if (p != text && p[-1] != '\r' && p[-1] != '\n')
            continue;
        char* cr = strchr(p, '\r');
        if (cr) {
            cr[1] = '\0';
            return;
        }
    }
}

/* Kludge lines one per line: each 0x01 or 0 before the last byte becomes a line feed. */
static void msg_ControlLines(char* text, size_t len)
{
    for (size_t i = 0; i + 1 < len; i++)
        if (text[i] == '\x01' || text[i] == '\0')
            text[i] = '\n';
    text[len] = '\0';
}

/* The current number of a uid, 0 when the message is gone (or the uid is 0). */
static uint32_t msg_Number(uint32_t uid)
{
    return uid ? MsgUidToMsgn(msg_Area, uid, UID_EXACT) : 0;
}

/* Reads what part needs of message n into *h and msg_Text. 0, or -1 after an error line. */
static int msg_ReadPart(int32_t n, int part, MsgHeader* h, int32_t* got)
{
    HMSG m = MsgOpenMsg(msg_Area, MOPEN_READ, (uint32_t)n);
    if (!m) {
        ERROR_LINE(n, "MSGAPI ERROR: MsgOpenMsg() failed.");
        return -1;
    }
    int32_t rc = 0;
    *got = 0;
    if (part == MSG_PART_BODY || part == MSG_PART_CONTROL) {
        bool body = part == MSG_PART_BODY;
        int32_t whole = body ? MsgGetTextLen(m) : MsgGetCtrlLen(m);
        if (whole < 0) {
            MsgCloseMsg(m);
            return ERROR_LINE(0, body ? "Error check Text length!" : "Error check Control Data length!");
        }
        uint32_t want = std::min<uint32_t>((uint32_t)whole, MSG_PART_MAX);
        if (msg_TextRoom(want) != 0) {
            MsgCloseMsg(m);
            return -1;
        }
        if ((uint32_t)whole > want)
            ERROR_LINE(n, "Message %s cut at %u of %d bytes!", body ? "body" : "control information",
                       want, whole);
        if (body)
            rc = *got = MsgReadMsg(m, h, 0, want, msg_Text, 0, nullptr);
        else
            rc = MsgReadMsg(m, nullptr, 0, 0, nullptr, *got = (int32_t)want, msg_Text);
    } else {
        rc = MsgReadMsg(m, h, 0, 0, nullptr, 0, nullptr);
    }
    if (rc == -1) {
        MsgCloseMsg(m);
        ERROR_LINE(n, "MSGAPI ERROR: MsgReadMsg() failed.");
        return -1;
    }
    if (MsgCloseMsg(m) != 0) {
        ERROR_LINE(n, "MSGAPI ERROR: MsgCloseMsg() failed.");
        return -1;
    }
    return 0;
}

int MSG_GetPart(int32_t n, int part, int index, const char** text, size_t* len)
{
    if (!msg_NeedArea("getmsg"))
        return -1;
    msg_SyncMap();
    char* t = msg_Text;
    const size_t size = MSG_TEXT_SIZE; /* for the parts printed into it: all are shorter */
    *text = t;
    if (n <= 0 || (uint32_t)n > msg_CurMap->flags.size()) {
        *len = (size_t)snprintf(t, size, "<n/%d/a>", n);
        return 0;
    }
    if (part < 0 || part >= MSG_PART_COUNT) {
        ERROR_LINE(part, "ERROR: Bad message part no.");
        return -1;
    }
    MsgHeader h{};
    int32_t got;
    if (msg_ReadPart(n, part, &h, &got) != 0)
        return -1;
    *text = t = msg_Text; /* the read may have made it larger */

    const NetAddr& a = part == MSG_PART_ORIGADDR ? h.orig : h.dest;
    switch (part) {
    case MSG_PART_BODY:
        t[got] = '\0';
        if (char* kludge = (char*)memchr(t, '\x01', (size_t)got))
            *kludge = '\0';
        msg_CutAtOrigin(t);
        break;
    /* A base written by other programs may hold control bytes in a header: they never
     * reach a reader. */
    case MSG_PART_FROM:
    case MSG_PART_TO:
    case MSG_PART_SUBJECT: {
        const char* field = part == MSG_PART_FROM ? h.from : part == MSG_PART_TO ? h.to : h.subj;
        snprintf(t, size, "%.*s", part == MSG_PART_SUBJECT ? MSG_SUBJ_LEN : MSG_NAME_LEN, field);
        STR_DropControls(t, strlen(t));
        break;
    }
    case MSG_PART_ORIGADDR:
    case MSG_PART_DESTADDR:
        snprintf(t, size, "%d:%d/%d.%d", a.zone, a.net, a.node, a.point);
        break;
    case MSG_PART_DATE: {
        unsigned d = h.date_written.date, tm = h.date_written.time;
        snprintf(t, size, "%02d-%02d-%02d %02d:%02d", (int)(d >> 9) + 80, (int)(d >> 5) & 15,
                 (int)d & 31, (int)(tm >> 11), (int)(tm >> 5) & 63);
        break;
    }
    case MSG_PART_REPLYTO: {
        uint32_t to = msg_Number(h.replyto);
        if (to)
            snprintf(t, size, "%u", to);
        else
            t[0] = '\0';
        break;
    }
    case MSG_PART_REPLY:
        snprintf(t, size, "%u", index >= 0 && index < MSG_REPLIES ? msg_Number(h.replies[index]) : 0);
        break;
    case MSG_PART_CONTROL: msg_ControlLines(t, (size_t)got); break;
    case MSG_PART_REPLIES: {
        int count = 0;
        while (count < MSG_REPLIES && h.replies[count])
            count++;
        snprintf(t, size, "%d", count);
        break;
    }
    case MSG_PART_UID: {
        /* The uid of the message this fetch opened, as the other parts are its own: a
         * second look by number could meet another message once others delete. */
        uint32_t uid = (h.attr & MSGUID) ? h.umsgid : MsgMsgnToUid(msg_Area, (uint32_t)n);
        snprintf(t, size, "%u;%u", uid, msg_Number(uid));
        break;
    }
    }
    COM_TranslateIn(t, com_TextCharset);
    *len = strlen(t);
    return 0;
}

int MSG_GetFlag(int32_t n, int flag, int32_t* value)
{
    if (!msg_NeedArea("getmsgflag"))
        return -1;
    MsgHeader h{};
    int32_t got;
    if (msg_ReadPart(n, MSG_PART_FROM, &h, &got) != 0)
        return -1;
    if (flag < 0 || flag >= MSG_FLAG_COUNT) {
        ERROR_LINE(flag, "Unknown message flag");
        return -1;
    }
    *value = (int32_t)(h.attr & msg_FlagBits[flag]);
    return 0;
}

/* ==== The next unread message ==== */

/* The header of the message with this uid; a message that is gone has an empty header (no
 * reply-to, no replies). 0, or -1 after an error line. */
static int msg_ReadHeader(uint32_t uid, MsgHeader* h)
{
    *h = MsgHeader{};
    uint32_t n = msg_Number(uid);
    if (n == 0)
        return 0;
    HMSG m = MsgOpenMsg(msg_Area, MOPEN_READ, n);
    if (!m) {
        ERROR_LINE((int)n, "MSGAPI ERROR: MsgOpenMsg() failure.");
        return -1;
    }
    if (MsgReadMsg(m, h, 0, 0, nullptr, 0, nullptr) == -1) {
        MsgCloseMsg(m);
        ERROR_LINE((int)n, "MSGAPI ERROR: MsgReadMsg() failure.");
        return -1;
    }
    if (MsgCloseMsg(m) != 0) {
        ERROR_LINE((int)n, "MSGAPI ERROR: MsgCloseMsg() failure.");
        return -1;
    }
    return 0;
}

/* Whether the message with this uid is marked read; a uid without a message counts as read.
 * 0, or -1 after an error line. */
static int msg_IsRead(uint32_t uid, bool* read)
{
    int flag;
    if (msg_MarkUid(uid, -1, &flag) != 0)
        return -1;
    *read = flag != 0;
    return 0;
}

constexpr int MSG_THREAD_STEPS = 500;

/* The first unread uid of the thread of u, depth first: a message, then each answer in slot
 * order with its own answers before the next one. u 0 gives 0, u -1 the first unread message
 * of the area (0 for none). *found -1: nothing unread. 0, or -1 after an error line. Threads
 * written by other programs may loop; the walk gives up after 500 steps. The debug lines
 * keep the name "FindNextMessage": operators' logs and filters know it by that. */
static int msg_FindNextMessage(int64_t u, int64_t* found)
{
    msg_Debug("FindNextMessage", (long)u);
    *found = 0;
    if (u == 0)
        return 0;
    if (u == -1) {
        msg_SyncMap();
        const std::vector<uint8_t>& flags = msg_CurMap->flags;
        for (size_t i = 0; i < flags.size(); i++)
            if (!flags[i]) {
                *found = MsgMsgnToUid(msg_Area, (uint32_t)(i + 1));
                return 0;
            }
        return 0;
    }
    bool read;
    if (msg_IsRead((uint32_t)u, &read) != 0)
        return -1;
    if (!read) {
        *found = u;
        return 0;
    }
    MsgHeader h;
    if (msg_ReadHeader((uint32_t)u, &h) != 0)
        return -1;
    *found = -1;
    if (h.replies[0] == (uint32_t)u)
        return 0;
    if (h.replies[0]) {
        if (msg_IsRead(h.replies[0], &read) != 0)
            return -1;
        if (!read) {
            *found = h.replies[0];
            return 0;
        }
    }

    uint32_t c = (uint32_t)u, child = 0;
    for (int step = 1;; step++) {
        if (step > MSG_THREAD_STEPS) {
            msg_Debug("FindNextMessage loop escape!", MSG_THREAD_STEPS);
            return 0;
        }
        if (step > 1 && msg_ReadHeader(c, &h) != 0)
            return -1;
        if (child) {
            int k = 0;
            while (k < MSG_REPLIES - 1 && h.replies[k] != child)
                k++;
            if (h.replies[k] == child && k < MSG_REPLIES - 1 && h.replies[k + 1]) {
                c = h.replies[k + 1];
                child = 0;
                continue;
            }
        } else {
            if (msg_IsRead(c, &read) != 0)
                return -1;
            if (!read) {
                *found = c;
                return 0;
            }
            if (h.replies[0]) {
                c = h.replies[0];
                continue;
            }
        }
        if (h.replyto == 0)
            return 0;
        child = c;
        c = h.replyto;
    }
}

int MSG_NextMsg(int32_t n, int32_t* found)
{
    *found = 0;
    if (!msg_NeedArea("nextmsg"))
        return -1;
    if (n < -1) {
        ERROR_LINE(n, "Bad message number!");
        return -1;
    }
    int64_t u = n > 0 ? (int64_t)MsgMsgnToUid(msg_Area, (uint32_t)n) : (int64_t)n;
    int64_t uid;
    if (msg_FindNextMessage(u, &uid) != 0)
        return -1;
    *found = uid > 0 ? (int32_t)msg_Number((uint32_t)uid) : (int32_t)uid;
    return 0;
}

/* ==== Printing a body ==== */

static bool msg_BodyAnsi = false;

void MSG_SetBodyAnsi(bool allow)
{
    msg_BodyAnsi = allow;
}

/* A body is written by one caller (or comes from afar) and read by others: only what
 * STR_ScreenText lets through reaches the reader's terminal. */
int MSG_PrintMessageText(const char* text, const char* on, const char* off)
{
    std::string copy = STR_ScreenText(text, msg_BodyAnsi);
    for (char& ch : copy)
        if (ch == '\n')
            ch = ' ';
    size_t start = 0;
    for (size_t cr; (cr = copy.find('\r', start)) != std::string::npos; start = cr + 1) {
        copy[cr] = '\0';
        const char* line = copy.c_str() + start;
        const char* gt = strchr(line, '>');
        bool quote = gt && gt - line <= 9;
        if (quote && COM_Print(on) != 0)
            return -1;
        if (COM_PrintWrapped(line) != 0)
            return -1;
        if (com_Stop)
            return 0;
        if (COM_Print("\n") != 0)
            return -1;
        if (com_Stop)
            return 0;
        if (quote && COM_Print(off) != 0)
            return -1;
        if (strncmp(line, " * Origin:", 10) == 0)
            return 0;
    }
    return 0;
}
