-- Message areas: picking an area, reading (new messages, by number, those to the caller,
-- from the list of headers or a search; replies and threads), private messages, writing
-- through the editor, joining and leaving, and the first message of a new board.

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

-- The date of message n with all four digits of the year: it comes with the year less 1900
-- ("126-12-21 02:47").
function message_date(n)
  local date = getmsg(n, "date")
  local y, rest = date:match("^(%d+)(%-.*)$")
  return y and string.format("%04d%s", 1900 + tonumber(y), rest) or date
end

function same_name(a, b)
  return a:lower() == b:lower()
end

-- True when message n is to the caller.
function to_me(n)
  return same_name(getmsg(n, "to"), user)
end

-- A private message (the Squish private flag), and every netmail, is for its sender, its
-- addressee and the sysop only.
function may_read(n)
  if getmsgflag(n, "private") == 0 and not marea.netmail then return true end
  return is_sysop() or to_me(n) or same_name(getmsg(n, "from"), user)
end

function show_message(n)
  local total = getmarea("total")
  if n < 1 or n > total then
    say("There is no message %d (the area has %d).\n", n, total)
    return false
  end
  if not may_read(n) then
    say("Message #%d is private.\n", n)
    return false
  end
  -- The uid names the message even when other callers' deletes move its number.
  shown_uid = getmsg(n, "uid")
  local replyto = getmsg(n, "replyto")
  local private = getmsgflag(n, "private") ~= 0
  -- Mail from the network shows where it came from.
  local where = (marea.echo or marea.netmail) and ("  (" .. getmsg(n, "origaddr"):gsub("%.0$", "") .. ")") or ""
  say("\n%s#%d of %d%s  %s%s\n", c("white"), n, total, c("gray"), message_date(n), private and "  (private)" or "")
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

function tmpname(kind)
  local id = getuid():gsub("[^%w]", "_")
  return string.format("tmp/%s.%s", id, kind)
end

