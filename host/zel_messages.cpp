/* Message built-ins: message areas, reading, writing and the caller's message map (IDs 42,
 * 43 and 45 to 58).
 *
 * Thin wrappers around messages/: each looks up its part, figure or flag name, runs the
 * operation and ends the call the way its row of the message functions says (a failed fetch
 * hands back the empty text, a failed nextmsg 0, a failed markmsg 1; a failed putmsg,
 * putmsgflag, sendmsg, msgmember, getmsgflag or msgid ends at once). In safe mode the
 * dispatcher answers every one of them but msgid itself. */
#include <cstring>
#include <string>

#include "host/zelmain.h"
#include "messages/message.h"
#include "platform/errline.h"
#include "text/mystring.h"

/* Part names of getmsg and putmsg, in the order of the message parts. */
static const StrKeyword zel_MsgParts[] = {"body", "from", "to", "subject", "origaddr",
                                          "destaddr", "date", "replyto", "reply", "control",
                                          "replies", "uid", ""};
static const StrKeyword zel_AreaFigures[] = {"total", "unread", "highest", ""};
/* Flag names of putmsgflag and getmsgflag, in the order of the flag numbers. */
static const StrKeyword zel_MsgFlags[] = {"private", "crash", "read", "sent", "file",
                                          "forward", "orphan", "kill", "local", "hold",
                                          "freq", "rreq", "receipt", "ureq", "scanned",
                                          "uid", ""};

/* The index of argument i in a name list; -1 after the error line naming the function. */
static int zel_NameArg(const ZelCall& c, int i, const StrKeyword* list, const char* function)
{
    int index = STR_Keyword(zel_Text(c, i), list);
    if (index < 0)
        ERROR_LINE(0, "Unknown %s() part id: %s", function, zel_Text(c, i));
    return index;
}

/* Argument i's optional integer, or dflt when it was left out. */
static int32_t zel_OptInt(const ZelCall& c, int i, int32_t dflt)
{
    return zel_Count(c) > i ? zel_Int(c, i) : dflt;
}

static std::string zel_TextArg(const ZelCall& c, int i)
{
    return std::string(zel_Text(c, i), zel_TextLen(c, i));
}

static int zel_GotoMArea(ZelCall& c)
{
    const char* path = zel_Text(c, 0);
    if (strlen(path) != zel_TextLen(c, 0)) {
        ERROR_LINE(0, "Bad message area path '%s'!", path);
        zel_ReturnInt(c, -1);
        return ZEL_CALL_DONE;
    }
    zel_ReturnInt(c, MSG_GotoArea(path, zel_TextArg(c, 1)) == 0 ? 0 : -1);
    return ZEL_CALL_DONE;
}

static int zel_GetMArea(ZelCall& c)
{
    int figure = zel_NameArg(c, 0, zel_AreaFigures, "getmarea");
    if (figure < 0)
        return ZEL_CALL_FAILED;
    int32_t value = 0;
    MSG_AreaInfo(figure, &value); /* no area: reported, and the figures read 0 */
    zel_ReturnInt(c, value);
    return ZEL_CALL_DONE;
}

static int zel_GetMsg(ZelCall& c)
{
    int part = zel_NameArg(c, 1, zel_MsgParts, "getmsg");
    if (part < 0)
        return ZEL_CALL_FAILED;
    int slot = zel_Count(c) >= 3 ? zel_Int(c, 2) : 0;
    const char* text;
    size_t len;
    if (MSG_GetPart(zel_Int(c, 0), part, slot, &text, &len) != 0)
        zel_ReturnText(c, "");
    else if (len >= ZEL_RESULT_SIZE)
        zel_ReturnLongText(c, text, len);
    else
        zel_ReturnBytes(c, text, len);
    return ZEL_CALL_DONE;
}

static int zel_PrintMsg(ZelCall& c)
{
    int rc = MSG_PrintMessageText(zel_Text(c, 0), zel_Text(c, 1), zel_Text(c, 2));
    zel_ReturnInt(c, rc == 0 ? 0 : -1);
    return ZEL_CALL_DONE;
}

static int zel_NextMsg(ZelCall& c)
{
    int32_t found;
    zel_ReturnInt(c, MSG_NextMsg(zel_Int(c, 0), &found) == 0 ? found : 0);
    return ZEL_CALL_DONE;
}

static int zel_MarkMsg(ZelCall& c)
{
    int read;
    MSG_MarkMsg(zel_Int(c, 0), zel_OptInt(c, 1, -1), &read); /* a failure reports 1 */
    zel_ReturnInt(c, read);
    return ZEL_CALL_DONE;
}

