/* msgapi: the Squish message base library.
 *
 * Opens Squish message areas (a `.sqd` data file and a `.sqi` index file beside each other)
 * and reads, writes and deletes their messages, byte-compatible with the other Squish tools
 * that may use the same area at the same moment. Every operation looks at the files as they
 * are now; every change is made under the base's lock (byte 0 of the data file) and in an
 * order that keeps the base readable if the program or the machine stops at any point.
 *
 * Failures are status results (-1, or 0 where a number is the answer); the reason is kept
 * as a code (MsgLastError) and a text naming the area and what was found (MsgErrorText). */
#pragma once

#include <cstdint>

/* ==== Constants ==== */

/* Area open modes: existing only, new only, existing or else new. */
constexpr int MSGAREA_NORMAL = 0;
constexpr int MSGAREA_CREATE = 1;
constexpr int MSGAREA_CRIFNEC = 2;

/* Area types: only Squish is offered; the echo flag may be added to it. */
constexpr int MSGTYPE_SDM = 1;
constexpr int MSGTYPE_SQUISH = 2;
constexpr int MSGTYPE_ECHO = 0x80;

/* Message open modes. */
constexpr int MOPEN_CREATE = 0;
constexpr int MOPEN_READ = 1;
constexpr int MOPEN_WRITE = 2;
constexpr int MOPEN_RW = 3;

/* MsgUidToMsgn search modes. */
constexpr int UID_EXACT = 0;
constexpr int UID_NEXT = 1;
constexpr int UID_PREV = 2;

/* Attribute bits of MsgHeader.attr. */
constexpr uint32_t MSGPRIVATE = 0x00000001;
constexpr uint32_t MSGCRASH = 0x00000002;
constexpr uint32_t MSGREAD = 0x00000004;
constexpr uint32_t MSGSENT = 0x00000008;
constexpr uint32_t MSGFILE = 0x00000010;
constexpr uint32_t MSGFWD = 0x00000020;
constexpr uint32_t MSGORPHAN = 0x00000040;
constexpr uint32_t MSGKILL = 0x00000080;
constexpr uint32_t MSGLOCAL = 0x00000100;
constexpr uint32_t MSGHOLD = 0x00000200;
constexpr uint32_t MSGXX2 = 0x00000400;
constexpr uint32_t MSGFRQ = 0x00000800;
constexpr uint32_t MSGRRQ = 0x00001000;
constexpr uint32_t MSGCPT = 0x00002000;
constexpr uint32_t MSGARQ = 0x00004000;
constexpr uint32_t MSGURQ = 0x00008000;
constexpr uint32_t MSGSCANNED = 0x00010000;
constexpr uint32_t MSGUID = 0x00020000; /* umsgid holds the message's uid */

/* Error codes of MsgLastError. */
enum MsgError {
    MERR_NONE = 0,
    MERR_BADH = 1,  /* not a handle of this library (or the library is not open) */
    MERR_BADF = 2,  /* the base's files are damaged or not a Squish base */
    MERR_NOMEM = 3, /* out of memory */
    MERR_NODS = 4,  /* a write failed (disk full, I/O error) */
    MERR_NOENT = 5, /* no such area or message */
    MERR_BADA = 6,  /* bad argument */
    MERR_EOPEN = 7, /* messages still open */
    MERR_SHARE = 9, /* in use by another program (lock not had in time, frame being updated) */
    MERR_EACCES = 10, /* the handle or the files' access mode forbids it */
    MERR_BADMSG = 11, /* a message's frame is damaged */
    MERR_TOOBIG = 12, /* the message does not fit in the base or its frame */
};

/* ==== Records ==== */

/* Field widths of MsgHeader, as stored. */
constexpr int MSG_NAME_LEN = 36;
constexpr int MSG_SUBJ_LEN = 72;
constexpr int MSG_REPLIES = 9;
constexpr int MSG_FTSC_LEN = 20;

/* A network address; -1 parts are stored as 0xFFFF. */
struct NetAddr {
    uint16_t zone, net, node, point;
};

/* A date and time in the DOS layout: date = day bits 0-4, month bits 5-8, year - 1980 bits
 * 9-15; time = two-second units bits 0-4, minute bits 5-10, hour bits 11-15. */
struct MsgStamp {
    uint16_t date;
    uint16_t time;
};

/* The message header. Text fields are zero-terminated as read (a name that fills its whole
 * field on disk is cut by one character); when written, everything after the first zero is
 * stored as zeros. Rewriting a stored message's header keeps the stored bytes of every text
 * field handed back as it was read, so a full-width name or subject is not cut on disk. */
