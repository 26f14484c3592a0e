/* Composing, sending and deleting messages, and MSGID serial numbers.
 *
 * One message is under composition at a time, host-wide, and it survives area changes:
 * createmsg empties it, putmsg and putmsgflag fill it in, sendmsg stores it in the current
 * area and empties it again. A send that fails before the message is stored keeps the
 * composition, so the script can try again. Texts are stored as the script gives them; only
 * reading converts character sets.
 *
 * Reply links: a stored answer gets its uid into the first free reply slot of the message it
 * answers, and a deleted message is taken out of that list, so the slots keep naming only
 * messages that exist, in the order they were written. Both are made by the library in the
 * same locked change as the store or the delete (MsgStoreMsg, MsgKillUid): another program's
 * change cannot come between reading the slots and writing them back, and the new message's
 * number and uid come from the store itself, not from a look at the area afterwards.
 *
 * Every send and every delete by uid sets errno (com_Errno): 0 when done, else one of the
 * MSG_ERRNO_ values, so a script can tell its caller what was not saved. */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "messages/message.h"
#include "messages/msg_int.h"
#include "terminal/comm.h"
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

uint32_t msg_LastNumber = 0, msg_LastUid = 0;

/* The value errno gets for a failure the library reported with code `err`. */
static int msg_FailureErrno(int err)
{
    switch (err) {
    case MERR_SHARE: return MSG_ERRNO_IN_USE;
    case MERR_NODS:
    case MERR_TOOBIG: return MSG_ERRNO_NO_ROOM;
    case MERR_NOENT:
    case MERR_EACCES: return MSG_ERRNO_GONE;
    default: return MSG_ERRNO_FAILED;
    }
}

/* A line on the console for what did not stop the operation. */
static void msg_Warning(const char* text)
{
    fprintf(stderr, ">> Warning: %s (%s)\n", text, MsgErrorText());
}

int MSG_Send()
{
    msg_LastNumber = msg_LastUid = 0;
    if (!msg_Body) {
        com_Errno = MSG_ERRNO_NOTHING;
        ERROR_LINE(0, "msgsend(): Message lacks body text!");
        return -1;
    }
    if (!msg_NeedArea("sendmsg")) {
        com_Errno = MSG_ERRNO_NOTHING;
        return -1;
    }
    msg_NewHdr.date_written = msg_Now();

    /* One change stores the message and links it: its number and uid are its own. */
    uint32_t blen = (uint32_t)msg_Body->size() + 1;
    uint32_t clen = msg_Ctrl ? (uint32_t)msg_Ctrl->size() + 1 : 0;
    MsgStored st{};
    if (MsgStoreMsg(msg_Area, &msg_NewHdr, msg_Body->c_str(), blen, clen,
                    msg_Ctrl ? msg_Ctrl->c_str() : nullptr, &st) != 0) {
        com_Errno = msg_FailureErrno(MsgLastError());
        ERROR_LINE(com_Errno, "Error writing message!");
        fprintf(stderr, "%s\n", MsgErrorText());
        return -1;
    }
    com_Errno = 0;
    msg_LastNumber = st.msgn;
    msg_LastUid = st.uid;
    /* Stored: nothing from here on makes the send a failure. */
    if (st.linked == MSG_LINK_GONE)
        msg_Warning("The answered message is gone: the reply is stored without a link");
    else if (st.linked == MSG_LINK_FAILED)
        msg_Warning("The reply is stored, but its link could not be made");
    if (msg_MapOutOfStep())
        msg_SyncMap();
    return MSG_Create();
}

int MSG_DeleteUid(uint32_t uid)
{
    if (!msg_NeedArea("delmsguid")) {
        com_Errno = MSG_ERRNO_NOTHING;
        return -1;
    }
    if (uid != 0 && MsgKillUid(msg_Area, uid) == 0) {
        com_Errno = 0;
        return 0;
    }
    if (uid == 0 || MsgLastError() == MERR_NOENT) {
        com_Errno = MSG_ERRNO_NO_MESSAGE;
        return 1;
    }
    com_Errno = msg_FailureErrno(MsgLastError());
    ERROR_LINE((int)uid, "Error killing message!");
    fprintf(stderr, "%s\n", MsgErrorText());
    return -1;
}

int MSG_Delete(int32_t n)
{
    if (!msg_NeedArea("delmsg"))
        return -1;
    uint32_t uid = n > 0 ? MsgMsgnToUid(msg_Area, (uint32_t)n) : 0;
    if (uid == 0 || MSG_DeleteUid(uid) != 0) {
        if (uid == 0 || MsgLastError() == MERR_NOENT)
            ERROR_LINE(n, "Error killing message!");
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
