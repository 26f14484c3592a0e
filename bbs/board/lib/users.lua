-- The caller: log-on and registration, the record and its settings, who am I, the end of
-- the call.

user = nil                 -- the caller's name once logged on

-- A name in small letters without its blanks: how two names that look alike compare.
local function name_key(name)
  return (name:lower():gsub("%s", ""))
end

-- True when the name stands for the board, so that no caller may register it: Sysop, the
-- sysop's own name (SYSOP_NAME, which the sysop registers on the console), All, NEW and the
-- board's name, in any case and spacing.
function reserved_name(name)
  local key = name_key(name)
  for _, taken in ipairs({"Sysop", "All", "NEW", BOARD_NAME}) do
    if key == name_key(taken) then return true end
  end
  return key == name_key(SYSOP_NAME) and sys_local == 0
end

function save_user()
  if saveuser(user) ~= 0 then
    say("Sorry, your settings could not be saved.\n")
  end
end

function ask_password(prompt)
  return ask(prompt, 42)
end

-- The host makes and checks password hashes (Argon2id): the record keeps only the hash.
function password_matches(pw, name)
  return checkpassword(pw, name or user) == 1
end

-- A new record for name, or false. The name was checked by the host's rule; the record is
-- made only if no one took the name meanwhile.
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
  setpassword(pw)
  setuservar("calls", "0")
  setuservar("lastcall", "0")
  -- The set and length of this call: learned from the terminal until the caller chooses.
  setuservar("charset", tostring(charset_now))
  setuservar("screenlen", tostring(screenlen()))
  setuservar("colour", "1")
  setuservar("backspace", "127")
  setuservar("hotkeys", HOT_KEYS and "1" or "0")
  setuservar("sysop", "0")
  ask_new_user_questions()
  local made = newuser(name)
  if made == 1 then
    say("That name was just taken.\n")
    return false
  elseif made ~= 0 then
    say("Sorry, your record could not be made. Please call again later.\n")
    bye()
  end
  say("You are registered. Welcome aboard!\n")
  return true
end

-- Registration, offered as its own word at the name prompt: the name, checked by the host's
-- one rule before any password is asked.
function register()
  local name = ask("The name you want to use: ")
  local problem = checkname(name)
  if problem ~= "" then
    say("%s\n", problem)
  elseif reserved_name(name) then
    say("That name stands for the board; please pick another.\n")
  elseif loaduser(name) == 0 then
    say("That name is taken.\n")
  elseif new_user(name) then
    return name
  end
  return nil
end

-- The user variable that keeps the answer to a new-user question: "q_" and the question's
-- name, so that no answer can set one of the board's own variables (such as sysop).
function question_var(q)
  return "q_" .. q.name
end

-- The questions of NEW_USER_QUESTIONS, asked of a new caller and kept in the record (an
-- answer keeps at most 64 characters, as a user variable does).
function ask_new_user_questions()
  if #NEW_USER_QUESTIONS > 0 then say("\nA few questions for the sysop (Enter skips one):\n") end
  for _, q in ipairs(NEW_USER_QUESTIONS) do
    local answer = printable(ask(q.ask .. " ")):sub(1, 64)
    if setuservar(question_var(q), answer) ~= 0 then
      print(string.format("config.lua: the new-user question %q has a name no user variable can have", q.name))
    end
  end
end

wrong_passwords = 0

-- One password try for name. Every name, known or not, gets the same prompt, the same wait
-- after earlier failures and the same answer, so the answers tell no one which names exist.
-- Three wrong ones end the call.
function try_password(name)
  if loaduser(name) ~= 0 then inituser() end
  local wait = logonwait(name)
  if wait > 0 then
    say("%sToo many wrong passwords: yours is checked in %s.%s\n", c("yellow"),
        plural(wait, "second"), c("gray"))
  end
  if password_matches(ask_password("Password: "), name) then
    local real = getuservar("name")
    return real ~= "" and real or name
  end
  say("%sWrong name or password.%s\n", c("lred"), c("gray"))
  wrong_passwords = wrong_passwords + 1
  if wrong_passwords >= 3 then
    say("Three wrong passwords. Goodbye.\n")
    print("three wrong passwords, the last for " .. name)
    bye()
  end
  return nil
end

