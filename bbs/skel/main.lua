-- The sample board: log-on, menus, message areas, file areas and the sysop's menu.
-- Everything a sysop usually changes is in the settings below; the rest of the script can
-- stay as it is. The host runs it in the board's data folder, one call per run.

------------------------------------------------------------------------------------------
-- Settings
------------------------------------------------------------------------------------------

BOARD_NAME   = "The Tandemoor Sample Board"
CALL_MINUTES = 60          -- the time a call may last
IDLE_SECONDS = 300         -- a caller who types nothing this long is warned, then hung up on
PW_ROUNDS    = 10000       -- rounds of the password hash (more is slower for attackers)
SYSOP_NAME   = "Sysop"     -- the name the board's own messages come from in local mode

-- Our network address: the origin line and the MSGID kludge of echomail messages.
NET_ADDRESS  = "2:201/100"

-- Message areas: name keys the caller's map of read messages, path is the Squish base
-- (made on first use), echo = true adds an origin line and a MSGID kludge to new messages.
MSG_AREAS = {
  {name = "local",  path = "msgbase/local",  title = "Local talk"},
  {name = "sample.echo", path = "msgbase/sample_echo", title = "Sample echomail area", echo = true,
   origin = "The Tandemoor Sample Board"},
}

-- File areas: a file list and the folder of its files.
FILE_AREAS = {
  {title = "Tandemoor and friends", list = "files/general/files.lst", dir = "files/general"},
}

-- The transfer program for downloads: %d is the caller's line, %s the file and then the
-- transfer log (DSZ layout) it writes. Empty: downloads are switched off.
DOWNLOAD = "bin/send-zmodem %d %s %s"
DOWNLOAD_LOG = "logs/transfer.log"

------------------------------------------------------------------------------------------
-- Small helpers
------------------------------------------------------------------------------------------

runfile("lib/password.lua")

user = nil                 -- the caller's name once logged on
use_colour = true
nonstop = false            -- the more prompt's "non-stop" answer, for one listing
idle_warned = false

-- A colour sequence, or nothing with colour off.
function c(name)
  if not use_colour then return "" end
  return colour(name) or ""
end

function say(fmt, ...)
  return printf(fmt, ...)
end

function env_number(name)
  return tonumber((getenv(name))) or nil
end

-- True when the caller's terminal speaks UTF-8, as far as its locale tells (an SSH client
-- brings LANG or LC_ALL along when the launcher passes it on).
function utf8_locale()
  for _, name in ipairs({"LC_ALL", "LC_CTYPE", "LANG"}) do
    local v = getenv(name)
    if v and v ~= "" then return v:upper():find("UTF%-?8") ~= nil end
  end
  return false
end

function trim(s)
  return (s:gsub("^%s+", ""):gsub("%s+$", ""))
end

-- A line typed by the caller (echo as getstring takes it); ends the call when the time is up.
function ask(prompt, echo)
  nonstop = false
  local line = getstring(prompt, echo)
  say("\n")
  idle_warned = false
  if sys_timeleft <= 0 then time_up() end
  return trim(line or "")
end

function ask_key(prompt)
  nonstop = false
  local k = getchar(prompt, 0)
  idle_warned = false
  if sys_timeleft <= 0 then time_up() end
  if k == nil or k < 0 then return "" end
  local ch = string.char(k)
  if k >= 32 then say("%s", ch) end
  say("\n")
  return ch:lower()
end

function yes(prompt)
  return ask_key(prompt .. " (y/N) ") == "y"
end

-- The first command of a menu that the typed words abbreviate, or nil.
function choose(input, commands)
  if input == "" then return nil end
  local names = {}
  for i, cmd in ipairs(commands) do names[i] = cmd[1] end
  local hits = parsecmnd(input, names)
  if not hits then return nil end
  return commands[tonumber(hits:match("^(%d+)")) + 1]
end

function menu(title, commands)
  say("\n%s%s%s\n", c("yellow"), title, c("gray"))
  for _, cmd in ipairs(commands) do
    say("  %s%-12s%s %s\n", c("white"), cmd[1], c("gray"), cmd[2])
  end
end

