-- The sysop's menu, for callers whose record carries the sysop mark (`sysop 1`): on the
-- console at once, from a caller's line after the password once more. In it: the users, a
-- user's record, the sysop mark, a new password, deleting a user, the last callers, who is
-- online and the failed log-ons. The console names the board's sysop the first time it is
-- used.

sysop_confirmed = false    -- the password was typed again in this call

-- The user the sysop names, as the record is saved; nil (said) for none.
local function ask_user(prompt)
  local name = record_name(ask(prompt))
  if not name then say("No such user.\n") end
  return name
end

-- The record's lines for the sysop: every variable but the password's, and the answers to
-- the new-user questions under their questions.
function show_user_record()
  local name = ask_user("User: ")
  if not name then return end
  local text = file_text("users/" .. name)
  local hidden = {pwsalt = true, pwrounds = true, pwhash = true, passhash = true}
  local questions = {}
  for _, q in ipairs(NEW_USER_QUESTIONS) do questions[question_var(q):lower()] = q.ask end
  say("\n")
  for line in text:gmatch("[^\r\n]+") do
    local var, value = line:match("^(%S+)%s*(.-)%s*$")
    if var and questions[var:lower()] then
      say("  %s %s\n", questions[var:lower()], printable(value))
    elseif var and not hidden[var:lower()] then
      say("  %-16s %s\n", var, printable(value))
    end
  end
end

function toggle_sysop_mark()
  local name = ask_user("User to get or lose the sysop mark: ")
  if not name then return end
  local now = (read_record(name) or {}).sysop == "1"
  if not yes(string.format("%s %s the sysop mark. %s it?", name, now and "has" or "has not",
                           now and "Clear" or "Set")) then
    return
  end
  if with_record(name, function() setuservar("sysop", now and "0" or "1") end) then
    say("%s %s.\n", name, now and "is no longer a sysop" or "is a sysop now")
    print(string.format("sysop %s: %s the sysop mark of %s", user, now and "cleared" or "set", name))
  else
    say("The record could not be changed.\n")
  end
end

function reset_password()
  local name = ask_user("User who gets a new password: ")
  if not name then return end
  local pw = ask_password("The new password (6 characters or more): ")
  if #pw < 6 then say("That is too short.\n") return end
  if ask_password("Once more: ") ~= pw then say("The two did not match.\n") return end
  if with_record(name, function() setpassword(pw) end) then
    say("%s has the new password now.\n", name)
    print(string.format("sysop %s: a new password for %s", user, name))
  else
    say("The record could not be changed.\n")
  end
end

function delete_user()
  local name = ask_user("User to delete: ")
  if not name then return end
  if name:lower() == user:lower() then say("You cannot delete your own record.\n") return end
  if not yes("Delete " .. name .. ", the record and the map of read messages?") then return end
  if fdelete("users/" .. name) ~= 0 then say("The record could not be deleted.\n") return end
  fdelete("msgmap/" .. name)
  say("%s is deleted.\n", name)
  print(string.format("sysop %s: deleted the user %s", user, name))
end

function show_callers()
  last_callers(15)
end

-- The table of failed log-ons (failed-logons): each address or name with its failures and
-- when its next try may come; one entry or all of them can be forgotten.
function show_logons()
  local lines = {}
  local n = loadarray("failed-logons", lines)
  local shown = 0
  for i = 1, n do
    local kind, failures, next_try, key = lines[i]:match("^(%a+) (%d+) (%d+) (.-)\r?\n?$")
    if kind then
      shown = shown + 1
      say("  %-7s %-35s %3s failures, next try %s\n", kind, key, failures, time2str(tonumber(next_try)))
    end
  end
  if shown == 0 then say("No failed log-ons.\n") return end
  local key = ask("Forget which address or name (* all, Enter none): ")
  if key == "" then return end
  local forgotten = clearlogons(key == "*" and "" or key)
  say("%s forgotten.\n", plural(forgotten, "entry", "entries"))
end

function sysop_menu()
  if sys_local == 0 and not sysop_confirmed then
    if not password_matches(ask_password("Your password once more, for the sysop's menu: ")) then
      say("That is not your password.\n")
      print("sysop menu: a wrong password for " .. user)
      return
    end
    sysop_confirmed = true
  end
  run_menu(MENUS.sysop)
end

SYSOP_QUESTION_FILE = "sysop-question"  -- when and whom the console asked, and the answer

-- The console asks once, while no record carries the sysop mark, whether the account just
-- logged on is the sysop's; a yes marks it. The question is not asked again, whatever the
-- answer (deleting SYSOP_QUESTION_FILE brings it back); the console is an ordinary caller's
-- terminal for every other account.
function name_the_sysop()
  if sys_local == 0 or is_sysop() or fexists(SYSOP_QUESTION_FILE) == 1 then return end
  for _, name in ipairs(user_names()) do
    if (read_record(name) or {}).sysop == "1" then return end
  end
  say("\nThis board has no sysop yet. ")
  local mine = yes("Are you the sysop, " .. user .. "?")
  fappend(SYSOP_QUESTION_FILE, string.format("%s %s: %s\n", time2str(nowtime()), user, mine and "yes" or "no"))
  if not mine then
    say("Then give the sysop's account the sysop mark by hand (docs/sysop.md, Users and sysop rights).\n")
    return
  end
  setuservar("sysop", "1")
  save_user()
  say("You are the sysop: ! in the main menu opens the sysop's menu (on a caller's line after your password once more).\n")
  print("console: " .. user .. " is named the sysop")
end