-- The caller's name, once logged on or registered; five tries, then the call ends.
function log_on()
  for _ = 1, 5 do
    local name = ask(string.format("\n%sYour name%s (or NEW to register): ", c("white"), c("gray")))
    if name:lower() == "new" then
      local made = register()
      if made then return made end
    elseif name ~= "" then
      local real = try_password(name)
      if real then return real end
    end
  end
  say("Goodbye.\n")
  bye()
end

-- The user's settings take effect. A character set or screen length the caller chose in the
-- settings (ownset, ownlen) wins; otherwise the terminal's own answer and window do, and the
-- record keeps them for a next call whose terminal tells nothing.
function apply_settings()
  local saved = whole(getuservar("charset"), 1, #CHARSET_NAMES)
  local cs = saved
  if getuservar("ownset") ~= "1" or not saved then cs = learned_charset(saved or 1) end
  set_charset_now(cs)
  setuservar("charset", tostring(cs))
  local len = whole(getuservar("screenlen"), 10, 200)
  if getuservar("ownlen") ~= "1" or not len then len = window_lines() or len or 24 end
  screenlen(len)
  setuservar("screenlen", tostring(len))
  use_colour = getuservar("colour") ~= "0"
  setsysvar("colour", use_colour and 1 or 0)
end

previous_call = 0          -- when the caller's call before this one started (0: none)

-- The call of the caller just logged on: refused when the user is on another node already,
-- else counted and greeted, with the last callers. Its start is written at once as the
-- record's lastcall, so that a call that ends by a hang-up (as most do) is still the next
-- call's "call before this one"; lastend follows the caller's activity.
function start_session(name)
  refuse_second_logon(name)
  warned = {}
  setusertime(CALL_MINUTES * 60 - (nowtime() - call_start))
  user = name
  setuid(user)
  apply_settings()
  previous_call = whole(getuservar("lastcall"), 1, 2147483647) or 0
  local calls = (whole(getuservar("calls"), 0, 999999999) or 0) + 1
  setuservar("calls", tostring(calls))
  setuservar("lastcall", tostring(nowtime()))
  setuservar("lastend", tostring(nowtime()))
  save_user()
  say("\n%sHello, %s!%s This is your call number %d.\n", c("lgreen"), user, c("gray"), calls)
  say("You have %s for this call.\n", plural(sys_timeleft // 60, "minute"))
  last_callers(10, true)
end

activity_saved = 0

-- The caller is still on: lastend moves on (written at most once a minute), so a hang-up
-- leaves the time of the caller's last command.
function note_activity()
  if not user or nowtime() - activity_saved < 60 then return end
  activity_saved = nowtime()
  setuservar("lastend", tostring(activity_saved))
  save_user()
end

-- True when the caller's record carries the sysop mark.
function is_sysop()
  return user ~= nil and getuservar("sysop") == "1"
end

-- When the caller's previous call started, or 0 for none (the record's lastcall is this
-- call's start from the log-on on).
function last_call_time()
  return previous_call or 0
end

------------------------------------------------------------------------------------------
-- Other users' records, read as files: the caller's own table stays as it is
------------------------------------------------------------------------------------------

-- The names of every record, in the order of the alphabet.
function user_names()
  local names = {}
  local f = ffindfirst("users/*")
  while f do
    if not (f:lower():find("%.new$") or f:lower():find("%.bak$")) then names[#names + 1] = f end
    f = ffindnext()
  end
  table.sort(names, function(a, b) return a:lower() < b:lower() end)
  return names
end

-- The record's name as it is saved for a name typed in any case, or nil when there is none.
function record_name(typed)
  -- A name that ffindfirst would read as a pattern or a path names no record.
  if typed == "" or typed:find("[%c/\\:*?]") or typed:find("%.%.") then return nil end
  return ffindfirst("users/" .. typed)
end

-- The variables of a record, by their names in small letters, or nil when it cannot be read.
function read_record(name)
  local text = file_text("users/" .. name)
  if text == "" then return nil end
  local vars = {}
  for line in text:gmatch("[^\r\n]+") do
    local var, value = line:match("^(%S+)%s*(.-)%s*$")
    if var then vars[var:lower()] = value end
  end
  return vars
end

-- Runs change() with the record of name as the user table and saves it, then takes the
-- caller's own record back; false when there is no such record or it could not be saved.
function with_record(name, change)
  save_user()
  local ok = loaduser(name) == 0
  if ok then
    change()
    ok = saveuser(name) == 0
  end
  loaduser(user)
  return ok
end

-- The user list: name, last call, calls.
function list_users()
  say("\n%s%-35s %-10s %5s%s\n", c("white"), "Name", "Last call", "Calls", c("gray"))
  for _, name in ipairs(user_names()) do
    local r = read_record(name) or {}
    local last = tonumber(r.lastcall) or 0
    if say("%-35s %-10s %5s%s\n", r.name or name, last > 0 and date_of(last) or "never", r.calls or "0",
           r.sysop == "1" and "  (sysop)" or "") == 1 then
      break
    end
  end
end

function goodbye_now()
  if user then
    setuservar("lastend", tostring(nowtime()))
    save_user()
  end
  say("\n%sThanks for calling %s!%s\n", c("lgreen"), BOARD_NAME, c("gray"))
  bye()
end

------------------------------------------------------------------------------------------
-- The caller's settings (the settings menu), who am I, the time
------------------------------------------------------------------------------------------

CHARSET_NAMES = {"code page 850", "code page 437", "ISO 8859-1", "7-bit Swedish", "UTF-8"}

function show_settings()
  say("\nYour settings:\n")
  say("  character set  %s (%s)\n", CHARSET_NAMES[charset_now] or "?",
      getuservar("ownset") == "1" and "your choice" or "as your terminal says")
  say("  screen length  %d lines (%s)\n", screenlen(),
      getuservar("ownlen") == "1" and "your choice" or "your window's")
  say("  colour         %s\n", use_colour and "on" or "off")
  say("  Backspace key  sends %s\n", getuservar("backspace") == "8" and "8 (Ctrl-H)" or "127 (DEL)")
  say("  hot keys       %s\n", hot_keys() and "on: one key picks a command" or "off: commands end with Enter")
end

function set_charset()
  say("  0 as your terminal says\n")
  for i, s in ipairs(CHARSET_NAMES) do say("  %d %s\n", i, s) end
  local n = ask_number("Set: ", 0, #CHARSET_NAMES)
  if not n then return end
  setuservar("ownset", n == 0 and "0" or "1")
  if n > 0 then setuservar("charset", tostring(n)) end
  apply_settings()
  save_user()
  say("Character set: %s.\n", CHARSET_NAMES[charset_now])
end

function set_screen_length()
  local n = ask_number("Lines on your screen (10-200, 0 for your window's): ", 0, 200)
  if not n then return end
  if n > 0 and n < 10 then say("Please type a whole number from 10 to 200, or 0.\n") return end
  setuservar("ownlen", n == 0 and "0" or "1")
  if n > 0 then setuservar("screenlen", tostring(n)) end
  apply_settings()
  save_user()
  say("Screen length: %d lines.\n", screenlen())
end

function toggle_colour()
  setuservar("colour", use_colour and "0" or "1")
  apply_settings()
  save_user()
  say("Colour is %s.\n", use_colour and "on" or "off")
end

function toggle_backspace()
  setuservar("backspace", getuservar("backspace") == "8" and "127" or "8")
  save_user()
  say("Your Backspace key sends %s.\n", getuservar("backspace"))
end

function toggle_hot_keys()
  setuservar("hotkeys", hot_keys() and "0" or "1")
  save_user()
  if hot_keys() then
    say("Hot keys are on: a command's key alone picks it.\n")
  else
    say("Hot keys are off: type a command (or its key) and Enter.\n")
  end
end

function change_password()
  if not password_matches(ask_password("Your password now: ")) then
    say("That is not your password.\n")
    return
  end
  local pw = ask_password("New password: ")
  if #pw < 6 then say("That is too short.\n") return end
  if ask_password("Once more: ") ~= pw then say("The two did not match.\n") return end
  setpassword(pw)
  save_user()
  say("Password changed.\n")
end

function settings_menu()
  show_settings()
  run_menu(MENUS.settings)
end

function who_am_i()
  say("\nYou are %s%s%s, on call %s.\n", c("white"), user, c("gray"), getuservar("calls"))
  say("Your call before this one: %s.\n", previous_call > 0 and time2str(previous_call) or "none")
  say("Time left in this call: %d:%02d.\n", sys_timeleft // 60, sys_timeleft % 60)
  say("Your line: %s.\n", sys_local == 1 and "the local console" or ("handle " .. sys_comhandle))
  local lines, cols = termsize("lines"), termsize("columns")
  if lines > 0 and cols > 0 then say("Your window: %d columns, %d lines.\n", cols, lines) end
end

function show_time()
  say("It is %s. You have %s left.\n", time2str(nowtime()), plural(sys_timeleft // 60, "minute"))
end