-- Runs a menu until one of its commands answers "back".
function run_menu(title, commands, prompt)
  menu(title, commands)
  while true do
    local input = ask(string.format("\n%s%s%s (? lists): ", c("lcyan"), prompt, c("gray")))
    if input == "?" then
      menu(title, commands)
    elseif input ~= "" then
      local cmd = choose(input, commands)
      if not cmd then
        say("No such command: %s. Type ? for the list.\n", input)
      elseif cmd[3]() == "back" then
        return
      end
    end
  end
end

function file_text(name)
  return loadstring(name) or ""
end

------------------------------------------------------------------------------------------
-- The call clock and the more prompt
------------------------------------------------------------------------------------------

function time_up()
  say("\n%sYour time for this call is up. Goodbye!%s\n", c("lred"), c("gray"))
  goodbye_now()
end

warned = {}
function on_timeleft()
  local left = sys_timeleft
  if left <= 0 then
    time_up()
  elseif left <= 60 and not warned[1] then
    warned[1], warned[5] = true, true
    say("\n%s[One minute left in this call]%s\n", c("lred"), c("gray"))
    -- The timeleft hook comes again only a minute later: the idle hook ends the call at 0.
    settimeout(math.max(1, math.min(IDLE_SECONDS, left)))
  elseif left <= 300 and not warned[5] then
    warned[5] = true
    say("\n%s[Five minutes left in this call]%s\n", c("yellow"), c("gray"))
  end
end

function on_timeout()
  if sys_timeleft <= 0 then time_up() end
  if idle_warned then
    say("\n%sNo key for a long time. Goodbye!%s\n", c("lred"), c("gray"))
    goodbye_now()
  end
  idle_warned = true
  say("\n%s[Still there? Press a key, or the board hangs up.]%s\n", c("yellow"), c("gray"))
end

function on_more()
  if nonstop then return 0 end
  local k = getchar(string.format("%s-- More: (C)ontinue, (S)top, (N)on-stop --%s ", c("lcyan"), c("gray")), 0)
  say("\r%44s\r", "")
  idle_warned = false
  if k == nil or k < 0 then return 1 end
  local ch = string.char(k):lower()
  if ch == "s" or ch == "q" or k == 27 then return 1 end
  if ch == "n" then nonstop = true end
  return 0
end

------------------------------------------------------------------------------------------
-- Users
------------------------------------------------------------------------------------------

