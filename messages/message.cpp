/* The message module (see message.h): start and end of the message base, the current user
 * id. */
#include "messages/message.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/errline.h"
#include "text/mystring.h"

static const char* const ERR_SRC = "message";

static std::string msg_Uid;

/* ==== Start and end ==== */

int MSG_Init()
{
    return 0;
}

int MSG_Exit()
{
    std::string().swap(msg_Uid);
    return 0;
}

/* ==== The current user id ==== */

int MSG_SetUid(const char* id)
{
    if (!id || !*id)
        return 0;
    /* The id names a file in msgmap/; it must not reach outside it. */
    if (!STR_IsFileName(id)) {
        ERROR_LINE(0, "Bad user id '%s'!", id);
        return -2;
    }
    try {
        std::string copy(id);
        msg_Uid.swap(copy);
    } catch (const std::bad_alloc&) {
        return ERROR_LINE((int)strlen(id) + 1, "Out of memory!");
    }
    return 0;
}

const char* MSG_GetUid()
{
    return msg_Uid.c_str();
}
