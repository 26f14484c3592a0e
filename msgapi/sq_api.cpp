/* msgapi: the library's start and end, the last error, and the checks of handles given by
 * callers. Owns the list of open areas, so that MsgCloseApi can close what is left. */
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "msgapi/sq_int.h"

static bool sq_Open_B = false;
static int sq_ErrCode = MERR_NONE;
static std::string sq_ErrText;
static std::vector<MsgArea*> sq_Areas;

/* ==== Errors ==== */

int sq_Fail(const SqArea* sq, int code, const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    sq_ErrCode = code;
    sq_ErrText = sq ? sq->path + ": " + buf : std::string(buf);
    return -1;
}

SqError sq_KeepError()
{
    return {sq_ErrCode, sq_ErrText};
}

int sq_PutError(const SqError& e)
{
    sq_ErrCode = e.code;
    sq_ErrText = e.text;
    return -1;
}

int MsgLastError()
{
    return sq_ErrCode;
}

const char* MsgErrorText()
{
    return sq_ErrText.c_str();
}

/* ==== Library ==== */

bool sq_ApiOpen()
{
    return sq_Open_B;
}

int MsgOpenApi(MsgApiInit* init)
{
    if (init && init->req_version > 2)
        return sq_Fail(nullptr, MERR_BADA, "library version %u is not offered",
                       (unsigned)init->req_version);
    if (init)
        init->haveshare = 1;
    sq_Open_B = true;
    return 0;
}

int MsgCloseApi()
{
    if (!sq_Open_B)
        return sq_Fail(nullptr, MERR_BADH, "the library is not open");
    int rc = 0;
    while (!sq_Areas.empty()) {
        MsgArea* a = sq_Areas.back();
        if (MsgCloseArea(a) != 0) {
            sq_ForgetArea(a); /* keep going: the files are closed by MsgCloseArea anyway */
            rc = -1;
        }
    }
    sq_Open_B = false;
    return rc;
}

void sq_RegisterArea(MsgArea* area)
{
    sq_Areas.push_back(area);
}

void sq_ForgetArea(MsgArea* area)
{
    sq_Areas.erase(std::remove(sq_Areas.begin(), sq_Areas.end(), area), sq_Areas.end());
}

/* ==== Handle checks ==== */

/* Only handles this library handed out and has not closed are accepted: the list of open
 * areas is the proof, so a stale pointer is refused without being dereferenced. */
SqArea* sq_CheckArea(HAREA area)
{
    if (!sq_Open_B) {
        sq_Fail(nullptr, MERR_BADH, "the library is not open");
        return nullptr;
    }
    if (!area || std::find(sq_Areas.begin(), sq_Areas.end(), area) == sq_Areas.end() ||
        area->id != MSGAPI_AREA_ID || !area->sq) {
        sq_Fail(nullptr, MERR_BADH, "not an open area handle");
        return nullptr;
    }
    if (area->sq->batch) {
        sq_Fail(area->sq, MERR_EOPEN, "a batch of new messages holds the area");
        return nullptr;
    }
    return area->sq;
}

SqMsg* sq_CheckMsg(HMSG msg)
{
    if (!sq_Open_B) {
        sq_Fail(nullptr, MERR_BADH, "the library is not open");
        return nullptr;
    }
    for (MsgArea* a : sq_Areas) {
        auto& v = a->sq->msgs;
        if (std::find(v.begin(), v.end(), msg) != v.end() && msg->id == SQ_MSG_ID) {
            if (!a->sq->batch)
                return msg;
            sq_Fail(a->sq, MERR_EOPEN, "a batch of new messages holds the area");
            return nullptr;
        }
    }
    sq_Fail(nullptr, MERR_BADH, "not an open message handle");
    return nullptr;
}
