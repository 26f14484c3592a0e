/* The index of user names: finding users/<name> without regard to case in constant time.
 *
 * A caller typing his name in another case must get his own record, and a name that is no
 * record must be known to be none, without a read of the whole users folder for each look.
 * The index, users/..names/index (no user name holds ".."), lists the record names by their
 * upper-case form together with the state of the folder it was made from; a lookup that
 * finds the folder changed since rebuilds it first. Writers that change the folder through
 * USR_ChangeFolder keep it in step, under the folder's lock, so many hosts saving records at
 * once never make it stale. */
#pragma once

#include <functional>
#include <string>

/* The folder of the user records. */
constexpr const char* USR_DIR = "users";

/* The path of user's record: users/<user> when that file is there as it stands, else the
 * record whose name differs from it only in case (the index answers; it is rebuilt first
 * when missing, damaged or made from another state of the folder), else users/<user> as
 * given. The name must be a plain file name (STR_IsFileName). */
std::string USR_RecordPath(const char* user);

/* Runs change(), which writes the record file users/<name> (through PLT_RewriteFileLocked),
 * under the users folder's lock, and keeps the index in step with it when change() gives
 * true. change() may look names up (USR_RecordPath) under that lock. Result: change()'s;
 * false with errno set when the lock cannot be had. */
bool USR_ChangeFolder(const char* name, const std::function<bool()>& change);
