/* Serial driver: the one place where either program touches the caller's line.
 *
 * A thin module over the inherited port handle (see platform/port.h). It never opens,
 * configures or closes the port. Every operation but SER_QSize returns 0 or -1 and has
 * reported its failure itself with an error line of source "serial".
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

/* Stores the handle and checks the carrier. Fails after "?No carrier on COM handle %d.\n"
 * when it is down; an invalid handle ends the program with exit code 1. */
int SER_Init(int handle);

/* Carrier flag: 1 when the caller is on the line. */
int SER_Online(char* carrier);

/* At most one byte, without waiting: out is the byte 0..255, or -1 when nothing came. */
int SER_ReadC(int* out);

int SER_Read(void* buf, int size, int* count);
int SER_Write(const void* buf, int len);

/* Bytes waiting in the receive queue, or -1 on failure. */
int SER_QSize();

int SER_Flush();
int SER_Exit();

/* The stored handle (0 before SER_Init). */
int SER_Handle();
