/* The message module: access to the message base for the message built-ins, and the current
 * user id, which names the caller's message map (msgmap/<id>).
 *
 * Module state lives for the whole process: opened by MSG_Init at start-up, closed by
 * MSG_Exit at shutdown. Failures report with source name message. */
#pragma once

/* Opens the message base for the call. Result 0, or -1 after an error line (start-up then
 * fails). */
int MSG_Init();

/* Closes what MSG_Init opened and releases the current user id. Result 0, or -1 after an
 * error line (shutdown does not examine it). */
int MSG_Exit();

/* ==== The current user id ==== */

/* Stores a copy of id. A missing or empty id leaves the id unchanged (0). Result -1 after an
 * error line when out of memory, -2 after an error line when the id is no plain file name
 * (see STR_IsFileName); the old id is kept in both cases. */
int MSG_SetUid(const char* id);

/* The current user id; empty until the first successful MSG_SetUid. */
const char* MSG_GetUid();
