/* Nodes: the many calls of one board, each a node, and what they know of each other.
 *
 * Every host run in a board's data folder is a node, numbered from 1. The node table is the
 * folder nodes/ of the data folder: one file nodes/<n> per node, which the host holds under
 * a lock (an open-file-description lock) for the life of its call. The lock alone says
 * whether the node is in use: a host that is killed or loses power frees its node the moment
 * the system closes its files, so the table never shows a call that has gone and needs no
 * clean-up. What the file holds (name, activity, start time, front end, address) counts only
 * while the lock is held.
 *
 * Beside each node file lie its message queue nodes/<n>.msg, one line per waiting message,
 * which any host may append to under a lock, and its chat line nodes/<n>.sock, a local
 * socket on which the sysop's tool reaches the call. Every message names the call it is for:
 * a message that was meant for an earlier call on the node is never shown to the next one.
 * The callers log logs/callers gets one line per call, appended under a lock by many hosts
 * at once.
 *
 * Texts from callers reach other callers' screens: every text the table or a message holds
 * has its control bytes and escape sequences turned into '?', so no caller can send another
 * one screen codes. Texts are code page 850, as everywhere in the host.
 *
 * This module sits below the host: it uses platform/ and text/ only. Failures are reported
 * with an error line of source "node" and give -1. */
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

/* Limits callers and scripts can see. */
constexpr int NOD_MAX = 250;         /* node numbers 1 to NOD_MAX */
constexpr int NOD_TEXT_MAX = 160;    /* characters of a node message */
constexpr int NOD_PART_MAX = 64;     /* characters of a name, activity or address */

/* The folder of the node table and the callers log, relative to the data folder. */
constexpr const char* NOD_DIR = "nodes";
constexpr const char* NOD_CALLERS_LOG = "logs/callers";

/* What the table holds about one node. */
struct NodeInfo {
    int node = 0;
    bool online = false;   /* a call holds the node now; every other field is empty when not */
    int pid = 0;           /* the host's process */
    std::string call;      /* the call's own id: messages name it */
    std::string name;      /* the caller once logged on, else "" */
    std::string activity;
    std::string since;     /* start of the call, YYYY-MM-DD,HH:MM:SS */
    std::string front;     /* local, telnet, ssh, raw, serial or web */
    std::string address;   /* the caller's address as the front end gave it, or "" */
    std::string page;      /* when the caller paged the sysop (as since), "" when not */
};

/* The front ends a node can name; anything else counts as "raw" (or "local" without a
 * caller's line). */
bool NOD_KnownFront(const char* front);

/* A copy of text fit for another caller's screen: each control byte (below 32, and 127) and
 * each escape sequence (ESC and what belongs to it) becomes one '?'; cut at max characters. */
std::string NOD_Clean(std::string_view text, size_t max);

/* ==== This call's node ==== */

constexpr int NOD_IN_USE = -2;

/* Takes a node for this call: `wanted` (1 to NOD_MAX), or with 0 the lowest free number,
 * creating nodes/ when missing; writes the front end, address and start time, empties the
 * node's message queue and opens its chat line. The node number; NOD_IN_USE (nothing
 * written) when `wanted` is taken by another call; -1 after an error line when the table
 * cannot be used or every node is in use. Call once. */
int NOD_Take(int wanted, const char* front, const char* address);

/* This call's node number, 0 when it has none. */
int NOD_Own();

/* This call's own entry (empty when it has no node). */
const NodeInfo& NOD_OwnInfo();

/* Parts of an entry that a call sets. */
enum NodPart { NOD_PART_NAME, NOD_PART_ACTIVITY, NOD_PART_PAGE };

/* Sets a part of this call's entry (the text cleaned and cut at NOD_PART_MAX; for the page,
 * any text pages the sysop with the time of now, "" ends the page). A name that another node
 * has (letters compared without regard to case) is not set: *other gets that node's number.
 * Result 0 (*other 0 when set), or -1 after an error line (no node, a failed write). */
int NOD_Set(NodPart part, std::string_view text, int* other);

/* Ends this call's node: appends the call's line to the callers log (how the call ended:
 * a short word), drops its waiting messages, closes its chat line and frees the node. */
void NOD_End(const char* how);

/* ==== The table ==== */

/* The entry of node n; a free node, or an n outside 1 to NOD_MAX, gives an entry with
 * online false and empty texts. Never fails. */
NodeInfo NOD_Read(int n);

/* Every node in use, in number order. */
std::vector<NodeInfo> NOD_List();

/* The highest node number in use, 0 with none. */
int NOD_Highest();

/* ==== Messages ==== */

/* Queues a one-line message for node `to` (0: every node in use but the sender's own) from
 * node `from` (0 for the sysop) named `fromName`. The text is cleaned and cut at
 * NOD_TEXT_MAX characters. Result 0 when queued for at least one node; 1 when node `to` is
 * free (for 0: no other node is in use) or the text is empty; -1 after an error line. */
int NOD_Send(int to, int from, std::string_view fromName, std::string_view text);

/* The bytes in this call's queue, 0 when nothing waits (a cheap look, for the key wait: a
 * change shows that a message has come or gone). */
long NOD_Waiting();

/* Takes the oldest message for this call out of its queue into *from (node), *name and *text.
 * False when none is waiting (messages meant for an earlier call on the node are dropped on
 * the way). */
bool NOD_NextMessage(int* from, std::string* name, std::string* text);

/* ==== The callers log ==== */

/* Appends one line to logs/callers (creating logs/): the date and time now, the node, the
 * name or "-", the front end, the address or "-", the minutes and how the call ended, the
 * fields separated by tabs. Many hosts may append at once: each line is written whole. 0, or
 * -1 after an error line. */
int NOD_LogCall(int node, const std::string& name, const std::string& front,
                const std::string& address, long minutes, const char* how);

/* The time as YYYY-MM-DD,HH:MM:SS, local time. */
std::string NOD_TimeText(time_t t);
