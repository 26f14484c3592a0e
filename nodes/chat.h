/* The chat line: how the sysop's tool reaches a call to break in for a chat.
 *
 * A node's chat line is the local stream socket nodes/<n>.sock, which the host of the call
 * listens on from NOD_Take to NOD_End. The sysop's tool connects; the host takes the
 * connection at its next key wait and the two exchange lines, each one kind letter, a blank
 * and a text cleaned as NOD_Clean does, ended by a line feed:
 *
 *     N <name>   host to tool, first: the chat has begun with this caller
 *     L <text>   a line typed by the side that sends it
 *     Q          the sender ends the chat (closing the connection ends it as well)
 *
 * Everything is non-blocking on the host's side: a tool that stops reading can never hold
 * up a call. */
#pragma once

#include <string>
#include <string_view>
#include <vector>

/* Opens the chat line of this call's node n (a stale socket file of an earlier call on the
 * node is replaced: the node lock makes the name ours). 0, or -1 after an error line. */
int NOD_ChatOpen(int n);

/* Closes it and removes the socket file. */
void NOD_ChatShut();

/* A connection the sysop's tool has made, taken without waiting: its descriptor, or -1
 * when none is waiting (or the node has no chat line). */
int NOD_ChatAccept();

/* The tool's side: connects to the chat line of node n (in the data folder). The
 * descriptor, or -1 with errno set (ECONNREFUSED or ENOENT: no call is listening). */
int NOD_ChatConnect(int n);

struct ChatLine {
    char kind;
    std::string text;
};

/* Sends one line of the given kind. 0, or -1 when the other side has gone. */
int NOD_ChatSend(int fd, char kind, std::string_view text);

/* Takes what has arrived without waiting: complete lines are appended to *lines, a partial
 * one stays in *pending. 0, or -1 once the other side has closed (lines that came before
 * the close are still delivered). */
int NOD_ChatRead(int fd, std::string* pending, std::vector<ChatLine>* lines);
