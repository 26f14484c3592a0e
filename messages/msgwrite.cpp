/* Composing, sending and deleting messages, and MSGID serial numbers.
 *
 * One message is under composition at a time, host-wide, and it survives area changes:
 * createmsg empties it, putmsg and putmsgflag fill it in, sendmsg stores it in the current
 * area and empties it again. A send that fails before the message is stored keeps the
 * composition, so the script can try again. Texts are stored as the script gives them; only
 * reading converts character sets.
 *
 * Reply links: a stored answer gets its uid into the first free reply slot of the message it
 * answers, and a deleted message is taken out of that list first, so the slots keep naming
 * only messages that exist, in the order they were written. */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "messages/message.h"
#include "messages/msg_int.h"
#include "terminal/os.h"
#include "text/mystring.h"

static const char* const ERR_SRC = "message";

/* The kludge that starts the control information of every message given control text. */
static const char MSG_PID_KLUDGE[] = "\x01PID: Tandemoor 1.1";

/* Longest from, to and subject stored (the fields keep their terminating zero). */
constexpr size_t MSG_NAME_MAX = MSG_NAME_LEN - 1;
constexpr size_t MSG_SUBJ_MAX = MSG_SUBJ_LEN - 1;

static MsgHeader msg_NewHdr{};
static std::optional<std::string> msg_Body;
static std::optional<std::string> msg_Ctrl;

/* ==== Composing ==== */

int MSG_Create()
{
    msg_Body.reset();
    msg_Ctrl.reset();
    msg_NewHdr = MsgHeader{};
    return 0;
}

void msg_FreeComposition()
{
    MSG_Create();
}

/* The leading decimal digits of a text as a number (no digits: 0), held at limit. */
static uint32_t msg_LeadingNumber(const char* text, uint32_t limit)
{
    uint64_t n = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        if ((n = n * 10 + (uint64_t)(*text - '0')) > limit)
            n = limit;
    return (uint32_t)n;
}

/* "2:201/100.5", "2 201 100 5", "2:201/100": pieces split at runs of blank, colon, comma,
 * slash and full stop; missing pieces are 0. At most 1023 characters are looked at. */
static NetAddr msg_ParseAddress(const char* text, size_t len)
{
    std::string s(text, std::min<size_t>(len, 1023));
    uint16_t part[4] = {0, 0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        at = s.find_first_not_of(" :,/.", at);
        if (at == std::string::npos)
            break;
        part[i] = (uint16_t)msg_LeadingNumber(s.c_str() + at, 0xFFFF);
        at = s.find_first_of(" :,/.", at);
        if (at == std::string::npos)
            break;
    }
    return NetAddr{part[0], part[1], part[2], part[3]};
}

/* A header field without control bytes, whatever writes it: another caller's reader shows
 * it as it stands (see STR_DropControls). */
static void msg_SetField(char* field, size_t max, const char* text, size_t len)
{
    std::string clean(text, len);
    clean.resize(STR_DropControls(clean.data(), clean.size()));
    len = std::min(clean.size(), max);
    memcpy(field, clean.data(), len);
    field[len] = '\0';
}

int MSG_PutMessage(int part, const char* text, size_t len)
{
    try {
        switch (part) {
        case MSG_PART_BODY: {
            std::string body(text, len);
            for (char& ch : body)
                if (ch == '\n')
                    ch = '\r';
            msg_Body = std::move(body);
            return 0;
        }
        case MSG_PART_FROM: msg_SetField(msg_NewHdr.from, MSG_NAME_MAX, text, len); return 0;
        case MSG_PART_TO: msg_SetField(msg_NewHdr.to, MSG_NAME_MAX, text, len); return 0;
        case MSG_PART_SUBJECT: msg_SetField(msg_NewHdr.subj, MSG_SUBJ_MAX, text, len); return 0;
        case MSG_PART_ORIGADDR: msg_NewHdr.orig = msg_ParseAddress(text, len); return 0;
        case MSG_PART_DESTADDR: msg_NewHdr.dest = msg_ParseAddress(text, len); return 0;
        case MSG_PART_REPLYTO: {
            if (!msg_NeedArea("putmsg"))
                return -1;
            uint32_t n = msg_LeadingNumber(text, UINT32_MAX);
            uint32_t uid = n ? MsgMsgnToUid(msg_Area, n) : 0;
            if (uid)
                msg_NewHdr.replyto = uid;
            return 0;
        }
        case MSG_PART_CONTROL:
            msg_Ctrl = std::string(MSG_PID_KLUDGE) + std::string(text, len);
            return 0;
        }
    } catch (const std::bad_alloc&) {
        ERROR_LINE((int)(len + sizeof MSG_PID_KLUDGE), "Out of memory!");
        return -1;
    }
    ERROR_LINE(part, "MSG_PutMessage: MsgPart not supported");
    return -1;
}

