/* Waiting for the caller's line without spinning.
 *
 * The port reads never wait (see port.h); a key wait that found nothing parks here instead
 * of looping at full speed. It returns as soon as the descriptor has input or has hung up. */
#pragma once

/* Waits at most ms milliseconds for input (or a hang-up) on fd. True when there is
 * something to look at. */
bool PLT_PortWaitInput(int fd, int ms);
