-- The board's settings: this file is the sysop's. The board's code is not in this folder
-- (it comes with the programs, in share/tandemoor/board/ of the install), so an update of the
-- programs keeps this file and everything else here as it is. A setting left out takes the
-- stock value; docs/sysop.md describes each one.

BOARD_NAME   = "The Tandemoor Sample Board"
CALL_MINUTES = 60          -- the time a call may last
IDLE_SECONDS = 300         -- a caller who types nothing this long is warned, then hung up on
SYSOP_NAME   = "Sysop"     -- the name the board's own messages come from in local mode
HOT_KEYS     = false       -- new callers start with hot keys (one key picks a command) on
MESSAGE_ANSI = false       -- message bodies may colour the reader's screen (ESC [ ... m only)
PROBE_MS     = 2000        -- at most this long the board waits for the terminal to say
                           -- whether it speaks UTF-8 and how big it is (terminals answer at once)
CALL_TRANSCRIPTS = false   -- true: each call's log (logs/) also holds what the caller saw,
                           -- the messages read and written among it
-- The sysop is the account whose record says "sysop 1": the board asks on its first call from
-- the console, and the sysop's menu can mark more accounts.

-- Our network address: the origin line and the MSGID kludge of echomail messages (the first
-- address of fido.cfg takes its place).
NET_ADDRESS  = "2:201/100"

-- Message areas: name keys the caller's map of read messages, path is the Squish base
-- (made on first use), echo = true adds an origin line and a MSGID kludge to new messages.
-- The echo areas and the netmail area are the "area" and "netmail" lines of fido.cfg.
MSG_AREAS = {
  {name = "local",  path = "msgbase/local",  title = "Local talk"},
}

-- File areas: a file list and the folder of its files.
FILE_AREAS = {
  {title = "Tandemoor and friends", list = "files/general/files.lst", dir = "files/general"},
}

-- The transfer program for downloads, as words: %d is the caller's line, %s the file and
-- then the transfer log (DSZ layout) it writes; each stays one argument (no shell). Programs of the stock board's bin/ (send-zmodem, with
-- sz) are found by name, others by their path. Empty: downloads are switched off.
DOWNLOAD = "send-zmodem %d %s %s"
DOWNLOAD_LOG = "logs/transfer.log"
-- Callers on the web page get a link for their browser instead: %s the file, the file the
-- link is written to, the transfer log. Empty: no downloads for web callers.
WEB_LINK = "tandemoor-web link %s %s %s"

-- Uploads into the current file area (an area with uploads = false takes none). UPLOAD is
-- the transfer program and its words: {line} becomes the caller's line, {folder} the folder
-- the files go into first (receive-zmodem, with rz). Empty: uploads are switched off.
-- UPLOAD_CHECK runs on each file before it is listed ({file} is its path), a virus scanner
-- for example, "clamscan --quiet --no-summary {file}"; a file it fails (an exit status but 0)
-- is moved into UPLOAD_HELD for you to look at. Empty: no check.
UPLOAD = "receive-zmodem {line} {folder}"
UPLOAD_CHECK = ""
UPLOAD_HELD = "files/held"

-- Questions for new callers after their password, kept in their records (up to 64
-- characters each), shown to you with the record in the sysop's menu. name: 1 to 14 letters
-- and digits, starting with a letter; an answer to "location" is also the "calling from" of
-- the DOOR.SYS drop file. Take out the -- of the two lines below to ask them.
NEW_USER_QUESTIONS = {
  -- {name = "location", ask = "Where are you calling from?"},
  -- {name = "heardfrom", ask = "How did you hear of this board?"},
}

-- Bulletins: numbered texts callers read from the main menu; one whose file changed since a
-- caller's last call is shown at log-on. {yellow} and the other colour names become colours.
BULLETINS = {
  {title = "About this board", file = "bulletins/about.txt"},
}

-- The wall of one-liners: the last WALL_LINES lines callers left (one per call), shown at
-- log-on. 0 switches the wall off.
WALL_LINES = 10

-- Doors: programs callers start from the doors menu. command is the program and its words:
-- {door32} and {doorsys} become the paths of the drop files written for the call
-- (DOOR32.SYS, DOOR.SYS), {dropdir} their folder, {node} the caller's node and {line} the
-- caller's line (a descriptor the door inherits). stdio = true makes the caller's line the
-- door's standard input and output too. The call goes on when the door ends, however.
DOORS = {
  {name = "sample", title = "The sample door: what a door learns of you", command = "sample-door {door32}"},
}

-- The texts shown, by file name: text/<name> of this folder if it is there, else the stock
-- board's text/<name>. welcome: the screen before log-on ({yellow} and the other colour
-- names become colours, @BOARD@ the board's name); first_message: the first message of a
-- new board's first area.
TEXTS = {
  welcome = "welcome.txt",
  first_message = "first-message.txt",
}