struct MsgHeader {
    uint32_t attr;
    char from[MSG_NAME_LEN];
    char to[MSG_NAME_LEN];
    char subj[MSG_SUBJ_LEN];
    NetAddr orig;
    NetAddr dest;
    MsgStamp date_written;
    MsgStamp date_arrived; /* set to the time of storing when left 0 */
    int16_t utc_ofs;
    uint32_t replyto;              /* uid of the message this one answers, 0 for none */
    uint32_t replies[MSG_REPLIES]; /* uids of answers, 0 for an empty slot */
    uint32_t umsgid;               /* the message's uid (valid with MSGUID; set by writing) */
    char ftsc_date[MSG_FTSC_LEN];  /* "19 Apr 12  19:51:02"; made from date_written when empty */
};

/* MsgOpenApi's initialisation record. */
struct MsgApiInit {
    uint16_t req_version; /* 0, 1 or 2 */
    uint16_t def_zone;
    uint16_t haveshare; /* out: 1, locking is available */
};

struct SqArea;
struct SqMsg;

/* An open area. The two counts are public; they are brought up to date from the files by
 * every operation on the area (MsgGetNumMsg re-reads them on its own). */
struct MsgArea {
    uint32_t id;       /* MSGAPI_AREA_ID while open */
    uint32_t num_msg;  /* number of messages */
    uint32_t high_msg; /* highest message number (always num_msg) */
    SqArea* sq;        /* the library's own state */
};
using HAREA = MsgArea*;
using HMSG = SqMsg*;

constexpr uint32_t MSGAPI_AREA_ID = 0x0201414D;

/* ==== The library ==== */

/* Starts the library. Returns 0, or -1 for a version it does not know (0, 1 and 2 are). */
int MsgOpenApi(MsgApiInit* init);

/* Ends the library, closing every area still open. Returns 0, or -1 when it was not open. */
int MsgCloseApi();

/* The code and text of the most recent failure, kept until the next one (a success leaves
 * them, as errno). The text is the library's and stays valid until the next failure. */
int MsgLastError();
const char* MsgErrorText();

/* How long a change waits for the base's lock before failing with MERR_SHARE (default 5000),
 * counted once for the whole change. A waiting change sleeps in the kernel until the holder
 * lets go, so it gets in as soon as the lock is free; to end the wait at its limit the library
 * sends the waiting thread the signal SIGRTMIN + MSGAPI_LOCK_SIGNAL from a one-shot timer (its
 * handler, put in place at the first wait, does nothing). Where that signal is blocked the
 * wait polls instead. */
constexpr int MSGAPI_LOCK_SIGNAL = 4;
void MsgSetLockTimeout(unsigned ms);

/* ==== Areas ==== */

/* Opens the area at `path` (without extension). Mode MSGAREA_CRIFNEC creates a missing area
 * (and missing folders), MSGAREA_CREATE only a missing one. A base that cannot be written
 * (read-only files) opens for reading. A change a crash interrupted is finished here when no
 * other program holds the lock (else by the next change). Returns the handle, or nullptr. */
HAREA MsgOpenArea(const char* path, int mode, int type);

/* Closes the area and every message handle still open in it. Returns 0, or -1. */
int MsgCloseArea(HAREA area);

/* The area limit: the most messages kept (0 no limit), the first messages never removed, and
 * the age in days (stored for packers; this library never removes messages by age). A value
 * 0xFFFFFFFF leaves that setting as it is. Old messages go when new ones are written.
 * Returns 0, or -1. */
int SquishSetMaxMsg(HAREA area, uint32_t max_msgs, uint32_t skip_msgs, uint32_t age);

/* Counts as the files hold them now (re-read); 0 with the error kept on failure. */
uint32_t MsgGetNumMsg(HAREA area);
uint32_t MsgGetHighMsg(HAREA area);

/* The uid of message n, or 0 when there is none. */
uint32_t MsgMsgnToUid(HAREA area, uint32_t msgn);

/* The current number of the message with this uid (UID_EXACT), or of the nearest one after
 * (UID_NEXT) or before (UID_PREV); 0 when there is none. */
uint32_t MsgUidToMsgn(HAREA area, uint32_t uid, int mode);

/* Deletes message n: later messages move down one number, uids stay. Returns 0, or -1. */
int MsgKillMsg(HAREA area, uint32_t msgn);

/* Checks the whole base: index against frames, both frame chains, overlaps. Returns 0, or
 * -1 with the first fault found in MsgErrorText. Reads only. */
int MsgCheckArea(HAREA area);

/* ==== Messages ==== */

/* Opens message n: MOPEN_READ, MOPEN_WRITE or MOPEN_RW for a stored message (1..count),
 * MOPEN_CREATE with number 0 for a new one, which is stored by the first MsgWriteMsg.
 * Returns the handle, or nullptr. */
HMSG MsgOpenMsg(HAREA area, int mode, uint32_t msgn);

/* Closes the handle (it is freed even on failure). Returns 0, or -1. */
int MsgCloseMsg(HMSG msg);

/* Reads from the message: the header when `header` is given; up to `cbytes` control bytes
 * into `ctrl` (its first byte set to 0 first); up to `bytes` text bytes from text offset
 * `offset` into `text`. Nothing is zero-terminated. Returns the number of text bytes copied,
 * or -1. */
