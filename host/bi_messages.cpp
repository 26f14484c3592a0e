/* Message built-ins: message areas, reading, writing and the caller's message map (IDs 42
 * to 58).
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
static const StrKeyword bi_MsgParts[] = {"body", "from", "to", "subject", "origaddr",
                                         "destaddr", "date", "replyto", "reply", "control",
                                         "replies", "uid", ""};
static const StrKeyword bi_AreaFigures[] = {"total", "unread", "highest", "last", "lastuid", ""};
/* Flag names of putmsgflag and getmsgflag, in the order of the flag numbers. */
static const StrKeyword bi_MsgFlags[] = {"private", "crash", "read", "sent", "file",
                                         "forward", "orphan", "kill", "local", "hold",
                                         "freq", "rreq", "receipt", "ureq", "scanned",
                                         "uid", ""};

/* The index of argument i in a name list; -1 after the error line naming the function. */
static int bi_NameArg(const BiCall& c, int i, const StrKeyword* list, const char* function)
{
    int index = STR_Keyword(bi_Text(c, i), list);
    if (index < 0)
        ERROR_LINE(0, "Unknown %s() part id: %s", function, bi_Text(c, i));
    return index;
}

/* Argument i's optional integer, or dflt when it was left out. */
static int32_t bi_OptInt(const BiCall& c, int i, int32_t dflt)
{
    return bi_Count(c) > i ? bi_Int(c, i) : dflt;
}

static std::string bi_TextArg(const BiCall& c, int i)
{
    return std::string(bi_Text(c, i), bi_TextLen(c, i));
}

static int bi_GotoMArea(BiCall& c)
{
    const char* path = bi_Text(c, 0);
    if (strlen(path) != bi_TextLen(c, 0)) {
        ERROR_LINE(0, "Bad message area path '%s'!", path);
        bi_ReturnInt(c, -1);
        return BI_CALL_DONE;
    }
    bi_ReturnInt(c, MSG_GotoArea(path, bi_TextArg(c, 1)) == 0 ? 0 : -1);
    return BI_CALL_DONE;
}

static int bi_GetMArea(BiCall& c)
{
    int figure = bi_NameArg(c, 0, bi_AreaFigures, "getmarea");
    if (figure < 0)
        return BI_CALL_FAILED;
    int32_t value = 0;
    MSG_AreaInfo(figure, &value); /* no area: reported, and the figures read 0 */
    bi_ReturnInt(c, value);
    return BI_CALL_DONE;
}

static int bi_GetMsg(BiCall& c)
{
    int part = bi_NameArg(c, 1, bi_MsgParts, "getmsg");
    if (part < 0)
        return BI_CALL_FAILED;
    int slot = bi_Count(c) >= 3 ? bi_Int(c, 2) : 0;
    const char* text;
    size_t len;
    if (MSG_GetPart(bi_Int(c, 0), part, slot, &text, &len) != 0)
        bi_ReturnText(c, "");
    else if (len >= BI_RESULT_SIZE)
        bi_ReturnLongText(c, text, len);
    else
        bi_ReturnBytes(c, text, len);
    return BI_CALL_DONE;
}

static int bi_PrintMsg(BiCall& c)
{
    int rc = MSG_PrintMessageText(bi_Text(c, 0), bi_Text(c, 1), bi_Text(c, 2));
    bi_ReturnInt(c, rc == 0 ? 0 : -1);
    return BI_CALL_DONE;
}

static int bi_NextMsg(BiCall& c)
{
    int32_t found;
    bi_ReturnInt(c, MSG_NextMsg(bi_Int(c, 0), &found) == 0 ? found : 0);
    return BI_CALL_DONE;
}

static int bi_MarkMsg(BiCall& c)
{
    int read;
    MSG_MarkMsg(bi_Int(c, 0), bi_OptInt(c, 1, -1), &read); /* a failure reports 1 */
    bi_ReturnInt(c, read);
    return BI_CALL_DONE;
}

static int bi_SaveMsgMap(BiCall& c)
{
    MSG_SaveMap();
    return BI_CALL_DONE;
}

static int bi_PutMsg(BiCall& c)
{
    int part = bi_NameArg(c, 0, bi_MsgParts, "putmsg");
    if (part < 0)
        return BI_CALL_FAILED;
    /* A pasted novel is no message: the body stays as it was and the script is told. */
    if (part == MSG_PART_BODY && (long long)bi_TextLen(c, 1) > bi_MessageLimit())
        return ERROR_LINE((int)(bi_MessageLimit() / 1024), "The message is too long: %zu bytes, at most %lld!",
                          bi_TextLen(c, 1), bi_MessageLimit());
    return MSG_PutMessage(part, bi_Text(c, 1), bi_TextLen(c, 1)) == 0 ? BI_CALL_DONE
                                                                      : BI_CALL_NOW;
}

