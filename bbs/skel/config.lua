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

-- The texts shown, by file name: text/<name> of this folder if it is there, else the stock
-- board's text/<name>. welcome: the screen before log-on ({yellow} and the other colour
-- names become colours, @BOARD@ the board's name); first_message: the first message of a
-- new board's first area.
TEXTS = {
  welcome = "welcome.txt",
  first_message = "first-message.txt",
}