static int zel_SaveMsgMap(ZelCall& c)
{
    MSG_SaveMap();
    return ZEL_CALL_DONE;
}

static int zel_PutMsg(ZelCall& c)
{
    int part = zel_NameArg(c, 0, zel_MsgParts, "putmsg");
    if (part < 0)
        return ZEL_CALL_FAILED;
    return MSG_PutMessage(part, zel_Text(c, 1), zel_TextLen(c, 1)) == 0 ? ZEL_CALL_DONE
                                                                        : ZEL_CALL_NOW;
}

static int zel_CreateMsg(ZelCall& c)
{
    MSG_Create();
    return ZEL_CALL_DONE;
}

static int zel_SendMsg(ZelCall& c)
{
    return MSG_Send() == 0 ? ZEL_CALL_DONE : ZEL_CALL_NOW;
}

static int zel_MsgId(ZelCall& c)
{
    int32_t id;
    if (MSG_MsgId(&id) != 0)
        return ZEL_CALL_NOW;
    zel_ReturnInt(c, id);
    return ZEL_CALL_DONE;
}

static int zel_MsgMember(ZelCall& c)
{
    int member;
    if (MSG_Member(zel_TextArg(c, 0), zel_OptInt(c, 1, -1), &member) != 0)
        return ZEL_CALL_NOW;
    zel_ReturnInt(c, member);
    return ZEL_CALL_DONE;
}

static int zel_DelMsg(ZelCall& c)
{
    MSG_Delete(zel_Int(c, 0));
    return ZEL_CALL_DONE;
}

static int zel_PutMsgFlag(ZelCall& c)
{
    int flag = zel_NameArg(c, 0, zel_MsgFlags, "putmsgflag");
    if (flag < 0)
        return ZEL_CALL_FAILED;
    return MSG_PutFlag(flag, zel_Int(c, 1)) == 0 ? ZEL_CALL_DONE : ZEL_CALL_NOW;
}

static int zel_GetMsgFlag(ZelCall& c)
{
    int flag = zel_NameArg(c, 1, zel_MsgFlags, "getmsgflag");
    if (flag < 0)
        return ZEL_CALL_FAILED;
    int32_t value;
    if (MSG_GetFlag(zel_Int(c, 0), flag, &value) != 0)
        return ZEL_CALL_NOW;
    zel_ReturnInt(c, value);
    return ZEL_CALL_DONE;
}

static int zel_SetMAreaSize(ZelCall& c)
{
    MSG_SetAreaSize(zel_Int(c, 0));
    return ZEL_CALL_DONE;
}

/* ==== Registry rows ==== */

static const ZelRow zel_MessagesTable[] = {
    {"gotomarea", 42, 'I', "SS", ZEL_SAFE_NONE, zel_GotoMArea},
    {"getmarea", 43, 'I', "S", ZEL_SAFE_NONE, zel_GetMArea},
    {"getmsg", 45, 'S', "ISi", ZEL_SAFE_NONE, zel_GetMsg},
    {"printmsg", 46, 'I', "SSS", ZEL_SAFE_NONE, zel_PrintMsg},
    {"nextmsg", 47, 'I', "I", ZEL_SAFE_NONE, zel_NextMsg},
    {"markmsg", 48, 'I', "Ii", ZEL_SAFE_NONE, zel_MarkMsg},
    {"savemsgmap", 49, 'I', "", ZEL_SAFE_NONE, zel_SaveMsgMap},
    {"putmsg", 50, 'I', "SS", ZEL_SAFE_NONE, zel_PutMsg},
    {"createmsg", 51, 'I', "", ZEL_SAFE_NONE, zel_CreateMsg},
    {"sendmsg", 52, 'I', "", ZEL_SAFE_NONE, zel_SendMsg},
    {"msgid", 53, 'I', "", ZEL_SAFE_WORKS, zel_MsgId},
    {"msgmember", 54, 'I', "Si", ZEL_SAFE_NONE, zel_MsgMember},
    {"delmsg", 55, 'I', "I", ZEL_SAFE_NONE, zel_DelMsg},
    {"putmsgflag", 56, 'I', "SI", ZEL_SAFE_NONE, zel_PutMsgFlag},
    {"getmsgflag", 57, 'I', "IS", ZEL_SAFE_NONE, zel_GetMsgFlag},
    {"setmareasize", 58, 'I', "I", ZEL_SAFE_NONE, zel_SetMAreaSize},
};

const ZelRows zel_MessagesRows = zel_Rows(zel_MessagesTable);
