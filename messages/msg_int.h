/* The message module's own state and helpers, shared by its files (message.cpp: start and
 * end; msgarea.cpp: the current area; msgmap.cpp: the caller's message map; msgread.cpp:
 * reading; msgwrite.cpp: composing, sending, deleting). Nothing outside messages/ includes
 * this header. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "platform/errline.h"

/* A debug line with a number, written only with -debug. */
void msg_Debug(const char* text, long num);

/* ==== The current area (msgarea.cpp) ==== */

constexpr size_t MSG_TEXT_SIZE = 65536;
/* The longest body and control information a fetch hands back whole; a longer one is cut
 * there, with an error line saying so. */
constexpr uint32_t MSG_PART_MAX = 16u << 20;

extern HAREA msg_Area;     /* the one open area, or nullptr */
extern char* msg_Text;     /* the shared result buffer, at least MSG_TEXT_SIZE bytes */

/* Makes msg_Text hold at least n bytes and a terminating zero (it keeps its contents). 0, or
 * -1 after an error line (msg_Text is then as it was). */
int msg_TextRoom(size_t n);
void msg_FreeText(); /* shutdown */

/* True when an area is open; otherwise writes the error line for op and gives false. */
bool msg_NeedArea(const char* op);

/* Closes the current area. 0, or -1 after an error line (the area then stays current). */
int msg_CloseArea();

/* ==== The message map (msgmap.cpp) ==== */

/* The read marks of one area, keyed by the map name the script gave. Position i stands for
 * the message whose uid is base + i. */
struct MapEntry {
    std::string name;
    uint32_t base = 0;
    std::vector<uint8_t> flags; /* 1 read, 0 unread; its size is the entry's count */
    bool member = false;
    bool touched = false;       /* from the file, or a mark set or cleared: decides saving */
};

/* Positions a new entry starts with. */
constexpr size_t MSG_NEW_ENTRY_POSITIONS = 500;

extern std::list<MapEntry> msg_Maps; /* newest first */
extern MapEntry* msg_CurMap;         /* the entry of the current area, or nullptr */
extern bool msg_MapLoaded;

/* The entry with exactly this name, or nullptr. */
MapEntry* msg_FindMap(const std::string& name);

/* A new entry at the front of the list, made current. 0, or -1 after an error line. */
int msg_NewMapEntry(const std::string& name);

/* Brings the current entry into step with the current area. 0, or -1 after an error line
 * (the entry stays as it was). */
int msg_SyncMap();

/* True when the area's first uid or count differ from the current entry. */
bool msg_MapOutOfStep();

/* MSG_MarkMsg for the message with this uid; a uid without a message reports read. */
int msg_MarkUid(uint32_t uid, int action, int* read);

/* Releases the whole map (shutdown). */
void msg_FreeMap();

/* Loads the map again for the current user id and finds the current area's entry in it
 * (a new one when the file has none); 0, or -1 after the error line. */
int msg_ReloadMap();

/* ==== Composing (msgwrite.cpp) ==== */

/* Releases the message being composed (shutdown). */
void msg_FreeComposition();

/* Number and uid of the message the last MSG_Send stored, 0 when none. */
extern uint32_t msg_LastNumber, msg_LastUid;
