/* User records: the table of named text values (user variables) a script keeps for the
 * caller and the per-user record files users/<name> it is saved in.
 *
 * The table lives for the whole process. A record file holds one line per
 * variable in table order: the name padded with blanks to 16 columns, one blank, the value,
 * CR LF. On loading, only lines that start with a letter count; others are comments.
 *
 * Two calls of one user (or the sysop and a call) may have the record at once: a save
 * writes only what this call changed since it loaded the record, onto the record as it is
 * on disk then, so neither undoes the other's changes. */
#pragma once

#include "text/mystring.h"

/* Limits a script can see. */
constexpr int USR_NAME_LEN = 16;      /* characters of a variable name */
constexpr int USR_VALUE_LEN = 64;     /* characters of a value */
constexpr int USR_MAX_VARS = 50;      /* variables in the table */
constexpr int USR_MAX_USERNAME = STR_MAX_FILE_NAME; /* characters of a user name */

struct UserVar {
    char name[USR_NAME_LEN + 1];
    char value[USR_VALUE_LEN + 1];
};

/* Empties the table and marks it initialized (USR_SetVar works from then on). Result 0. */
int USR_InitVars();

/* Replaces the table with the variables of users/<user>. Result 0; -1 when the file cannot
 * be opened (silently; the table is left as it was) or the name is refused (error line). A
 * line the table refuses is reported and skipped; loading goes on. */
int USR_Load(const char* user);

/* Saves the table to users/<user> through users/<user>.new, creating the folder users when
 * it is missing. The variables whose value differs from the one the record was loaded with
 * (or last saved with), and the new ones, are written onto the record as it is on disk at
 * that moment (read under the folder's lock); the rest of the record stays as it is there.
 * A table not loaded from this record (inituser, another user's record) counts as changed
 * throughout, and so does every variable when the record is missing on disk. Comment lines
 * are not kept. Result 0; -1 after a message when the record cannot be written (the old
 * record is then left intact) or the name is refused. Needs no initialization. */
int USR_Save(const char* user);

/* The value of a variable (name compared ignoring a to z case, not trimmed), or nullptr. The
 * text belongs to the table and is valid until the table next changes. */
const char* USR_GetVar(const char* name);

/* Sets a variable, appending it when new; leading white space of name and value is skipped.
 * Result 0, or -1 after a message: table not initialized, value over 64 characters or with a
 * line feed, table full (a new name), name over 16 characters, with white space inside or
 * not starting with a letter (a new name); checked in that order. */
int USR_SetVar(const char* name, const char* value);