-- Names: 2 to 35 characters (a message's sender field), letters, digits, blanks and . - '
-- with single blanks between words.
function name_problem(name)
  if #name < 2 or #name > 35 then return "A name has 2 to 35 characters." end
  if name:find("[^%w%.%-' ]") then return "Use letters, digits, blanks, dots, dashes and apostrophes only." end
  if name:find("  ") then return "One blank between words, please." end
  if not name:find("%a") then return "A name needs a letter." end
  return nil
end

function save_user()
  if saveuser(user) ~= 0 then
    say("Sorry, your settings could not be saved.\n")
  end
end

function ask_password(prompt)
  return ask(prompt, 42)
end

function set_password(pw)
  local salt = password_new_salt()
  setuservar("pwsalt", salt)
  setuservar("pwrounds", tostring(PW_ROUNDS))
  setuservar("pwhash", password_hash(pw, salt, PW_ROUNDS))
end

function new_user(name)
  say("\n%sWelcome, new caller!%s Your name will be %s.\n", c("lgreen"), c("gray"), name)
  if not yes("Is that right?") then return false end
  local pw
  for _ = 1, 3 do
    pw = ask_password("Choose a password (6 characters or more): ")
    if #pw < 6 then
      say("That is too short.\n")
    elseif ask_password("Type it once more: ") ~= pw then
      say("The two did not match.\n")
    else
      break
    end
    pw = nil
  end
  if not pw then return false end
  inituser()
  setuservar("name", name)
  set_password(pw)
  setuservar("calls", "0")
  setuservar("lastcall", "0")
  setuservar("charset", utf8_locale() and "5" or "1")
  setuservar("screenlen", tostring(screenlen()))
  setuservar("colour", "1")
  setuservar("backspace", "127")
  setuservar("sysop", "0")
  if saveuser(name) ~= 0 then
    say("Sorry, your record could not be made. Please call again later.\n")
    bye()
  end
  say("You are registered. Welcome aboard!\n")
  return true
end

function log_on()
  for _ = 1, 5 do
    local name = ask(string.format("\n%sYour name%s (or NEW): ", c("white"), c("gray")))
    if name == "" then
      -- nothing typed: ask again
    elseif name:lower() == "new" then
      name = ask("The name you want to use: ")
      local problem = name_problem(name)
      if problem then
        say("%s\n", problem)
      elseif loaduser(name) == 0 then
        say("That name is taken.\n")
      elseif new_user(name) then
        return name
      end
    elseif name_problem(name) then
      say("%s\n", name_problem(name))
    elseif loaduser(name) ~= 0 then
      say("No one of that name calls here.\n")
      if yes("Register as " .. name .. "?") and new_user(name) then return name end
    else
      local real = getuservar("name")
      local rounds = tonumber(getuservar("pwrounds")) or PW_ROUNDS
      for try = 1, 3 do
        local pw = ask_password("Password: ")
        if password_check(pw, getuservar("pwsalt"), rounds, getuservar("pwhash")) then
          return real ~= "" and real or name
        end
        say("%sWrong password.%s\n", c("lred"), c("gray"))
      end
      say("Three wrong passwords. Goodbye.\n")
      print("three wrong passwords for " .. name)
      bye()
    end
  end
  say("Goodbye.\n")
  bye()
end

-- The user's settings take effect.
function apply_settings()
  local cs = tonumber(getuservar("charset")) or 1
  if cs >= 1 and cs <= 5 then charset(cs, 1) end
  local len = tonumber(getuservar("screenlen")) or 0
  local lines = env_number("LINES")
  if lines and lines >= 10 then len = lines end    -- the caller's window wins
  if len >= 10 and len <= 200 then screenlen(len) end
  use_colour = getuservar("colour") ~= "0"
  setsysvar("colour", use_colour and 1 or 0)
end

------------------------------------------------------------------------------------------
-- Messages
------------------------------------------------------------------------------------------

marea = nil                -- the current message area (an entry of MSG_AREAS)

function select_marea(area)
  if gotomarea(area.path, area.name) ~= 0 then
    say("That area cannot be opened now.\n")
    return false
  end
  marea = area
  return true
end

function show_message(n)
  local total = getmarea("total")
  if n < 1 or n > total then
    say("There is no message %d (the area has %d).\n", n, total)
    return false
  end
  local replyto = getmsg(n, "replyto")
  -- The date comes with the year less 1900 ("126-12-21 02:47"): show all four digits.
  local y, rest = getmsg(n, "date"):match("^(%d+)(%-.*)$")
  local date = y and string.format("%04d%s", 1900 + tonumber(y), rest) or getmsg(n, "date")
  say("\n%s#%d of %d%s  %s\n", c("white"), n, total, c("gray"), date)
  say("%sFrom:%s %s\n", c("lcyan"), c("gray"), getmsg(n, "from"))
  say("%sTo:  %s %s\n", c("lcyan"), c("gray"), getmsg(n, "to"))
  say("%sSubj:%s %s%s\n\n", c("lcyan"), c("gray"), getmsg(n, "subject"),
      (replyto ~= "" and replyto ~= "0") and ("  (a reply to #" .. replyto .. ")") or "")
  printmsg(getmsg(n, "body"), c("yellow"), c("gray"))
  markmsg(n, 1)
  return true
end

-- The initials quoted lines start with: "Ann Smith" gives "AS".
function initials(name)
  local s = ""
  for w in name:gmatch("%S+") do s = s .. w:sub(1, 1):upper() end
  return s:sub(1, 4)
end

function quote_of(n)
  local who = initials(getmsg(n, "from"))
  local body = getmsg(n, "body"):gsub("\r\n?", "\n")
  local out = {}
  for line in (body .. "\n"):gmatch("(.-)\n") do
    -- Kludges, tear and origin lines are not part of what was said.
    if not (line:find("^ %* Origin:") or line:find("^%-%-%-") or line:find("^SEEN%-BY:")) then
      if line == "" then
        out[#out + 1] = ""
      elseif line:find("^%s?%a*>") then
        out[#out + 1] = line       -- already a quote: keep its initials
      else
        out[#out + 1] = " " .. who .. "> " .. line
      end
    end
  end
  while out[#out] == "" do out[#out] = nil end
  return table.concat(out, "\n") .. "\n"
end

-- Runs the editor on file (with the quote file, if any); the text written, or "".
function edit(file, quote)
  -- A text the editor kept as a draft when a call ran out comes back to be finished.
  local draft = file_text(file .. ".draft")
  savestring(draft, file)                       -- else no text from an earlier message
  if draft ~= "" then
    savestring("", file .. ".draft")
    say("Your unsent text from last time is back in the editor.\n")
  end
  local cmd = {}
  local lines, cols = env_number("LINES"), env_number("COLUMNS")
  cmd[#cmd + 1] = string.format("EDITOR_LINES=%d EDITOR_COLUMNS=%d", lines or screenlen() + 1, cols or 80)
  cmd[#cmd + 1] = "quillet"
  if sys_local == 0 then cmd[#cmd + 1] = "-handle " .. sys_comhandle end
  if getuservar("backspace") ~= "8" then cmd[#cmd + 1] = "-backspace" end
  if getuservar("charset") == "5" then cmd[#cmd + 1] = "-utf8" end
  if quote then cmd[#cmd + 1] = "-quote " .. quote end
  cmd[#cmd + 1] = file
  system(table.concat(cmd, " "))
  clear(1)
  local text = file_text(file)
  savestring("", file)
  if quote then savestring("", quote) end
  if trim(text) == "" then return "" end
  return text
end

function tmpname(kind)
  local id = getuid():gsub("[^%w]", "_")
  return string.format("tmp/%s.%s", id, kind)
end

-- Stores a message in the current area; replyto is the number of the message answered.
function post(to, subject, text, replyto, from)
  local body = text:gsub("\r\n?", "\n"):gsub("\n+$", "") .. "\n"
  local control = ""
  if marea.echo then
    local id = string.format("%s %08x", NET_ADDRESS, msgid())
    control = "\1MSGID: " .. id
    if replyto then
      local theirs = getmsg(replyto, "control"):match("\nMSGID: ([^\n]+)")
      if theirs then control = control .. "\1REPLY: " .. theirs end
    end
    body = body .. "\n--- Tandemoor " .. sys_version .. "\n * Origin: " .. (marea.origin or BOARD_NAME) ..
           " (" .. NET_ADDRESS .. ")\n"
  end
  createmsg()
  putmsg("from", from or user)
  putmsg("to", to)
  putmsg("subject", subject)
  putmsg("body", body)
  if control ~= "" then putmsg("control", control) end
  if marea.echo then
    putmsg("origaddr", NET_ADDRESS)
  else
    putmsgflag("local", 1)
  end
  if replyto then putmsg("replyto", tostring(replyto)) end
  sendmsg()
  return getmarea("highest")
end

-- A caller's own message: saved, and counted as read.
function post_own(to, subject, text, replyto)
  local n = post(to, subject, text, replyto)
  markmsg(n, 1)
  say("%sYour message is saved as #%d.%s\n", c("lgreen"), n, c("gray"))
end

function reply(n)
  local from, subject = getmsg(n, "from"), getmsg(n, "subject")
  if not subject:find("^Re:") then subject = "Re: " .. subject end
  subject = subject:sub(1, 71)
  local quote = tmpname("quote")
  savestring(quote_of(n), quote)
  say("Replying to %s. In the editor Ctrl-W goes to the quote, Enter copies a line, Ctrl-Z saves, ESC ESC aborts.\n", from)
  local text = edit(tmpname("msg"), quote)
  if text == "" then
    say("Nothing written: no reply.\n")
  else
    post_own(from, subject, text, n)
  end
end

function enter_message()
  local to = ask("To (Enter for All): ")
  if to == "" then to = "All" end
  local subject = ask("Subject: ")
  if subject == "" then say("No subject: no message.\n") return end
  say("Ctrl-Z saves, ESC ESC aborts.\n")
  local text = edit(tmpname("msg"))
  if text == "" then say("Nothing written: no message.\n") return end
  post_own(to:sub(1, 35), subject:sub(1, 71), text, nil)
end

function may_delete(n)
  return getmsg(n, "from"):lower() == user:lower() or getuservar("sysop") == "1" or sys_local == 1
end

-- Reads from message n on; "thread" follows the replies of the message just read.
function reader(n)
  while n and n > 0 do
    if not show_message(n) then return end
    local k = ask_key(string.format("\n%s[N]ext new, [R]eply, [T]hread, [D]elete, [Q]uit:%s ", c("lcyan"), c("gray")))
    if k == "q" then
      return
    elseif k == "r" then
      reply(n)
    elseif k == "d" then
      if not may_delete(n) then
        say("Only the writer or the sysop may delete a message.\n")
      elseif yes("Delete message " .. n .. "?") then
        delmsg(n)
        say("Deleted.\n")
        n = nextmsg(-1)
        if n <= 0 then say("No more new messages here.\n") return end
        goto continue
      end
    elseif k == "t" then
      local next_in_thread = nextmsg(n)
      if next_in_thread > 0 then
        n = next_in_thread
        goto continue
      end
      say("Nothing unread in this thread.\n")
    end
    if k ~= "t" then
      local following = nextmsg(-1)
      if following <= 0 then say("No more new messages here.\n") return end
      n = following
    end
    ::continue::
  end
end

function read_new()
  local n = nextmsg(-1)
  if n <= 0 then say("No new messages in %s.\n", marea.title) return end
  reader(n)
end

function read_number()
  local n = tonumber(ask(string.format("Message number (1-%d): ", getmarea("total"))))
  if n then reader(n) end
end

function pick_area()
  for i, a in ipairs(MSG_AREAS) do
    local member = msgmember(a.name) == 1 and "*" or " "
    say("%s%2d%s %s %-20s %s\n", c("white"), i, c("gray"), member, a.name, a.title)
  end
  local i = tonumber(ask("Area number: "))
  if i and MSG_AREAS[i] then select_marea(MSG_AREAS[i]) say("Now in %s.\n", MSG_AREAS[i].title) end
end

function scan_areas()
  say("\nAreas with new messages:\n")
  local before, any = marea, false
  for i, a in ipairs(MSG_AREAS) do
    if gotomarea(a.path, a.name) == 0 then
      local unread = getmarea("unread")
      if unread > 0 then
        any = true
        say("  %s%2d%s %-20s %d new of %d%s\n", c("white"), i, c("gray"), a.name, unread,
            getmarea("total"), msgmember(a.name) == 1 and "  (joined)" or "")
      end
    end
  end
  if not any then say("  none\n") end
  if before then select_marea(before) end
end

function join_leave(join)
  if msgmember(marea.name, join and 1 or 0) == (join and 1 or 0) then
    say("%s %s.\n", join and "Joined" or "Left", marea.title)
    savemsgmap()
  end
end

function messages_menu()
  if not marea then select_marea(MSG_AREAS[1]) end
  local commands = {
    {"read new", "read the new messages of this area", read_new},
    {"number", "read from a message number on", read_number},
    {"enter", "write a new message", enter_message},
    {"area", "change the message area", pick_area},
    {"scan", "areas with new messages", scan_areas},
    {"join", "join this area", function() join_leave(true) end},
    {"leave", "leave this area", function() join_leave(false) end},
    {"quit", "back to the main menu", function() return "back" end},
  }
  say("\nMessage area: %s (%d messages, %d new)\n", marea.title, getmarea("total"), getmarea("unread"))
  run_menu("Messages", commands, "Messages")
end

------------------------------------------------------------------------------------------
-- Files
------------------------------------------------------------------------------------------

farea = nil

function select_farea(area)
  gotofarea(area.list, area.dir)
  farea = area
end

function list_files()
  say("\n")
  filelist()
end

function search_files()
  local text = ask("Search the descriptions for: ")
  if text ~= "" then filelist("string", "TX", text) end
end

function new_files()
  local since = tonumber(getuservar("lastcall")) or 0
  say("Files new since %s:\n", since > 0 and time2str(since) or "ever")
  newfiles(since)
end

function tagged(prompt)
  local n = tonumber(ask(prompt))
  if not n then return nil end
  local path = getftag(n)
  if not path or path == "" then say("No file has the number %d; list the files first.\n", n) return nil end
  return path
end

function view_file()
  local path = tagged("Number of the file to view: ")
  if not path then return end
  if not (path:lower():find("%.txt$") or path:lower():find("%.nfo$") or path:lower():find("%.diz$")) then
    say("Only text files (.txt, .nfo, .diz) can be viewed.\n")
    return
  end
  say("\n")
  typefile(path)
end

function download()
  if DOWNLOAD == "" then
    say("Downloads are not set up on this board.\n")
    return
  end
  if sys_local == 1 then
    say("Downloads need a caller's line; on the console, the files are in %s.\n", farea.dir)
    return
  end
  local path = tagged("Number of the file to download: ")
  if not path then return end
  savestring("", DOWNLOAD_LOG)
  say("Start your ZMODEM download now (Ctrl-X five times cancels).\n")
  system(string.format(DOWNLOAD, sys_comhandle, path, DOWNLOAD_LOG))
  local protocol = dszfield(DOWNLOAD_LOG, 1, "protocol") or ""
  if protocol ~= "" and protocol == protocol:upper() and protocol ~= "E" and protocol ~= "L" then
    say("\n%sSent %s: %s bytes at %s cps.%s\n", c("lgreen"), dszfield(DOWNLOAD_LOG, 1, "file"),
        dszfield(DOWNLOAD_LOG, 1, "fsize"), dszfield(DOWNLOAD_LOG, 1, "cps"), c("gray"))
  else
    say("\n%sThe download did not finish.%s\n", c("lred"), c("gray"))
  end
end

function pick_farea()
  for i, a in ipairs(FILE_AREAS) do say("%s%2d%s %s\n", c("white"), i, c("gray"), a.title) end
  local i = tonumber(ask("Area number: "))
  if i and FILE_AREAS[i] then select_farea(FILE_AREAS[i]) say("Now in %s.\n", FILE_AREAS[i].title) end
end

function files_menu()
  if not farea then select_farea(FILE_AREAS[1]) end
  local commands = {
    {"list", "list the files of this area", list_files},
    {"search", "search the descriptions", search_files},
    {"new", "files new since your last call", new_files},
    {"view", "view a text file", view_file},
    {"download", "download a file", download},
    {"area", "change the file area", pick_farea},
    {"quit", "back to the main menu", function() return "back" end},
  }
  say("\nFile area: %s\n", farea.title)
  run_menu("Files", commands, "Files")
end

------------------------------------------------------------------------------------------
-- Settings, who am I, the time
------------------------------------------------------------------------------------------

function settings_menu()
  local sets = {"code page 850", "code page 437", "ISO 8859-1", "7-bit Swedish", "UTF-8"}
  local function show()
    say("\nYour settings:\n")
    say("  character set  %s\n", sets[tonumber(getuservar("charset")) or 1] or "?")
    say("  screen length  %d lines\n", screenlen())
    say("  colour         %s\n", use_colour and "on" or "off")
    say("  Backspace key  sends %s\n", getuservar("backspace") == "8" and "8 (Ctrl-H)" or "127 (DEL)")
  end
  local commands = {
    {"charset", "character set of your terminal", function()
      for i, s in ipairs(sets) do say("  %d %s\n", i, s) end
      local n = tonumber(ask("Set: "))
      if n and sets[n] then setuservar("charset", tostring(n)) apply_settings() save_user() end
    end},
    {"length", "screen length", function()
      local n = tonumber(ask("Lines on your screen (10-200): "))
      if n and n >= 10 and n <= 200 then setuservar("screenlen", tostring(n)) screenlen(n) save_user() end
    end},
    {"colour", "colour on or off", function()
      setuservar("colour", use_colour and "0" or "1")
      apply_settings()
      save_user()
      say("Colour is %s.\n", use_colour and "on" or "off")
    end},
    {"backspace", "what your Backspace key sends", function()
      setuservar("backspace", getuservar("backspace") == "8" and "127" or "8")
      save_user()
      say("Your Backspace key sends %s.\n", getuservar("backspace"))
    end},
    {"password", "change your password", function()
      local old = ask_password("Your password now: ")
      if not password_check(old, getuservar("pwsalt"), tonumber(getuservar("pwrounds")) or PW_ROUNDS,
                            getuservar("pwhash")) then
        say("That is not your password.\n")
        return
      end
      local pw = ask_password("New password: ")
      if #pw < 6 then say("That is too short.\n") return end
      if ask_password("Once more: ") ~= pw then say("The two did not match.\n") return end
      set_password(pw)
      save_user()
      say("Password changed.\n")
    end},
    {"show", "show your settings", show},
    {"quit", "back to the main menu", function() return "back" end},
  }
  show()
  run_menu("Settings", commands, "Settings")
end

function who_am_i()
  say("\nYou are %s%s%s, on call %s.\n", c("white"), user, c("gray"), getuservar("calls"))
  local last = tonumber(getuservar("lastcall")) or 0
  say("Your call before this one: %s.\n", last > 0 and time2str(last) or "none")
  say("Time left in this call: %d:%02d.\n", sys_timeleft // 60, sys_timeleft % 60)
  say("Your line: %s.\n", sys_local == 1 and "the local console" or ("handle " .. sys_comhandle))
  local lines, cols = env_number("LINES"), env_number("COLUMNS")
  if lines and cols then say("Your window: %d columns, %d lines.\n", cols, lines) end
end

function show_time()
  say("It is %s. You have %d minutes left.\n", time2str(nowtime()), sys_timeleft // 60)
end

------------------------------------------------------------------------------------------
-- The sysop's menu (local console only)
------------------------------------------------------------------------------------------

function user_names()
  local names = {}
  local f = ffindfirst("users/*")
  while f do
    if not (f:find("%.new$") or f:find("%.bak$")) then names[#names + 1] = f end
    f = ffindnext()
  end
  table.sort(names, function(a, b) return a:lower() < b:lower() end)
  return names
end

function sysop_menu()
  local commands = {
    {"users", "the list of users", function()
      for _, n in ipairs(user_names()) do
        if say("  %s\n", n) == 1 then break end
      end
    end},
    {"variables", "a user's record", function()
      local n = ask("User: ")
      if n == "" or name_problem(n) then return end
      local text = file_text("users/" .. n)
      if text == "" then say("No such user.\n") return end
      say("%s", text:gsub("\r", ""))
    end},
    {"callers", "the last callers", function()
      local lines = {}
      local n = loadarray("lastcall.log", lines)
      for i = math.max(1, n - 14), n do say("  %s", lines[i]) end
    end},
    {"quit", "back to the main menu", function() return "back" end},
  }
  run_menu("Sysop", commands, "Sysop")
end

------------------------------------------------------------------------------------------
-- The call
------------------------------------------------------------------------------------------

function goodbye_now()
  if user then
    setuservar("lastcall", tostring(nowtime()))
    save_user()
  end
  say("\n%sThanks for calling %s!%s\n", c("lgreen"), BOARD_NAME, c("gray"))
  bye()
end

-- A new board's first area gets a first message, so that there is something to read.
function seed_board()
  local area = MSG_AREAS[1]
  if not select_marea(area) or getmarea("total") > 0 then return end
  local text = file_text("text/first-message.txt")
  if text == "" then return end
  post("All", "Welcome to the board", text, nil, SYSOP_NAME)
end

function welcome()
  local text = file_text("text/welcome.txt")
  -- {colour} codes in the text become colours (or nothing with colour off).
  text = text:gsub("{(%a+)}", function(name) return c(name) end)
  text = text:gsub("@BOARD@", BOARD_NAME)
  clear(1)
  say("%s", text)
end

function main_menu()
  local commands = {
    {"messages", "read and write messages", messages_menu},
    {"files", "file areas and downloads", files_menu},
    {"settings", "your terminal settings and password", settings_menu},
    {"who", "who am I", who_am_i},
    {"time", "the date and time", show_time},
    {"goodbye", "end the call", function() goodbye_now() end},
  }
  if sys_local == 1 then
    commands[#commands + 1] = {"sysop", "the sysop's menu", sysop_menu}
  end
  run_menu("Main menu", commands, "Main")
end

-- Until the caller has logged on, the call has at most the log-on time the launcher gives
-- the host (the clock warns a minute before its end then, not five).
call_start = nowtime()
setusertime(math.min(CALL_MINUTES * 60, sys_timeleft))
warned[5] = true
settimeout(IDLE_SECONDS)
setfunc("timeleft", "on_timeleft()")
setfunc("timeout", "on_timeout()")
setfunc("moreprompt", "on_more()")
do
  local lines = env_number("LINES")
  screenlen(lines and lines >= 10 and lines or 24)
end

if utf8_locale() then charset(5, 1) end   -- until the caller's own setting is known
welcome()
user = log_on()
warned = {}
setusertime(CALL_MINUTES * 60 - (nowtime() - call_start))
setuid(user)
apply_settings()
local calls = (tonumber(getuservar("calls")) or 0) + 1
setuservar("calls", tostring(calls))
save_user()
fappend("lastcall.log", string.format("%s %-35s %s\n", time2str(nowtime()), user,
                                      sys_local == 1 and "local" or "line"))
say("\n%sHello, %s!%s This is your call number %d.\n", c("lgreen"), user, c("gray"), calls)
say("You have %d minutes for this call.\n", sys_timeleft // 60)
seed_board()
scan_areas()
main_menu()
goodbye_now()
