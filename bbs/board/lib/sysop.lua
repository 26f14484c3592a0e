-- The sysop's menu, offered on the local console: the users, a user's record, the last
-- callers.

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

-- True on the local console, where the sysop's menu is offered.
function on_console()
  return sys_local == 1
end

function list_users()
  for _, n in ipairs(user_names()) do
    if say("  %s\n", n) == 1 then break end
  end
end

function show_user_record()
  local n = ask("User: ")
  if n == "" or n:find("[/\\:]") or n:find("%.%.") then return end
  local text = file_text("users/" .. n)
  if text == "" then say("No such user.\n") return end
  say("%s", text:gsub("\r", ""))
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
  run_menu(MENUS.sysop)
end
