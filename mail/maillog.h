/* mail/maillog: logs/mail.log, one line per packet and per run, readable by a person, with
 * the date and time in front. Each line also goes to standard output (errors to standard
 * error), for the sysop running the program by hand. */
#pragma once

#include <string>

/* The file lines are added to (its folder is made when missing). */
void MLOG_Open(const std::string& path);
/* Off: lines go to the file only (a benchmark's own output stays its own). */
void MLOG_Echo(bool on);
void MLOG_Line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void MLOG_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
