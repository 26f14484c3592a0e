/* The message module (see message.h): start and end of the message base library, the
 * current user id. The areas, the map, reading and writing live in msgarea.cpp, msgmap.cpp,
 * msgread.cpp and msgwrite.cpp. */
#include "messages/message.h"

#include <cstring>
#include <new>
#include <string>

#include "messages/msg_int.h"
#include "platform/errline.h"
#include "text/mystring.h"

static const char* const ERR_SRC = "message";

static std::string msg_Uid;
static bool msg_ApiOpen_B = false;

/* ==== Start and end ==== */

int MSG_Init()
{
    MsgApiInit init{1, 0, 0};
    if (MsgOpenApi(&init) == -1)
        return ERROR_LINE(0, "MSGAPI ERROR: MsgOpenApi() failed.");
    msg_ApiOpen_B = true;
    if (msg_TextRoom(0) != 0)
        return ERROR_LINE(0, "ERROR: Out of memory!");
    return 0;
}

int MSG_Exit()
{
    PLT_DebugLine("MSG_Exit");
    /* The map does not depend on the area: it is saved even when closing the area failed,
     * or the caller's marks of this call would be lost. */
    int closed = msg_Area ? msg_CloseArea() : 0;
    if (!msg_Maps.empty() && MSG_SaveMap() != 0)
        return -1;
    if (closed != 0)
        return -1;
    std::string().swap(msg_Uid);
    msg_FreeMap();
    msg_FreeComposition();
    msg_FreeText();
    if (!msg_ApiOpen_B)
        return 0;
    msg_ApiOpen_B = false;
    if (MsgCloseApi() == -1)
        return ERROR_LINE(0, "MSGAPI ERROR: MsgCloseApi() failed.");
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
    if (msg_Uid == id)
        return 0;
    /* A map already loaded belongs to the id it was loaded for. Saving it later under the
     * new id would overwrite that caller's own map with what was read before log-on, so the
     * old caller's map is saved and the new caller's map is loaded for the current area. */
    bool reload = msg_MapLoaded;
    if (reload && !msg_Uid.empty())
        MSG_SaveMap();
    try {
        std::string copy(id);
        msg_Uid.swap(copy);
    } catch (const std::bad_alloc&) {
        return ERROR_LINE((int)strlen(id) + 1, "Out of memory!");
    }
    return reload ? msg_ReloadMap() : 0;
}

const char* MSG_GetUid()
{
    return msg_Uid.c_str();
}
