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

function tmpname(kind)
  local id = getuid():gsub("[^%w]", "_")
  return string.format("tmp/%s.%s", id, kind)
end

-- The caller's draft in the current area (one per caller and area): the text the editor
-- kept when the caller hung up in it, and to, subject and the message answered.
function draft_files()
  local base = tmpname(marea.name:gsub("[^%w%.%-]", "_"))
  return base .. ".draft", base .. ".draftinfo"
end

function drop_draft()
  local text, info = draft_files()
  savestring("", text)
  savestring("", info)
end

-- What the end of the editor says: "" for an ordinary end (saved or aborted).
function editor_trouble(status)
  if status == 0 then return "" end
  if status > 128 then return string.format("it was stopped (signal %d)", status - 128) end
  return string.format("it ended with code %d", status)
end

-- Runs the editor on file (with the quote file, if any), starting from the text start; the
-- text written, or "". While it runs, the draft files hold where the text goes: a hang-up
-- leaves the text typed there (the editor writes it to its -temp file) for the next call.
function edit(file, quote, start, to, subject, replyto)
  savestring(start or "", file)                 -- no text from an earlier message
  local draft, info = draft_files()
  savestring("", draft)
  savestring(string.format("%s\n%s\n%s\n", to, subject, replyto or ""), info)
  -- One word per argument, no shell (run): env gives the editor the caller's window as it
  -- is now (the host reads it from the line's terminal, or the probe learned it), else the
  -- screen length.
  local lines, cols = termsize("lines"), termsize("columns")
  local cmd = {"env", "EDITOR_LINES=" .. (lines > 0 and lines or screenlen()),
               "EDITOR_COLUMNS=" .. (cols > 0 and cols or 80), "quillet", "-temp", draft}
  if sys_local == 0 then cmd[#cmd + 1] = "-handle" cmd[#cmd + 1] = sys_comhandle end
  if getuservar("backspace") ~= "8" then cmd[#cmd + 1] = "-backspace" end
  if charset_now == 5 then cmd[#cmd + 1] = "-utf8" end
  if quote then cmd[#cmd + 1] = "-quote" cmd[#cmd + 1] = quote end
  cmd[#cmd + 1] = file
  local status = run(table.unpack(cmd))
  clear(1)
  local text = file_text(file)
  savestring("", file)
  if quote then savestring("", quote) end
  local trouble = editor_trouble(status or 0)
  if trouble ~= "" then
    print("the editor of " .. user .. ": " .. trouble)
    say("%sThe editor did not end as it should: %s. What you typed meanwhile was dropped.%s\n",
        c("lred"), trouble, c("gray"))
  end
  -- Kept only for a caller who is gone; this caller is still here.
  drop_draft()
  if trim(text) == "" then return "" end
  return text
end

-- Offers the draft of the current area, if there is one: continued (and sent when saved),
-- deleted, or kept for later. True when the caller dealt with it.
function offer_draft()
  local draft, info = draft_files()
  local text = file_text(draft)
  if trim(text) == "" then return false end
  local fields = {}
  for line in (file_text(info):gsub("\r", "") .. "\n"):gmatch("(.-)\n") do fields[#fields + 1] = line end
  local to, subject = fields[1] or "All", fields[2] or ""
  local replyto = whole(fields[3], 1, 2147483647)
  say("\n%sYour call ended while you were writing to %s (%s).%s\n", c("yellow"), to, subject, c("gray"))
  local k = ask_key("(C)ontinue it, (D)elete it, or Enter to keep it for later: ")
  if k == "d" then
    drop_draft()
    say("Deleted.\n")
    return true
  elseif k ~= "c" then
    return false
  end
  say("Ctrl-Z saves, ESC ESC aborts.\n")
  local written = edit(tmpname("msg"), nil, text, to, subject, replyto)
  if written == "" then say("Nothing written: no message.\n") return true end
  post_own(to, subject, written, replyto)
  return true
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
  local text = edit(tmpname("msg"), quote, nil, from, subject, n)
  if text == "" then
    say("Nothing written: no reply.\n")
  else
    post_own(from, subject, text, n)
  end
end

function enter_message()
  if offer_draft() then return end
  local to = ask("To (Enter for All): ")
  if to == "" then to = "All" end
  local subject = ask("Subject: ")
  if subject == "" then say("No subject: no message.\n") return end
  say("Ctrl-Z saves, ESC ESC aborts.\n")
  to, subject = to:sub(1, 35), subject:sub(1, 71)
  local text = edit(tmpname("msg"), nil, nil, to, subject, nil)
  if text == "" then say("Nothing written: no message.\n") return end
  post_own(to, subject, text, nil)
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
  local total = getmarea("total")
  if total < 1 then say("There are no messages in %s.\n", marea.title) return end
  local n = ask_number(string.format("Message number (1-%d): ", total), 1, total)
  if n then reader(n) end
end

function pick_area()
  for i, a in ipairs(MSG_AREAS) do
    local member = msgmember(a.name) == 1 and "*" or " "
    say("%s%2d%s %s %-20s %s\n", c("white"), i, c("gray"), member, a.name, a.title)
  end
  local i = ask_number("Area number: ", 1, #MSG_AREAS)
  if i then select_marea(MSG_AREAS[i]) say("Now in %s.\n", MSG_AREAS[i].title) end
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

function join_area() join_leave(true) end
function leave_area() join_leave(false) end

function messages_menu()
  if not marea then
    if not MSG_AREAS[1] then say("This board has no message areas.\n") return end
    select_marea(MSG_AREAS[1])
  end
  say("\nMessage area: %s (%s, %d new)\n", marea.title, plural(getmarea("total"), "message"), getmarea("unread"))
  offer_draft()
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
