/* The crash tests' stand-in for a crash, put in the message library's file calls (sq_io.h).
 * Every write and every flush is an event. With a countdown set, the process ends (exit 77)
 * just before the event the countdown names, as if the program or the machine had stopped
 * there. A stopped machine also loses some of the writes that were not yet flushed, in any
 * mix: the writes since each file's last flush are kept, and the ones whose bits are set in
 * crash_Lose are taken back before the end (exit 78: fewer writes were pending). With
 * crash_Cut set, the first write longer than that is made only that far before the process
 * ends (exit 77), as a SIGKILL cuts a write short at a page boundary. */
#pragma once

#include <cstddef>
#include <cstdint>

extern int crash_Countdown;  /* events left before the end; -1: never */
extern uint32_t crash_Lose;  /* bit i: the i-th unflushed write is lost at the end */
extern size_t crash_Cut;     /* 0, or the length a longer write is cut to */
extern unsigned crash_Events; /* writes and flushes so far */

/* Puts the stand-in in place of the system's calls, and back. */
void crash_Install();
void crash_Uninstall();
