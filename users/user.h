/* User records: the table of named text values (user variables) a script keeps for the
 * caller and the per-user record files users/<name> it is saved in.
 *
 * The table lives for the whole process. A record file holds one line per
 * variable in table order: the name padded with blanks to 16 columns, one blank, the value,
 * CR LF. On loading, only lines that start with a letter count; others are comments.
 *
 * Beside the variables the table holds the record's password hash (users/password.cpp), saved
 * as a line of its own named USR_HASH_VAR: it is longer than a variable's value may be, and
 * no script sets it as a variable.
 *
 * Two calls of one user (or the sysop and a call) may have the record at once: a save
 * writes only what this call changed since it took the record, onto the record as it is on
 * disk then, so neither undoes the other's changes. */
#pragma once

#include <cstddef>
#include <ctime>

#include "text/mystring.h"

/* Limits a script can see. */
constexpr int USR_NAME_LEN = 16;      /* characters of a variable name */
constexpr int USR_VALUE_LEN = 64;     /* characters of a value */
constexpr int USR_MAX_VARS = 50;      /* variables in the table */
constexpr int USR_MAX_USERNAME = STR_MAX_FILE_NAME; /* characters of a user name */

/* The record line of the password hash; getuservar reads it under this name. */
constexpr const char* USR_HASH_VAR = "passhash";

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
 * it is missing. The variables whose value differs from the one the record had when the
 * table took it (loaded, last saved or made), the new ones, and the hash when it changed,
 * are written onto the record as it is on disk at that moment (read under the folder's
 * lock); the rest of the record stays as it is there. A table that is not this record's
 * (inituser, another user's record) counts as changed throughout, and the whole table is
 * written when the record is missing on disk. Comment lines are not kept. Result 0; -1 after
 * a message when the record cannot be written (the old record is then left intact) or the
 * name is refused. Needs no initialization. */
int USR_Save(const char* user);

/* The value of a variable (name compared ignoring a to z case, not trimmed), or nullptr. The
 * text belongs to the table and is valid until the table next changes. */
const char* USR_GetVar(const char* name);

/* Sets a variable, appending it when new; leading white space of name and value is skipped.
 * Result 0, or -1 after a message: table not initialized, value over 64 characters or with a
 * line feed, table full (a new name), name over 16 characters, with white space inside or
 * not starting with a letter (a new name); checked in that order. */
int USR_SetVar(const char* name, const char* value);

/* ==== New records and the name rule ==== */

/* Characters of a name that the rule for new records allows (a message's from field). */
constexpr int USR_NEW_NAME_MIN = 2;
constexpr int USR_NEW_NAME_MAX = 35;

/* Why name cannot be a new user's name, or nullptr when it can: 2 to 35 characters; letters
 * a to z, digits, blanks, dots, dashes and apostrophes; starting with a letter or digit, one
 * blank between words and none at the end; a letter somewhere; no ".." and no ending in
 * ".new" or ".bak" (the record could not be saved); and not "new", the word a caller types to
 * register. The text is for the caller and is static. */
const char* USR_NameProblem(const char* name);

/* Makes the record users/<user> from the table, only when no record of that name exists in
 * any capitalisation: the check and the creation happen under the lock every save of users/
 * takes, so of two creations of one name at once exactly one succeeds. 0 made (the table is
 * then that record's); 1 the name is taken (nothing written); -1 after a message when the
 * name breaks the rule (USR_NameProblem) or the record cannot be written. */
int USR_Create(const char* user);

/* True when the table is the record of user: loaded from it, saved to it or made as it. */
bool USR_IsRecordOf(const char* user);

/* ==== The password (users/password.cpp) ==== */

/* Puts the hash of the password (Argon2id, a fresh salt from the library, at the library's
 * interactive limits) into the table; the record gets it with the next save. 0, or -1 after
 * an error line when the library cannot start or has no memory for the hash. */
int USR_SetPassword(const char* text, size_t len);

/* 1 when the password is the one of the record of user held by the table, else 0. Checked
 * in the same time whether or not the table is that record or has a hash, so the answer
 * tells nothing of which names exist. A good password whose hash is weaker than today's
 * limits, or that the record keeps only in the form of the sample board's former PBKDF2
 * variables (pwsalt, pwrounds, pwhash), gets a new hash in the table (those variables are
 * emptied); a save keeps it. */
int USR_CheckPassword(const char* user, const char* text, size_t len);

/* The hash the table holds ("" none). */
const char* USR_PasswordHash();

/* ==== Failed log-ons (users/brake.cpp) ==== */

/* A table of failed log-ons by caller address and by name, in the file USR_BRAKE_FILE of the
 * data folder, which every call of every node shares (each change reads and rewrites it
 * under the folder's lock). After USR_BRAKE_FREE failures each try for that address or name
 * waits: USR_BRAKE_FIRST seconds, doubled with each failure, at most USR_BRAKE_MAX. An entry
 * USR_BRAKE_FORGET seconds past its wait is forgotten; a good log-on forgets its name's
 * entry. Names count without regard to a to z case; an empty address (the console) is not
 * counted. */
constexpr const char* USR_BRAKE_FILE = "failed-logons";
constexpr int USR_BRAKE_FREE = 3;
constexpr int USR_BRAKE_FIRST = 5;
constexpr int USR_BRAKE_MAX = 300;
constexpr int USR_BRAKE_FORGET = 3600;

/* Seconds from now until a try for name from address may be made (0: at once). */
int USR_BrakeWait(const char* address, const char* name, time_t now);

/* Counts a try for name from address before its password is checked, so that calls that
 * try at the same moment each wait their turn: *due is when this try may be checked (now or
 * later), and the next try waits from then. 0, or -1 after a message when the table cannot
 * be written (*due is then now: a broken disk does not lock every caller out). */
int USR_BrakeTry(const char* address, const char* name, time_t now, time_t* due);

/* The try counted by USR_BrakeTry (due as it gave) was good: the name's entry goes and the
 * address gets its try back. 0, or -1 after a message. */
int USR_BrakeGood(const char* address, const char* name, time_t due);

/* Forgets the entries of an address or name (key as the table shows it; "" every entry).
 * The number forgotten, or -1 after a message when the table cannot be written. */
int USR_BrakeClear(const char* key);
