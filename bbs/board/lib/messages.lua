-- Message areas: picking an area, reading (with replies and threads), writing through the
-- editor, joining and leaving, and the first message of a new board.

marea = nil                -- the current message area (an entry of MSG_AREAS)

function select_marea(area)
  if gotomarea(area.path, area.name) ~= 0 then
    say("That area cannot be opened now.\n")
    return false
  end
  marea = area
  return true
end

shown_uid = nil            -- "uid;number" of the message show_message showed last

function show_message(n)
  local total = getmarea("total")
  if n < 1 or n > total then
    say("There is no message %d (the area has %d).\n", n, total)
    return false
  end
  -- The uid names the message even when other callers' deletes move its number.
  shown_uid = getmsg(n, "uid")
  local replyto = getmsg(n, "replyto")
  -- The date comes with the year less 1900 ("126-12-21 02:47"): show all four digits.
  local y, rest = getmsg(n, "date"):match("^(%d+)(%-.*)$")
  local date = y and string.format("%04d%s", 1900 + tonumber(y), rest) or getmsg(n, "date")
  if marea.netmail and not may_delete(n) and getmsg(n, "to"):lower() ~= user:lower() then
    say("Message %d is not yours.\n", n)
    return true
  end
  -- Mail from the network shows where it came from.
  local where = (marea.echo or marea.netmail) and ("  (" .. getmsg(n, "origaddr"):gsub("%.0$", "") .. ")") or ""
  say("\n%s#%d of %d%s  %s\n", c("white"), n, total, c("gray"), date)
  say("%sFrom:%s %s%s\n", c("lcyan"), c("gray"), getmsg(n, "from"), where)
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
  setnode("activity", "writing a message")
  -- A text the editor kept as a draft when a call ran out comes back to be finished.
  local draft = file_text(file .. ".draft")
  savestring(draft, file)                       -- else no text from an earlier message
  if draft ~= "" then
    savestring("", file .. ".draft")
    say("Your unsent text from last time is back in the editor.\n")
  end
  -- One word per argument, no shell (run): env sets the editor's window size.
  local lines, cols = env_number("LINES"), env_number("COLUMNS")
  local cmd = {"env", "EDITOR_LINES=" .. (lines or screenlen() + 1), "EDITOR_COLUMNS=" .. (cols or 80), "quillet"}
  if sys_local == 0 then cmd[#cmd + 1] = "-handle" cmd[#cmd + 1] = sys_comhandle end
  if getuservar("backspace") ~= "8" then cmd[#cmd + 1] = "-backspace" end
  if getuservar("charset") == "5" then cmd[#cmd + 1] = "-utf8" end
  if quote then cmd[#cmd + 1] = "-quote" cmd[#cmd + 1] = quote end
  cmd[#cmd + 1] = file
  run(table.unpack(cmd))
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

-- The number message `uid` ("uid;number", as getmsg gives it) has now, nil when it is gone:
-- numbers only move down, so it is looked for from where it was.
function number_of(uid)
  local n = tonumber((uid or ""):match(";(%d+)$") or "")
  local id = (uid or ""):match("^(%d+);")
  if not n or not id then return nil end
  for k = math.min(n, getmarea("total")), 1, -1 do
    local here = getmsg(k, "uid"):match("^(%d+);")
    if here == id then return k end
    if tonumber(here or "0") < tonumber(id) then return nil end
  end
  return nil
end

-- Why a message could not be saved or deleted, from errno (see the scripting reference).
local WHY = {
  [-3] = "the area is busy (another program kept it locked); please try again in a moment",
  [-4] = "there is no room left for messages; please tell the sysop",
  [-5] = "the area is gone or cannot be written",
  [-6] = "the area is damaged; please tell the sysop",
  [-7] = "there was nothing to save",
}
function why_not(code) return WHY[code] or ("error " .. tostring(code)) end

-- Stores a message in the current area; replyto is the uid ("uid;number") of the message
-- answered, dest the address of a netmail. The new message's number, or nil and errno when
-- it was not saved.
function post(to, subject, text, replyto, from, dest)
  local body = text:gsub("\r\n?", "\n"):gsub("\n+$", "") .. "\n"
  local control = ""
  if marea.netmail then
    control = string.format("\1MSGID: %s %08x", NET_ADDRESS, msgid())
  elseif marea.echo then
    local id = string.format("%s %08x", NET_ADDRESS, msgid())
    control = "\1MSGID: " .. id
    local answered = replyto and number_of(replyto)
    if answered then
      local theirs = getmsg(answered, "control"):match("\nMSGID: ([^\n]+)")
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
  if marea.echo or marea.netmail then putmsg("origaddr", NET_ADDRESS) end
  if dest then
    putmsg("destaddr", dest)
    putmsgflag("private", 1)
  end
  putmsgflag("local", 1)          -- written here: the mailer's scan sends it
  local answered = replyto and number_of(replyto)
  if answered then putmsg("replyto", tostring(answered)) end
  sendmsg()
  if errno ~= 0 then return nil, errno end
  local n = getmarea("last")
  if marea.echo or marea.netmail then system(MAIL_SCAN) end
  return n
end

-- A caller's own message: saved, and counted as read; or the caller is told it was not.
function post_own(to, subject, text, replyto, dest)
  local n, err = post(to, subject, text, replyto, nil, dest)
  if not n then
    say("%sYour message was NOT saved: %s.%s\n", c("lred"), why_not(err), c("gray"))
    return
  end
  markmsg(n, 1)
  say("%sYour message is saved as #%d.%s\n", c("lgreen"), n, c("gray"))
end

function reply(n)
  local uid = shown_uid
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
    local dest = marea.netmail and getmsg(n, "origaddr"):gsub("%.0$", "") or nil
    post_own(from, subject, text, uid, dest)
  end
end

function enter_message()
  local dest
  local to = ask(marea.netmail and "To (Name@zone:net/node): " or "To (Enter for All): ")
  if marea.netmail then
    to, dest = to:match("^(.-)%s*@%s*(%d+:%d+/%d+[%.%d]*)$")
    if not to or to == "" then say("Write the address as Name@2:9999/1.\n") return end
  end
  if to == "" then to = "All" end
  local subject = ask("Subject: ")
  if subject == "" then say("No subject: no message.\n") return end
  say("Ctrl-Z saves, ESC ESC aborts.\n")
  local text = edit(tmpname("msg"))
  if text == "" then say("Nothing written: no message.\n") return end
  post_own(to:sub(1, 35), subject:sub(1, 71), text, nil, dest)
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
      local now = number_of(shown_uid)   -- where the message shown is now
      if not now then
        say("That message is gone already.\n")
      elseif not may_delete(now) then
        say("Only the writer or the sysop may delete a message.\n")
      elseif yes("Delete message " .. n .. "?") then
        local uid = tonumber((shown_uid or ""):match("^(%d+);") or "0")
        if delmsguid(uid) == 0 then
          say("Deleted.\n")
        elseif errno == -8 then
          say("That message is gone already.\n")
        else
          say("The message could not be deleted: %s.\n", why_not(errno))
        end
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
    if errno ~= 0 then say("Your list of areas and read messages could not be saved now.\n") end
  end
end

function join_area() join_leave(true) end
function leave_area() join_leave(false) end

function messages_menu()
  if not marea then
    if not MSG_AREAS[1] then say("This board has no message areas.\n") return end
    select_marea(MSG_AREAS[1])
  end
  say("\nMessage area: %s (%s, %d new)\n", marea.title, plural(getmarea("total"), "message"), getmarea("unread"))
  run_menu(MENUS.messages)
end

-- A new board's first area gets a first message, so that there is something to read.
function seed_board()
  local area = MSG_AREAS[1]
  if not area or not select_marea(area) or getmarea("total") > 0 then return end
  local text = board_text("first_message")
  if text == "" then return end
  post("All", "Welcome to the board", text, nil, SYSOP_NAME)
end
