/* Serial driver: the one place where either program touches the caller's line.
 *
 * A thin module over the inherited port handle (see platform/port.h). It never opens,
 * configures or closes the port. Every operation but SER_QSize returns 0 or -1 and has
 * reported its failure itself with an error line of source "serial".
 *
 * Input is read in blocks of up to 4 KiB and handed out a byte at a time; output is collected
 * and sent in one write at each flush point: SER_Send, a read that finds the receive buffer
 * empty (where the program may next wait), a full buffer, SER_Flush/SER_Exit and the
 * program's exit. The console (standard output) is flushed at the same points. The carrier
 * is taken from what the reads and writes see and from one query at most every 20 ms.
 *
 * The host and the editor build the same module and differ in two points, chosen by the
 * program at start-up:
 *  - the host gives SER_SetCarrierFlag its carrier flag, which SER_Init and SER_Online keep
 *    up to date; the editor gives none;
 *  - the editor calls SER_SetDropExit, so that SER_ReadC checks the carrier before every
 *    read and ends the program with exit code 1 when it is gone. */
#pragma once

#include <cstddef>

void SER_SetCarrierFlag(bool* flag);
void SER_SetDropExit(bool on);
/* With the drop exit on, called once before the program ends on a lost carrier (the editor
 * keeps the text typed so far); nullptr: none. */
void SER_SetDropHook(void (*beforeExit)());

/* Stores the handle and checks the carrier. Fails after "?No carrier on COM handle %d.\n"
 * when it is down; an invalid handle ends the program with exit code 1. */
int SER_Init(int handle);

/* SER_Init for the line given back by a child program: the same, but a caller gone
 * meanwhile is no start-up failure to tell of (the call ends as a hang-up). */
int SER_Resume(int handle);

/* Carrier flag: 1 when the caller is on the line. A caller found gone by a read or write
 * is gone at once; otherwise the line is asked again once 20 ms have passed since the last
 * query (or at once after a read found nothing), and output still collected is sent first. */
int SER_Online(char* carrier);

/* At most one byte, without waiting: out is the byte 0..255, or -1 when nothing came. */
int SER_ReadC(int* out);

int SER_Read(void* buf, int size, int* count);

/* Collects bytes for the caller; they go out at the next flush point. */
int SER_Write(const void* buf, int len);

/* The flush point: the console, then everything collected, in one write. Called before
 * anything that lets time pass without reading the line: a pause, a child program that
 * inherits the port. */
int SER_Send();

/* Throws away every byte the caller has sent and not yet been read: the receive buffer, the
 * line's queue, and what still arrives until the line has been quiet for quietMs (at most
 * maxMs in all). For keys typed to a program that has ended. 0, or -1 after a read failed. */
int SER_DropInput(int quietMs, int maxMs);

/* True when bytes are in the receive buffer (a key can be taken without reading the line). */
bool SER_HasInput();

/* Bytes waiting in the receive buffer and queue, or -1 on failure. */
int SER_QSize();

/* For the stop check between lines of output: a key is in the receive buffer, or in the
 * queue. The queue is asked when the line was used since the last time, or 20 ms later. */
bool SER_KeyWaiting();

int SER_Flush();
int SER_Exit();

/* The stored handle (0 before SER_Init). */
int SER_Handle();
