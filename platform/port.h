/* The port handle's device requests on POSIX descriptors.
 *
 * The caller's line reaches the programs as an inherited descriptor: a serial tty, a
 * pseudo-terminal, a connected socket or a pipe. These calls give every kind the same
 * meaning: a carrier query, the receive-queue count, an output flush, a read that never
 * waits and a write that delivers every byte. The descriptor's own flags are never changed,
 * since child programs inherit it as it is; only a terminal's line settings are, the way a
 * serial driver sets its line (PLT_PortRaw).
 *
 * Return codes follow the old system's numbers where it names one: 0 success,
 * PLT_RC_INVALID_HANDLE when the descriptor is not open, otherwise the errno value. */
#pragma once

#include <cstddef>

constexpr int PLT_RC_INVALID_HANDLE = 6;
constexpr int PLT_RC_MORE_DATA = 234;

/* Carrier: on a tty with modem lines the DCD line; on any other descriptor present until
 * the peer has hung up. */
int PLT_PortCarrier(int fd, bool* carrier);

/* True when the peer has hung up or closed its side (a socket, a pipe, a pseudo-terminal whose
 * other side is gone), told without reading or waiting, so that another thread may ask while
 * the program uses the line. */
bool PLT_PortGone(int fd);

/* Bytes waiting to be read (FIONREAD), at most 65535. */
int PLT_PortQueueCount(int fd, unsigned* count);

/* Waits until everything written has been sent (tcdrain on a tty; nothing to do elsewhere). */
int PLT_PortFlush(int fd);

/* Reads what is there now, up to len bytes; nothing there (or end of input) is 0 bytes. */
int PLT_PortRead(int fd, void* buf, size_t len, size_t* got);

/* Writes all bytes, retrying partial writes and interrupted calls, waiting while a socket or
 * pipe is full. A peer that has gone gives EPIPE (SIGPIPE is ignored, see PLT_InitSignals).
 * The wait never blocks for good: it looks at the line in slices of PLT_PORT_WAIT_SLICE_MS,
 * calls the wait hook (if set) after each slice, and gives up with ETIMEDOUT when the peer
 * has taken no byte for the write time-out, or when the hook asks to. */
int PLT_PortWrite(int fd, const void* buf, size_t len);

constexpr int PLT_PORT_WAIT_SLICE_MS = 250;

/* The longest time a write waits for a peer that takes nothing (default 120 s). */
void PLT_SetPortWriteTimeout(unsigned ms);

/* Called after each slice of a write's wait with the milliseconds waited without progress;
 * non-zero gives up the write (ETIMEDOUT). nullptr: no hook. The hook may write to the port
 * itself (a nested write waits on its own). */
void PLT_SetPortWriteWait(int (*hook)(unsigned waitedMs));

/* When fd is a terminal (a serial tty, the pseudo-terminal of a telnet or SSH daemon), puts
 * the line into raw mode: 8 bits, no echo, no line editing, no signal keys, no flow control,
 * no output processing. The caller's bytes then arrive as typed, and a telnet daemon sees a
 * line that echoes nothing itself and switches its client to character mode. The settings
 * found are restored by PLT_PortRestore and on exit. Anything else is left as it is. */
void PLT_PortRaw(int fd);

/* Gives the terminal of PLT_PortRaw its settings back; nothing to do otherwise. */
void PLT_PortRestore();

/* The window size of a terminal descriptor (TIOCGWINSZ): what a telnet daemon (the
 * window-size option), an SSH daemon (the client's window changes) or a terminal emulator
 * last set on it, read afresh on every call. False for a descriptor that is no terminal or
 * whose size nobody has set (0 rows or columns). */
bool PLT_WindowSize(int fd, int* rows, int* cols);
