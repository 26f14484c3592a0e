/* mail/ftn: what every part of the mailer shares about FidoNet mail: addresses, the dates
 * of packed messages, a message text split into its parts (area line, kludges, text,
 * SEEN-BY and PATH lines), and the character sets a text may come in. */
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"

/* ==== Addresses ==== */

struct FtnAddr {
    uint16_t zone = 0, net = 0, node = 0, point = 0;
};

inline bool operator==(const FtnAddr& a, const FtnAddr& b)
{
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

/* "2:9999/1", "2:9999/1.5", "2:9999/1@fidonet", and "9999/1" (zone def_zone). False for
 * anything else, *a untouched. */
bool FTN_ParseAddr(const std::string& text, FtnAddr* a, uint16_t def_zone = 0);
/* "2:9999/1", with ".5" only for a point. */
std::string FTN_Addr(const FtnAddr& a);
NetAddr FTN_ToNet(const FtnAddr& a);
FtnAddr FTN_FromNet(const NetAddr& a);

/* ==== Dates ==== */

/* The packed message date: "DD Mon YY  HH:MM:SS" (FTS-1) or "Www DD Mon YY HH:MM"
 * (SEAdog), leniently. False when it holds no date. */
bool FTN_ParseDate(const std::string& text, MsgStamp* out);
/* The FTS-1 form of a local time. */
std::string FTN_Date(time_t t);
/* The FTS-1 form of a DOS stamp. */
std::string FTN_StampDate(MsgStamp s);
/* This machine's offset from UTC as a TZUTC value: "0200", "-0500". */
std::string FTN_Tzutc(time_t t);

/* ==== Message texts ==== */

/* A packed message's text in its parts. Lines end in CR; LF is dropped. */
struct FtnBody {
    bool echo = false;                 /* it began with an AREA line */
    std::string area;                  /* its tag */
    std::vector<std::string> kludges;  /* ^A lines (without the ^A), PATH and Via excepted */
    std::string text;                  /* the lines between, each ending in CR */
    std::vector<std::string> seenby;   /* "SEEN-BY: ..." lines */
    std::vector<std::string> path;     /* "PATH: ..." and "Via ..." lines (without the ^A) */
};
void FTN_SplitBody(const std::string& raw, FtnBody* out);

/* The value of a kludge ("MSGID" finds "MSGID: 2:1/2 abcd" and gives "2:1/2 abcd"), or "". */
std::string FTN_Kludge(const std::vector<std::string>& kludges, const std::string& name);
/* The kludge lines of a Squish control block ("\1MSGID: ...\1PID: ..."), and back. */
std::vector<std::string> FTN_CtrlLines(const std::string& ctrl);
std::string FTN_Ctrl(const std::vector<std::string>& kludges);
/* The origin address of an echomail message: the MSGID's address, else the last "(...)"
 * of its origin line. False when neither gives one. */
bool FTN_OriginAddr(const std::vector<std::string>& kludges, const std::string& text, FtnAddr* a);

/* 2D entries "net/node" of SEEN-BY or PATH lines: "SEEN-BY: 5020/52 999 5030/1" gives
 * 5020/52, 5020/999, 5030/1. */
std::vector<FtnAddr> FTN_Entries2D(const std::vector<std::string>& lines, const char* prefix);
/* Lines "<prefix> 5020/52 999 5030/1" with the net only when it changes, each at most 79
 * columns, each starting again with a full net/node. */
std::vector<std::string> FTN_Fold2D(const char* prefix, const std::vector<FtnAddr>& entries);

/* ==== Character sets ==== */

enum FtnCharset {
    FTN_CP437,
    FTN_CP850,
    FTN_LATIN1,
    FTN_UTF8,
    FTN_UNKNOWN,
};

/* The set a CHRS (or CHARSET) value names: "CP437 2", "IBMPC 2", "UTF-8 4", "LATIN-1 2",
 * "ASCII 1" (as CP437, its superset). An empty value (no kludge) is CP437. */
FtnCharset FTN_Charset(const std::string& chrs);
/* Converts text in the set into code page 850 in place; characters 850 lacks become '?'.
 * FTN_UNKNOWN leaves it as it is. */
void FTN_ToCp850(FtnCharset set, std::string* text);

/* Case-insensitive comparison of ASCII texts. */
bool FTN_SameText(const std::string& a, const std::string& b);
std::string FTN_Upper(std::string s);