-- The caller's message file in the current area, its draft and where the draft was going (one
-- per caller and area): the editor keeps the text typed in <file>.draft when the call ends
-- under it (a hang-up, the call's time, the idle limit); the info file holds to, subject, the
-- uid of the message answered and the netmail address.
function draft_files()
  local file = tmpname(marea.name:gsub("[^%w%.%-]", "_") .. ".msg")
  return file, file .. ".draft", file .. ".draftinfo"
end

function drop_draft()
  local _, text, info = draft_files()
  savestring("", text)
  savestring("", info)
end

-- What the end of the editor says: "" for an ordinary end (saved or aborted).
function editor_trouble(status)
  if status == 0 then return "" end
  if status > 128 then return string.format("it was stopped (signal %d)", status - 128) end
  return string.format("it ended with code %d", status)
end

-- Runs the editor (with the quote file, if any) for a message going to `to` ({to, subject,
-- replyto, dest}); the text written, or "". A draft the editor kept comes back into it.
function edit(quote, to)
  setnode("activity", "writing a message")
  local file, draft, info = draft_files()
  local kept = file_text(draft)
  savestring(kept, file)                        -- else no text from an earlier message
  savestring("", draft)
  if kept ~= "" then say("Your unsent text from last time is back in the editor.\n") end
  savestring(string.format("%s\n%s\n%s\n%s\n%s\n", to.to, to.subject, to.replyto or "", to.dest or "",
                           to.private and "private" or ""), info)
  -- One word per argument, no shell (run): env gives the editor the caller's window as it
  -- is now (the host reads it from the line's terminal, or the probe learned it), else the
  -- screen length.
  local lines, cols = termsize("lines"), termsize("columns")
  local cmd = {"env", "EDITOR_LINES=" .. (lines > 0 and lines or screenlen()),
               "EDITOR_COLUMNS=" .. (cols > 0 and cols or 80), "quillet"}
  if sys_local == 0 then cmd[#cmd + 1] = "-handle" cmd[#cmd + 1] = sys_comhandle end
  if getuservar("backspace") ~= "8" then cmd[#cmd + 1] = "-backspace" end
  if charset_now == 5 then cmd[#cmd + 1] = "-utf8" end
  if quote then cmd[#cmd + 1] = "-quote" cmd[#cmd + 1] = quote end
  cmd[#cmd + 1] = file
  if charset_now == 5 then
    say("Messages are kept in code page 850: a character it lacks (the euro sign, curly quotes,\n"
        .. "emoji) is saved as ?.\n")
  end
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
  -- Where the text was going stays as long as a draft does (the editor may have kept one).
  if file_text(draft) == "" then savestring("", info) end
  if trim(text) == "" then return "" end
  return text
end

-- Offers the draft of the current area, if there is one: continued (and sent when saved),
-- deleted, or kept for later. True when the caller dealt with it.
function offer_draft()
  local _, draft, info = draft_files()
  local text = file_text(draft)
  if trim(text) == "" then return false end
  local fields = {}
  for line in (file_text(info):gsub("\r", "") .. "\n"):gmatch("(.-)\n") do fields[#fields + 1] = line end
  local to = {to = (fields[1] or "") ~= "" and fields[1] or "All", subject = fields[2] or ""}
  to.replyto = (fields[3] or "") ~= "" and fields[3] or nil
  to.dest = (fields[4] or "") ~= "" and fields[4] or nil
  to.private = fields[5] == "private"
  say("\n%sYour last call ended while you were writing to %s (%s).%s\n", c("yellow"), to.to, to.subject, c("gray"))
  local k = ask_key("(C)ontinue it, (D)elete it, or Enter to keep it for later: ")
  if k == "d" then
    drop_draft()
    say("Deleted.\n")
  elseif k ~= "c" then
    say("It stays: the next e or reply in this area offers it again.\n")
  else
    say("Ctrl-Z saves, ESC ESC aborts.\n")
    local written = edit(nil, to)
    if written == "" then say("Nothing written: no message.\n") return true end
    post_own(to.to, to.subject, written, to.replyto, to.dest, to.private)
  end
  return true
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
-- answered, dest the address of a netmail, private sets the private flag (a netmail has it
-- always). The new message's number, or nil and errno when it was not saved.
function post(to, subject, text, replyto, from, dest, private)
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
  if private then putmsgflag("private", 1) end
  sendmsg()
  if errno ~= 0 then return nil, errno end
  local n = getmarea("last")
  if marea.echo or marea.netmail then system(MAIL_SCAN) end
  return n
end

-- A caller's own message: saved, and counted as read; or the caller is told it was not.
function post_own(to, subject, text, replyto, dest, private)
  local n, err = post(to, subject, text, replyto, nil, dest, private)
  if not n then
    say("%sYour message was NOT saved: %s.%s\n", c("lred"), why_not(err), c("gray"))
    return
  end
  markmsg(n, 1)
  say("%sYour message is saved as #%d%s.%s\n", c("lgreen"), n, private and " (private)" or "", c("gray"))
end

-- Whether a message to a person is to be private: offered in the board's own areas (an
-- echomail area carries every message to other boards, where the flag means nothing).
function ask_private(to)
  if marea.echo or marea.netmail or same_name(to, "All") then return false end
  return yes(string.format("Private: only you, %s and the sysop can read it?", to))
end

function reply(n)
  if offer_draft() then return end
  local uid = shown_uid
  local from, subject = getmsg(n, "from"), getmsg(n, "subject")
  if not subject:find("^Re:") then subject = "Re: " .. subject end
  subject = subject:sub(1, 71)
  -- A reply is as private as the message it answers.
  local private = getmsgflag(n, "private") ~= 0
  if private then say("The message is private, and so is the reply.\n") end
  local quote = tmpname("quote")
  savestring(quote_of(n), quote)
  say("Replying to %s. In the editor Ctrl-W goes to the quote, Enter copies a line, Ctrl-Z saves, ESC ESC aborts.\n", from)
  local dest = marea.netmail and getmsg(n, "origaddr"):gsub("%.0$", "") or nil
  local text = edit(quote, {to = from, subject = subject, replyto = uid, dest = dest, private = private})
  if text == "" then
    say("Nothing written: no reply.\n")
  else
    post_own(from, subject, text, uid, dest, private)
  end
end

function enter_message()
  if offer_draft() then return end
  local dest
  local to = ask(marea.netmail and "To (Name@zone:net/node): " or "To (Enter for All): ")
  if marea.netmail then
    to, dest = to:match("^(.-)%s*@%s*(%d+:%d+/%d+[%.%d]*)$")
    if not to or to == "" then say("Write the address as Name@2:9999/1.\n") return end
  end
  if to == "" then to = "All" end
  to = to:sub(1, 35)
  local private = ask_private(to)
  local subject = ask("Subject: ")
  if subject == "" then say("No subject: no message.\n") return end
  say("Ctrl-Z saves, ESC ESC aborts.\n")
  to, subject = to:sub(1, 35), subject:sub(1, 71)
  local text = edit(nil, {to = to, subject = subject, dest = dest, private = private})
  if text == "" then say("Nothing written: no message.\n") return end
  post_own(to, subject, text, nil, dest, private)
end

function may_delete(n)
  return same_name(getmsg(n, "from"), user) or is_sysop()
end

------------------------------------------------------------------------------------------
-- Reading: the reader and the walks it follows
------------------------------------------------------------------------------------------

-- A walk says which message the reader shows after n (nil: none) and what it says at the
-- end. The lowest unread message the caller may read; one that is private to others is
-- marked read in the caller's map on the way, so that it no longer counts as new.
NEW_WALK = {
  after = function()
    local n = nextmsg(-1)
    while n > 0 and not may_read(n) do
      markmsg(n, 1)
      n = nextmsg(-1)
    end
    return n > 0 and n or nil
  end,
  done = "No more new messages here.",
}

-- The next unread message to the caller after n.
TO_ME_WALK = {
  after = function(n)
    for m = n + 1, getmarea("total") do
      if markmsg(m) == 0 and to_me(m) then return m end
    end
    return nil
  end,
  done = "No more new messages to you here.",
}

-- Only the one message.
ONE_WALK = {after = function() return nil end, done = nil}

-- The message before n that the caller may read, or nil.
local function previous_readable(n)
  for m = n - 1, 1, -1 do
    if may_read(m) then return m end
  end
  return nil
end

-- Reads message n, then what the walk (NEW_WALK when none is given) leads to: the next
-- message, the previous one, the same again, a reply, the thread of replies. "quit" when
-- the caller ended it with Q.
function reader(n, walk)
  walk = walk or NEW_WALK
  local shown = nil          -- the message on the screen now
  while n do
    if n ~= shown and not show_message(n) then return end
    shown = n
    local k = ask_key(string.format("\n%s[N]ext, [P]revious, [A]gain, [R]eply, [T]hread, [D]elete, [Q]uit:%s ",
                                    c("lcyan"), c("gray")))
    local following
    if k == "q" then
      return "quit"
    elseif k == "a" then
      following, shown = n, nil
    elseif k == "p" then
      following = previous_readable(n)
      if not following then say("There is no message before this one.\n") following = n end
    elseif k == "t" then
      local next_in_thread = nextmsg(n)
      if next_in_thread > 0 then
        following = next_in_thread
      else
        say("Nothing unread in this thread.\n")
      end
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
          n = now - 1               -- the messages after it moved down by one
        elseif errno == -8 then
          say("That message is gone already.\n")
        else
          say("The message could not be deleted: %s.\n", why_not(errno))
        end
        shown = nil
      end
    end
    if not following then
      following = walk.after(n)
      if not following and walk.done then say("%s\n", walk.done) end
    end
    n = following
  end
end

function read_new()
  local n = NEW_WALK.after()
  if not n then say("No new messages in %s.\n", marea.title) return end
  reader(n)
end

function read_number()
  local total = getmarea("total")
  if total == 0 then say("There are no messages in %s.\n", marea.title) return end
  local n = ask_number(string.format("Message number (1-%d): ", total), 1, total)
  if n then reader(n) end
end

function read_to_me()
  local n = TO_ME_WALK.after(0)
  if not n then say("No new messages to you in %s.\n", marea.title) return end
  reader(n, TO_ME_WALK)
end

------------------------------------------------------------------------------------------
-- The list of headers and the search
------------------------------------------------------------------------------------------

local HEADER_FORMAT = "%5s %-18.18s %-18.18s %-24.24s %s\n"

-- Lists the headers of the messages numbered from first on that the caller may read and
-- that match(n) takes (every one without match); then the caller may pick one to read.
function pick_from_headers(first, match)
  say("\n%s" .. HEADER_FORMAT .. "%s", c("white"), "#", "From", "To", "Subject", "Date", c("gray"))
  local shown = 0
  for n = first, getmarea("total") do
    if may_read(n) and (not match or match(n)) then
      shown = shown + 1
      local mark = markmsg(n) == 0 and "*" or " "
      if say(HEADER_FORMAT, n .. mark, getmsg(n, "from"), getmsg(n, "to"), getmsg(n, "subject"),
             message_date(n):sub(1, 10)) == 1 then
        break
      end
    end
  end
  if shown == 0 then say("  (none)\n") return end
  local n = ask_number("Number to read (* new; Enter for none): ", 1, getmarea("total"))
  if n then reader(n, ONE_WALK) end
end

-- The list starts at the first new message (at #1 when none is new).
function list_headers()
  if getmarea("total") == 0 then say("There are no messages in %s.\n", marea.title) return end
  local first = NEW_WALK.after() or 1
  if first > 1 then say("\nFrom the first new message on, #%d:", first) end
  pick_from_headers(first)
end

local SEARCH_PARTS = {s = {"subject"}, f = {"from"}, t = {"body"}, a = {"subject", "from", "body"}}

function find_messages()
  local text = ask("Search for: "):lower()
  if text == "" then return end
  local parts = SEARCH_PARTS[ask_key("In the (S)ubject, (F)rom, (T)ext or (A)ll of them? ")]
  if not parts then return end
  pick_from_headers(1, function(n)
    for _, part in ipairs(parts) do
      if getmsg(n, part):lower():find(text, 1, true) then return true end
    end
    return false
  end)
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
