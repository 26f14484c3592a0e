/* Clock, sleep and signals. */
#pragma once

#include <cstddef>
#include <cstdint>

/* Milliseconds of a monotonic clock, as a 32-bit count that wraps. */
uint32_t PLT_Milliseconds();

/* Sleeps the given milliseconds (restarted after signals). */
void PLT_Sleep(unsigned ms);

/* Ignores SIGPIPE, so that writing to a caller who has gone fails instead of killing the
 * program, and SIGXFSZ, so that a write past the file-size limit (ulimit -f) fails with EFBIG
 * as one on a full disk fails with ENOSPC; turns SIGHUP into a mark that PLT_HangupSeen
 * reports. */
void PLT_InitSignals();
bool PLT_HangupSeen();

/* A whole-number setting from the environment variable name: its value when it is a decimal
 * number from lo to hi, else dflt. The host's limits are set this way; the launcher puts a
 * data folder's tandemoor.conf into the environment (operator.md lists them). */
long long PLT_Setting(const char* name, long long dflt, long long lo, long long hi);

/* Writes all len bytes to fd, retrying partial writes and interrupted calls. false with errno
 * when a write failed (nothing tells how much of the data went out). */
bool PLT_WriteAll(int fd, const void* data, size_t len);
