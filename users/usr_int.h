/* What the files of the user module share and no other module sees. */
#pragma once

#include <string>

/* The table's password hash ("" none): cleared with the table, read from and written to the
 * record's USR_HASH_VAR line by user.cpp, made and checked by password.cpp. */
extern std::string usr_Hash;

