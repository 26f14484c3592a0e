/* Code page 850, the character set both programs keep their texts in, and what it is in other
 * sets: the one place that holds those tables.
 *
 * - Unicode: the standard mappings of code pages 850 and 437 (the UTF-8 module encodes and
 *   decodes with them).
 * - Translation: the byte tables between 850 and code page 437, ISO 8859-1 and 7-bit Swedish
 *   (the host's terminal output and input pick one by character set).
 * - Case: 850's capital and small letters (every case change of the host goes through them).
 *
 * Both programs link it, so it depends on nothing but the standard library. Bytes below 0x80
 * are ASCII in 850, 437 and Unicode alike, controls included. */
#pragma once

#include <cstdint>

/* ==== Unicode ==== */

/* The Unicode character of a code page 850 (437) byte. */
uint32_t CHS_Cp850ToUnicode(unsigned char c);
uint32_t CHS_Cp437ToUnicode(unsigned char c);

/* The code page 850 byte of a Unicode character, or '?' when 850 has none. */
unsigned char CHS_UnicodeToCp850(uint32_t cp);

/* ==== Translation tables ==== */

/* 256 entries indexed by the byte to translate: the byte it becomes, or 0 to keep it (so no
 * translation ever makes a 0). Code page 437 has no table out of 850: its bytes are 850's
 * there. */
const unsigned char* CHS_Cp437ToCp850();
const unsigned char* CHS_Latin1ToCp850();
const unsigned char* CHS_Cp850ToLatin1();
const unsigned char* CHS_Swedish7ToCp850();
const unsigned char* CHS_Cp850ToSwedish7();

/* ==== Case ==== */

/* 256 entries indexed by a code page 850 character: its capital (small) letter, or the
 * character itself when it has none. */
const unsigned char* CHS_UpperCase();
const unsigned char* CHS_LowerCase();
