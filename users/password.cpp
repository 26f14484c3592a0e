/* Passwords (see user.h): the record's password hash, made and checked with libsodium.
 *
 * A record keeps an Argon2id hash string (crypto_pwhash_str: the parameters and a salt from
 * the library travel inside it), never the password. A check always costs one Argon2id
 * verification, against the record's hash or, when there is none to check (no such record,
 * a record without a password), against a fixed hash of the same strength: the time of the
 * answer tells nothing of which names exist. The comparison inside the library takes the
 * same time wherever the hashes differ.
 *
 * The sample board kept PBKDF2-HMAC-SHA256 keys in three variables (pwsalt in hex, pwrounds,
 * pwhash in hex). Such a record is checked that way once; a good password then gets an
 * Argon2id hash and the three variables are emptied. */
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errline.h"
#include "users/user.h"
#include "users/usr_int.h"

static const char* const ERR_SRC = "user";

/* The strength of new hashes; a stored hash below it is renewed at the next good log-on. */
static const unsigned long long usr_OpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
static const size_t usr_MemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

/* An Argon2id hash at the strength above, of 32 random bytes that were thrown away: what a
 * check verifies when the table holds nothing to check. */
static const char usr_DummyHash[] =
    "$argon2id$v=19$m=65536,t=2,p=1$PVJmHIQgZsZWa5KaEJ+/jw$ut+nOIZwOY0kt8MuhIaa/YEPpE894ZOJ4pTvgtIl7XM";

/* The former board's variables and the most rounds a record may ask of a check. */
static const char* const usr_OldSalt = "pwsalt";
static const char* const usr_OldRounds = "pwrounds";
static const char* const usr_OldKey = "pwhash";
constexpr long usr_OldMaxRounds = 10000000;

static bool usr_SodiumReady()
{
    static int state = sodium_init() < 0 ? -1 : 1;
    if (state < 0)
        ERROR_LINE(0, "The password library cannot start!");
    return state > 0;
}

const char* USR_PasswordHash()
{
    return usr_Hash.c_str();
}

int USR_SetPassword(const char* text, size_t len)
{
    if (!usr_SodiumReady())
        return -1;
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, text, len, usr_OpsLimit, usr_MemLimit) != 0)
        return ERROR_LINE((int)(usr_MemLimit >> 20), "Out of memory for the password hash!");
    usr_Hash = hash;
    return 0;
}

/* ==== The former PBKDF2 form ==== */

/* n bytes from 2n hex digits; false when the text is not exactly that. */
static bool usr_FromHex(const char* hex, unsigned char* out, size_t n)
{
    size_t got = 0;
    return strlen(hex) == 2 * n && sodium_hex2bin(out, n, hex, 2 * n, nullptr, &got, nullptr) == 0 &&
           got == n;
}

/* The first 32-byte block of PBKDF2-HMAC-SHA256 (all the former board stored). */
static void usr_Pbkdf2(const char* pw, size_t len, const unsigned char* salt, size_t saltLen,
                       long rounds, unsigned char out[32])
{
    crypto_auth_hmacsha256_state keyed, st;
    crypto_auth_hmacsha256_init(&keyed, (const unsigned char*)pw, len);
    static const unsigned char block1[4] = {0, 0, 0, 1};
    unsigned char u[32];
    st = keyed;
    crypto_auth_hmacsha256_update(&st, salt, saltLen);
    crypto_auth_hmacsha256_update(&st, block1, 4);
    crypto_auth_hmacsha256_final(&st, u);
    memcpy(out, u, 32);
    for (long r = 1; r < rounds; r++) {
        st = keyed;
        crypto_auth_hmacsha256_update(&st, u, 32);
        crypto_auth_hmacsha256_final(&st, u);
        for (int k = 0; k < 32; k++)
            out[k] ^= u[k];
    }
    sodium_memzero(&keyed, sizeof keyed);
    sodium_memzero(&st, sizeof st);
}

/* -1 when the table holds no former key, else 1 or 0 for the password. */
static int usr_CheckOld(const char* text, size_t len)
{
    const char* saltHex = USR_GetVar(usr_OldSalt);
    const char* keyHex = USR_GetVar(usr_OldKey);
    const char* roundsText = USR_GetVar(usr_OldRounds);
    if (!saltHex || !keyHex || !*keyHex)
        return -1;
    unsigned char salt[64], key[32], mine[32];
    size_t saltLen = strlen(saltHex) / 2;
    char* end = nullptr;
    long rounds = roundsText ? strtol(roundsText, &end, 10) : 0;
    if (saltLen == 0 || saltLen > sizeof salt || !usr_FromHex(saltHex, salt, saltLen) ||
        !usr_FromHex(keyHex, key, sizeof key) || !end || *end || rounds < 1 ||
        rounds > usr_OldMaxRounds)
        return 0;
    usr_Pbkdf2(text, len, salt, saltLen, rounds, mine);
    bool same = sodium_memcmp(mine, key, sizeof key) == 0;
    sodium_memzero(mine, sizeof mine);
    return same ? 1 : 0;
}

/* ==== The check ==== */

int USR_CheckPassword(const char* user, const char* text, size_t len)
{
    if (!usr_SodiumReady())
        return 0;
    bool mine = USR_IsRecordOf(user);
    if (mine && !usr_Hash.empty()) {
        if (crypto_pwhash_str_verify(usr_Hash.c_str(), text, len) != 0)
            return 0;
        /* A hash of an older, weaker setting: renewed while the password is at hand. */
        if (crypto_pwhash_str_needs_rehash(usr_Hash.c_str(), usr_OpsLimit, usr_MemLimit) != 0)
            USR_SetPassword(text, len);
        return 1;
    }
    int old = mine ? usr_CheckOld(text, len) : -1;
    if (old != 1) {
        /* The same work as a real check, and the same answer as a wrong password. */
        if (crypto_pwhash_str_verify(usr_DummyHash, text, len) == 0)
            ERROR_LINE(0, "The password nobody knows was typed!");
        return 0;
    }
    if (USR_SetPassword(text, len) == 0) {
        USR_SetVar(usr_OldSalt, "");
        USR_SetVar(usr_OldRounds, "");
        USR_SetVar(usr_OldKey, "");
    }
    return 1;
}
