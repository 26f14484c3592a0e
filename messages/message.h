/* The message module: the message areas behind the message built-ins (Squish bases reached
 * only through msgapi/msgapi.h), the caller's message map, the message being composed, and
 * the current user id, which names the map's file (msgmap/<id>).
 *
 * Module state lives for the whole process: opened by MSG_Init at start-up, closed by
 * MSG_Exit at shutdown, which also saves the map. Failures are reported where they happen
 * with an error line of source "message"; the caller sees -1. Every operation that needs an
 * area fails that way while none is selected. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

/* Opens the message base for the call. Result 0, or -1 after an error line (start-up then
 * fails). */
int MSG_Init();

/* Closes the current area, saves the caller's map, releases the current user id, the map and
 * the composition, and closes the library. Result 0, or -1 after an error line (shutdown
 * does not examine it). */
int MSG_Exit();

/* ==== The current user id ==== */

/* Stores a copy of id. A missing or empty id leaves the id unchanged (0). Result -1 after an
 * error line when out of memory, -2 after an error line when the id is no plain file name
 * (see STR_IsFileName); the old id is kept in both cases. */
int MSG_SetUid(const char* id);

/* The current user id; empty until the first successful MSG_SetUid. */
const char* MSG_GetUid();

/* ==== Area selection ==== */

/* Area figures of MSG_AreaInfo: last and lastuid are the number and uid the last MSG_Send
 * of the call gave its message (0 after a failed one, before any, and after MSG_GotoArea). */
enum {
    MSG_AREA_TOTAL = 0, MSG_AREA_UNREAD = 1, MSG_AREA_HIGHEST = 2, MSG_AREA_LAST = 3,
    MSG_AREA_LASTUID = 4
};

/* Closes the current area, loads the caller's map on the first call, and opens the Squish
 * area at path (created when missing) with the map entry of name (created when missing).
 * 0, or -1 after an error line: then no area is current. A name that could not be saved as
 * itself (a colon, a line end, a leading "*") is refused. */
int MSG_GotoArea(const char* path, const std::string& name);

/* A figure of the current area: total, unread (by the caller's map) or the highest number.
 * 0 with *value; -1 after an error line for another figure or with no area. */
int MSG_AreaInfo(int figure, int32_t* value);

/* Sets the most messages the current area keeps; nothing without an area. 0. */
int MSG_SetAreaSize(int32_t max);

/* ==== The message map ==== */

/* Reads msgmap/<user id> into the map (a missing file or no user id: an empty map). 0, or -1
 * after an error line. Damaged lines are skipped, each with an error line. */
int MSG_LoadMap();

/* The read mark of message n of the current area: action -1 asks, 1 marks read, anything
 * else marks unread. *read is 1 for a read message (and for n 0). 0, or -1 after an error
 * line (*read stays 1). */
int MSG_MarkMsg(int32_t n, int action, int* read);

/* Membership of the entry called name: -1 asks, 0 leaves, 1 joins. A name not in the map
 * reports 0 and is not created. 0 with *member; -1 after an error line for another action. */
int MSG_Member(const std::string& name, int action, int* member);

/* Writes the map to msgmap/<user id> through msgmap/<user id>.new (the folder is made when
 * missing); entries only visited are left out. Without a user id nothing is written (said
 * once). 0, or -1 after an error line: the old map file is then left as it was. */
int MSG_SaveMap();

/* ==== Reading ==== */

/* Message parts, as getmsg and putmsg name them. */
enum {
    MSG_PART_BODY, MSG_PART_FROM, MSG_PART_TO, MSG_PART_SUBJECT, MSG_PART_ORIGADDR,
    MSG_PART_DESTADDR, MSG_PART_DATE, MSG_PART_REPLYTO, MSG_PART_REPLY, MSG_PART_CONTROL,
    MSG_PART_REPLIES, MSG_PART_UID, MSG_PART_COUNT
};
constexpr int MSG_FLAG_COUNT = 16;

/* The bit of the attribute word that flag number f stands for. */
uint32_t MSG_FlagBit(int flag);

/* A part of message n as text (code page 850), in the module's shared buffer: *text is valid
 * until the next fetch, *len its length. A number 0 or beyond the area gives "<n/N/a>".
 * 0, or -1 after an error line. */
int MSG_GetPart(int32_t n, int part, int index, const char** text, size_t* len);

/* The value of flag f of message n (its bit, 0 when clear). 0, or -1 after an error line. */
int MSG_GetFlag(int32_t n, int flag, int32_t* value);

/* The first unread message of the thread of message n (n itself first), or with n -1 the
 * lowest unread message of the area. 0 with *found a number, 0 (nothing) or -1 (nothing
 * unread in the thread); -1 after an error line. */
int MSG_NextMsg(int32_t n, int32_t* found);

/* Prints a message body to the caller, lines up to the origin line, the quote lines between
 * on and off. Of the body's control bytes only CR, LF and TAB are sent, and colour sequences
 * (ESC [ ... m) while MSG_SetBodyAnsi allows them; the rest is dropped (STR_ScreenText). 0
 * (also when the caller stopped the output), or -1 when the output failed. */
int MSG_PrintMessageText(const char* text, const char* on, const char* off);

/* Whether message bodies may colour the reader's screen (the sysop's setting; off at start). */
void MSG_SetBodyAnsi(bool allow);

/* ==== Composing ==== */

/* Empties the message being composed. 0. */
int MSG_Create();

/* Sets a part of the message being composed (body, from, to, subject, both addresses,
 * replyto by number, control). 0, or -1 after an error line. */
int MSG_PutMessage(int part, const char* text, size_t len);

/* Sets (action 1) or clears (action -1) a flag of the message being composed. 0, or -1 after
 * an error line. */
int MSG_PutFlag(int flag, int action);

/* The host error value (com_Errno) after MSG_Send, MSG_DeleteUid and MSG_SaveMap: 0 when
 * done, else why not. */
enum {
    MSG_ERRNO_IN_USE = -3,     /* another program kept the area locked for the whole lock wait */
    MSG_ERRNO_NO_ROOM = -4,    /* the disk is full, the file-size limit is reached, or the
                                  message is too big for the area */
    MSG_ERRNO_GONE = -5,       /* the area's files are gone or cannot be written */
    MSG_ERRNO_FAILED = -6,     /* the area is damaged, or another failure (see the error line) */
    MSG_ERRNO_NOTHING = -7,    /* nothing to send: no body, or no area selected */
    MSG_ERRNO_NO_MESSAGE = -8, /* no message has that uid (any more) */
};

/* Stores the composed message in the current area, linked to the message it answers in the
 * same change, and empties the composition; the message's number and uid become the last and
 * lastuid figures. 0: stored (a link that cannot be made any more gives a warning line). -1
 * after an error line: nothing was stored and the composition is kept for another try. */
int MSG_Send();

/* Deletes message n (as numbered now), taking it out of the reply slots of the message it
 * answers. 0, or -1 after an error line. */
int MSG_Delete(int32_t n);

/* Deletes the message with this uid, taking it out of the reply slots of the message it
 * answers, in one change. 0 deleted, 1 no message has the uid (any more), -1 after an error
 * line. */
int MSG_DeleteUid(uint32_t uid);

/* A serial number for MSGID lines that grows by 10 a second: tenths of a second since
 * MSG_MsgIdBase(now). 0 with *id. */
int MSG_MsgId(int32_t* id);

/* Where the count of MSG_MsgId starts for the time now: midnight (local standard time)
 * starting 31 December before the latest year divisible by 5, so that the count stays below
 * 2^31 for the five years it covers. */
time_t MSG_MsgIdBase(time_t now);