int MSG_PutFlag(int flag, int action)
{
    if (flag < 0 || flag >= MSG_FLAG_COUNT) {
        ERROR_LINE(flag, "Unknown message flag");
        return -1;
    }
    uint32_t bit = MSG_FlagBit(flag);
    if (action == 1)
        msg_NewHdr.attr |= bit;
    else if (action == -1)
        msg_NewHdr.attr &= ~bit;
    else {
        ERROR_LINE(action, "Unknown message flag action");
        return -1;
    }
    return 0;
}

/* ==== Reply links ==== */

/* Opens message n for reading and writing and reads its header. The handle, or nullptr
 * after the error line. */
static HMSG msg_OpenHeader(uint32_t n, MsgHeader* h)
{
    HMSG m = MsgOpenMsg(msg_Area, MOPEN_RW, n);
    if (!m || MsgReadMsg(m, h, 0, 0, nullptr, 0, nullptr) == -1) {
        if (m)
            MsgCloseMsg(m);
        ERROR_LINE((int)n, "Error opening message!");
        fprintf(stderr, "%s\n", MsgErrorText());
        return nullptr;
    }
    return m;
}

/* Writes the header back and closes the message. 0, or -1 after an error line. */
static int msg_WriteHeader(HMSG m, const MsgHeader& h, uint32_t n)
{
    if (MsgWriteMsg(m, 0, &h, nullptr, 0, 0, 0, nullptr) != 0) {
        MsgCloseMsg(m);
        ERROR_LINE(0, "Error writing message header!");
        return -1;
    }
    if (MsgCloseMsg(m) != 0) {
        ERROR_LINE((int)n, "Error closing message!");
        return -1;
    }
    return 0;
}

/* Puts the uid of message answer into the first free reply slot of message orig; with all
 * nine slots taken no link is made. 0, or -1 after an error line. */
static int msg_LinkReply(uint32_t orig, uint32_t answer)
{
    if (orig == answer) {
        ERROR_LINE((int)orig, "A message cannot be a reply to itself!");
        return -1;
    }
    uint32_t uid = MsgMsgnToUid(msg_Area, answer);
    MsgHeader h;
    HMSG m = msg_OpenHeader(orig, &h);
    if (!m)
        return -1;
    int slot = 0;
    while (slot < MSG_REPLIES && h.replies[slot])
        slot++;
    if (slot == MSG_REPLIES) {
        MsgCloseMsg(m);
        return 0;
    }
    h.replies[slot] = uid;
    return msg_WriteHeader(m, h, orig);
}

/* Takes message n out of the reply slots of the message it answers, keeping the order of
 * the others. 0, or -1 after an error line. */
static int msg_UnlinkReply(uint32_t n)
{
    MsgHeader h;
    HMSG m = msg_OpenHeader(n, &h);
    if (!m)
        return -1;
    MsgCloseMsg(m);
    if (h.replyto == 0)
        return 0;
    uint32_t u = MsgMsgnToUid(msg_Area, n);
    /* The answered message may be gone already: nothing then names n. */
    uint32_t orig = MsgUidToMsgn(msg_Area, h.replyto, UID_EXACT);
    if (orig == 0)
        return 0;
    MsgHeader o;
    if (!(m = msg_OpenHeader(orig, &o)))
        return -1;
    int slot = 0;
    while (slot < MSG_REPLIES && o.replies[slot] != u)
        slot++;
    if (slot == MSG_REPLIES) {
        MsgCloseMsg(m);
        return 0;
    }
    for (; slot < MSG_REPLIES - 1; slot++)
        o.replies[slot] = o.replies[slot + 1];
    o.replies[MSG_REPLIES - 1] = 0;
    return msg_WriteHeader(m, o, n);
}

