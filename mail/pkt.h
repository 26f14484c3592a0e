/* mail/pkt: packets of packed messages. The reader takes a packet from a file descriptor in
 * pieces (a packet may be larger than memory; one message's text is held at a time) and
 * tells the three header kinds apart: type 2 (FTS-0001), 2.2 (FSC-0045) and 2+
 * (FSC-0039/0048). The writer writes type 2+. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mail/ftn.h"

constexpr size_t PKT_HEADER_LEN = 58;
/* Longest text of one message the reader takes; a longer one makes the packet damaged. */
constexpr size_t PKT_MAX_TEXT = 64u << 20;

enum PktKind {
    PKT_TYPE2 = 2,
    PKT_TYPE22 = 22,
    PKT_TYPE2PLUS = 3,
};

struct PktHeader {
    FtnAddr orig, dest;
    std::string password; /* at most 8 characters */
    PktKind kind = PKT_TYPE2PLUS;
};

/* One packed message. Names and subject as found (a sender may pass the field limits). */
struct PktMsg {
    uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attr = 0, cost = 0;
    std::string date; /* the 20-byte date field up to its first zero */
    std::string to, from, subj, text;
};

struct PktReader {
    int fd = -1;
    uint64_t offset = 0;        /* of the next byte handed out */
    std::vector<unsigned char> buf;
    size_t pos = 0, len = 0;
    bool eof = false;
    std::string error;          /* why the last call failed */
};

/* Reads and checks the header. def_zone fills a type 2 header without zones. 0, or -1
 * with r->error. */
int PKT_Open(PktReader* r, int fd, PktHeader* h, uint16_t def_zone);
/* The next message: 1, 0 at the packet's end (its two zero bytes), -1 when the packet is
 * damaged there (cut short, a message without its end, a wrong message type): r->error
 * says what and where. */
int PKT_Next(PktReader* r, PktMsg* m);

/* A type 2+ header (its date now), a packed message (names cut to 35, subject to 71
 * characters), and the end of a packet. */
std::string PKT_Header(const PktHeader& h);
std::string PKT_Message(const PktMsg& m);
inline std::string PKT_End()
{
    return std::string(2, '\0');
}
