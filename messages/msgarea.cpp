/* The current message area: selecting it by path and map name, its figures, its size limit.
 *
 * At most one area is open; selecting another closes the current one first. A failed
 * selection leaves no area open, and every operation that needs one then fails with an error
 * line instead of working on a stale handle. */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "messages/message.h"
#include "messages/msg_int.h"

static const char* const ERR_SRC = "message";

HAREA msg_Area = nullptr;
char* msg_Text = nullptr;
static std::vector<char> msg_TextBuf;

int msg_TextRoom(size_t n)
{
    size_t want = std::max(n + 1, MSG_TEXT_SIZE);
    if (msg_TextBuf.size() < want) {
        try {
            msg_TextBuf.resize(want);
        } catch (const std::bad_alloc&) {
            return ERROR_LINE((int)std::min<size_t>(want, INT32_MAX), "Out of memory!");
        }
    }
    msg_Text = msg_TextBuf.data();
    return 0;
}

void msg_FreeText()
{
    std::vector<char>().swap(msg_TextBuf);
    msg_Text = nullptr;
}

void msg_Debug(const char* text, long num)
{
    if (!PLT_Debug_B)
        return;
    fprintf(stderr, "Debug: %s (%ld)\n", text, num);
    fflush(stderr);
}

bool msg_NeedArea(const char* op)
{
    if (msg_Area && msg_CurMap)
        return true;
    ERROR_LINE(0, "%s: no message area selected!", op);
    return false;
}

int msg_CloseArea()
{
    PLT_DebugLine("msg_CloseArea");
    if (MsgCloseArea(msg_Area) != 0) {
        ERROR_LINE(0, "MSGAPI ERROR: MsgCloseArea failed.");
        return -1;
    }
    msg_Area = nullptr;
    return 0;
}

/* A map name is written into the map file as "<name>: "; one with a colon or a line end, or
 * one starting with the member mark, would be read back as another name. */
static bool msg_SavableName(const std::string& name)
{
    return name.find_first_of(":\r\n", 0) == std::string::npos &&
           name.find('\0') == std::string::npos && (name.empty() || name[0] != '*');
}

int MSG_GotoArea(const char* path, const std::string& name)
{
    if (!msg_SavableName(name)) {
        ERROR_LINE(0, "Bad message map name '%s'!", name.c_str());
        return -1;
    }
    if (msg_Area && msg_CloseArea() != 0)
        return -1;
    if (!msg_MapLoaded && MSG_LoadMap() != 0)
        return -1;
    msg_CurMap = msg_FindMap(name);

    msg_Area = MsgOpenArea(path, MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    if (!msg_Area) {
        ERROR_LINE(0, "MSGAPI ERROR: MsgOpenArea() failed.");
        fprintf(stderr, "%s\n", MsgErrorText());
        return -1;
    }
    msg_LastNumber = msg_LastUid = 0;
    if (!msg_CurMap && msg_NewMapEntry(name) != 0) {
        msg_CloseArea();
        return -1;
    }
    /* An area that cannot say which message comes first cannot be counted: refused. */
    if (msg_SyncMap() != 0) {
        msg_CloseArea();
        return -1;
    }
    return 0;
}

int MSG_AreaInfo(int figure, int32_t* value)
{
    if (!msg_NeedArea("getmarea"))
        return -1;
    msg_SyncMap();
    switch (figure) {
    case MSG_AREA_TOTAL:
        *value = (int32_t)msg_CurMap->flags.size();
        return 0;
    case MSG_AREA_UNREAD: {
        int32_t unread = 0;
        for (uint8_t f : msg_CurMap->flags)
            unread += f == 0;
        *value = unread;
        return 0;
    }
    case MSG_AREA_HIGHEST:
        *value = (int32_t)msg_Area->high_msg;
        return 0;
    case MSG_AREA_LAST:
        *value = (int32_t)msg_LastNumber;
        return 0;
    case MSG_AREA_LASTUID:
        *value = (int32_t)msg_LastUid;
        return 0;
    }
    ERROR_LINE(figure, "Bad area info nr");
    return -1;
}

int MSG_SetAreaSize(int32_t max)
{
    if (msg_Area)
        SquishSetMaxMsg(msg_Area, (uint32_t)max, 0, 0);
    return 0;
}