static int bi_CreateMsg(BiCall& c)
{
    MSG_Create();
    return BI_CALL_DONE;
}

static int bi_SendMsg(BiCall& c)
{
    return MSG_Send() == 0 ? BI_CALL_DONE : BI_CALL_NOW;
}

static int bi_MsgId(BiCall& c)
{
    int32_t id;
    if (MSG_MsgId(&id) != 0)
        return BI_CALL_NOW;
    bi_ReturnInt(c, id);
    return BI_CALL_DONE;
}

static int bi_MsgMember(BiCall& c)
{
    int member;
    if (MSG_Member(bi_TextArg(c, 0), bi_OptInt(c, 1, -1), &member) != 0)
        return BI_CALL_NOW;
    bi_ReturnInt(c, member);
    return BI_CALL_DONE;
}

static int bi_DelMsg(BiCall& c)
{
    MSG_Delete(bi_Int(c, 0));
    return BI_CALL_DONE;
}

/* A uid above 2^31 comes from a script as a negative number: the uid's bits are taken. */
static int bi_DelMsgUid(BiCall& c)
{
    bi_ReturnInt(c, MSG_DeleteUid((uint32_t)bi_Int(c, 0)) == 0 ? 0 : -1);
    return BI_CALL_DONE;
}

static int bi_PutMsgFlag(BiCall& c)
{
    int flag = bi_NameArg(c, 0, bi_MsgFlags, "putmsgflag");
    if (flag < 0)
        return BI_CALL_FAILED;
    return MSG_PutFlag(flag, bi_Int(c, 1)) == 0 ? BI_CALL_DONE : BI_CALL_NOW;
}

static int bi_GetMsgFlag(BiCall& c)
{
    int flag = bi_NameArg(c, 1, bi_MsgFlags, "getmsgflag");
    if (flag < 0)
        return BI_CALL_FAILED;
    int32_t value;
    if (MSG_GetFlag(bi_Int(c, 0), flag, &value) != 0)
        return BI_CALL_NOW;
    bi_ReturnInt(c, value);
    return BI_CALL_DONE;
}

static int bi_SetMAreaSize(BiCall& c)
{
    MSG_SetAreaSize(bi_Int(c, 0));
    return BI_CALL_DONE;
}

/* ==== Registry rows ==== */

static const BiRow bi_MessagesTable[] = {
    {"gotomarea", 42, 'I', "SS", BI_SAFE_NONE, bi_GotoMArea},
    {"getmarea", 43, 'I', "S", BI_SAFE_NONE, bi_GetMArea},
    {"delmsguid", 44, 'I', "I", BI_SAFE_NONE, bi_DelMsgUid},
    {"getmsg", 45, 'S', "ISi", BI_SAFE_NONE, bi_GetMsg},
    {"printmsg", 46, 'I', "SSS", BI_SAFE_NONE, bi_PrintMsg},
    {"nextmsg", 47, 'I', "I", BI_SAFE_NONE, bi_NextMsg},
    {"markmsg", 48, 'I', "Ii", BI_SAFE_NONE, bi_MarkMsg},
    {"savemsgmap", 49, 'I', "", BI_SAFE_NONE, bi_SaveMsgMap},
    {"putmsg", 50, 'I', "SS", BI_SAFE_NONE, bi_PutMsg},
    {"createmsg", 51, 'I', "", BI_SAFE_NONE, bi_CreateMsg},
    {"sendmsg", 52, 'I', "", BI_SAFE_NONE, bi_SendMsg},
    {"msgid", 53, 'I', "", BI_SAFE_WORKS, bi_MsgId},
    {"msgmember", 54, 'I', "Si", BI_SAFE_NONE, bi_MsgMember},
    {"delmsg", 55, 'I', "I", BI_SAFE_NONE, bi_DelMsg},
    {"putmsgflag", 56, 'I', "SI", BI_SAFE_NONE, bi_PutMsgFlag},
    {"getmsgflag", 57, 'I', "IS", BI_SAFE_NONE, bi_GetMsgFlag},
    {"setmareasize", 58, 'I', "I", BI_SAFE_NONE, bi_SetMAreaSize},
};

const BiRows bi_MessagesRows = bi_Rows(bi_MessagesTable);