/* ==== Sending and deleting ==== */

/* The current local time in the DOS layout; the two-second units stay 0. */
static MsgStamp msg_Now()
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    MsgStamp s;
    s.date = (uint16_t)(tm.tm_mday | (tm.tm_mon + 1) << 5 | (tm.tm_year - 80) << 9);
    s.time = (uint16_t)(tm.tm_min << 5 | tm.tm_hour << 11);
    return s;
}

int MSG_Send()
{
    if (!msg_Body) {
        ERROR_LINE(0, "msgsend(): Message lacks body text!");
        return -1;
    }
    if (!msg_NeedArea("sendmsg"))
        return -1;
    msg_NewHdr.date_written = msg_Now();

    HMSG m = MsgOpenMsg(msg_Area, MOPEN_CREATE, 0);
    if (!m) {
        ERROR_LINE(0, "Couldn't create new message!");
        fprintf(stderr, "%s\n", MsgErrorText());
        return -1;
    }
    uint32_t blen = (uint32_t)msg_Body->size() + 1;
    uint32_t clen = msg_Ctrl ? (uint32_t)msg_Ctrl->size() + 1 : 0;
    if (MsgWriteMsg(m, 0, &msg_NewHdr, msg_Body->c_str(), blen, blen, clen,
                    msg_Ctrl ? msg_Ctrl->c_str() : nullptr) != 0) {
        MsgCloseMsg(m);
        ERROR_LINE(0, "Error writing message!");
        fprintf(stderr, "%s\n", MsgErrorText());
        return -1;
    }
    if (MsgCloseMsg(m) != 0) {
        ERROR_LINE(-1, "Error closing message!");
        return -1;
    }

    /* Stored: what follows can fail only after the message is in the area. */
    if (msg_MapOutOfStep() && msg_SyncMap() != 0)
        return -1;
    if (msg_NewHdr.replyto != 0) {
        uint32_t orig = MsgUidToMsgn(msg_Area, msg_NewHdr.replyto, UID_EXACT);
        if (msg_LinkReply(orig, MsgGetHighMsg(msg_Area)) != 0)
            return -1;
    }
    return MSG_Create();
}

int MSG_Delete(int32_t n)
{
    if (!msg_NeedArea("delmsg"))
        return -1;
    if (n <= 0 || (uint32_t)n > MsgGetNumMsg(msg_Area)) {
        ERROR_LINE(n, "Error killing message!");
        return -1;
    }
    msg_UnlinkReply((uint32_t)n);
    if (MsgKillMsg(msg_Area, (uint32_t)n) == -1) {
        ERROR_LINE(n, "Error killing message!");
        fprintf(stderr, "%s\n", MsgErrorText());
        return -1;
    }
    return 0;
}

/* ==== MSGID serial numbers ==== */

time_t MSG_MsgIdBase(time_t now)
{
    struct tm tm;
    localtime_r(&now, &tm);
    int year = tm.tm_year + 1900;
    struct tm start{};
    start.tm_year = year - year % 5 - 1900;
    start.tm_mon = 0;
    start.tm_mday = 0; /* the day before 1 January */
    start.tm_isdst = 0;
    return mktime(&start);
}

int MSG_MsgId(int32_t* id)
{
    time_t now = time(nullptr);
    time_t base = MSG_MsgIdBase(now);
    int ms;
    if (OS_Milliseconds(&ms) != 0)
        return -1;
    *id = (int32_t)((int64_t)(now - base) * 10 + ms / 100);
    return 0;
}
