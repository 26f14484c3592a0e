/* Message built-ins: message areas, reading, writing and the caller's message map.
 *
 * Registered already; their work comes with the message module (messages/). Until then each
 * handler below does nothing and hands back nothing. */
#include "host/zelmain.h"

static int zel_GotoMArea(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_GetMArea(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_GetMsg(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_PrintMsg(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_NextMsg(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_MarkMsg(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_SaveMsgMap(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_PutMsg(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_CreateMsg(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_SendMsg(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_MsgId(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_MsgMember(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_DelMsg(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_PutMsgFlag(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_GetMsgFlag(ZelCall& c)
{
    return ZEL_CALL_DONE;
}

static int zel_SetMAreaSize(ZelCall& c)
{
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