int32_t MsgReadMsg(HMSG msg, MsgHeader* header, uint32_t offset, uint32_t bytes, char* text,
                   uint32_t cbytes, char* ctrl);

/* Writes the message. On a new message the first call stores it whole: `header` is needed,
 * the frame holds `totlen` text bytes (the first `textlen` from `text`, zeros after) and
 * `clen` control bytes; it is on disk when 0 is returned. Later calls on that handle may
 * rewrite the header and add text (`append` 1: after what was written). On a stored message
 * (MOPEN_WRITE, MOPEN_RW) only the header can be rewritten: text and control stay as they
 * are. Returns 0, or -1. */
int MsgWriteMsg(HMSG msg, int append, const MsgHeader* header, const char* text,
                uint32_t textlen, uint32_t totlen, uint32_t clen, const char* ctrl);

/* ==== Whole changes in one call ==== */

/* What became of the reply link of MsgStoreMsg. */
enum MsgLink {
    MSG_LINK_NONE = 0,   /* the message answers none (replyto 0) */
    MSG_LINK_MADE = 1,   /* its uid is in a reply slot of the answered message */
    MSG_LINK_FULL = 2,   /* the answered message's nine slots were taken: no link */
    MSG_LINK_GONE = 3,   /* no message has the uid it answers (any more): no link */
    MSG_LINK_FAILED = 4, /* the answered message could not be read or written (MsgErrorText) */
};

/* What MsgStoreMsg stored: the new message's number and uid as the change left them. */
struct MsgStored {
    uint32_t msgn;
    uint32_t uid;
    int linked; /* a MsgLink */
};

/* Stores a new message in one locked change: header, `clen` control bytes and `textlen`
 * text bytes, and, when header->replyto names the uid of a stored message, the new uid into
 * that message's first empty reply slot. Nobody else's change can come between the two, and
 * the number and uid in *out are this message's, whatever other programs write at the same
 * time. Returns 0 once the message is on the disk (the link is not part of success: see
 * out->linked), or -1 with nothing stored. */
int MsgStoreMsg(HAREA area, const MsgHeader* header, const char* text, uint32_t textlen,
                uint32_t clen, const char* ctrl, MsgStored* out);

/* Deletes the message with this uid and takes the uid out of the reply slots of the message
 * it answers, in one locked change. Returns 0, or -1 (MERR_NOENT when no message has that uid
 * now); a delete that fails changes nothing. */
int MsgKillUid(HAREA area, uint32_t uid);

/* Lengths of the message's control information and text; -1 for a handle not open for
 * reading. */
int32_t MsgGetCtrlLen(HMSG msg);
int32_t MsgGetTextLen(HMSG msg);

/* The hash of an addressee name that the index keeps (without the read bit). */
uint32_t SquishHash(const char* to);

/* ==== Batches ==== */

/* Many new messages for one area stored together, as a tosser stores a packet: one lock for
 * the whole batch and one commit (the files flushed, the base header written) however many
 * messages it holds, with MsgWriteMsg's guarantee for the whole: after a crash at any moment
 * the area holds every message of a committed batch, and none of a batch not yet committed.
 * Messages go to the data file as they are added (a batch keeps no text in memory), where no
 * reader sees them before the commit. While a batch is open, the area handle belongs to it:
 * every other call with that handle fails with MERR_EOPEN (read through another handle). */
struct SqBatch;
using HBATCH = SqBatch*;

/* Takes the area's lock and starts a batch. Returns the handle, or nullptr. */
HBATCH MsgBeginBatch(HAREA area);

/* Adds a new message: as MOPEN_CREATE and one MsgWriteMsg with totlen = textlen would store
 * it. Its uid in *uid (when given). Returns 0, or -1 with nothing added (the batch goes on). */
int MsgBatchAdd(HBATCH batch, const MsgHeader* header, const char* text, uint32_t textlen,
                const char* ctrl, uint32_t clen, uint32_t* uid);

/* At the commit, after the messages: the uid `reply` goes into the first empty reply slot
 * of message `to` (stored before, or added to this batch). A message that is gone by then,
 * or has no empty slot, is left as it is. Returns 0, or -1 out of memory. */
int MsgBatchReply(HBATCH batch, uint32_t to, uint32_t reply);

/* Stores every message added, then the reply links, and ends the batch (the handle is
 * freed in every case). Returns 0 when the messages are stored (a reply link that could
 * not be written is left out and its error kept), or -1 when none was. */
int MsgCommitBatch(HBATCH batch);

/* Ends the batch storing nothing of it. Returns 0, or -1 for a bad handle. */
int MsgAbortBatch(HBATCH batch);

/* Counts since the program started, for benchmarks and tests: commits that stored messages
 * (one per MsgWriteMsg of a new message, one per batch), and flushes to the disk. */
struct MsgStats {
    uint64_t commits;
    uint64_t flushes;
};
void MsgGetStats(MsgStats* stats);
