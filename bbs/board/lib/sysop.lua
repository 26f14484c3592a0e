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
  if n == "" or name_problem(n) then return end
  local text = file_text("users/" .. n)
  if text == "" then say("No such user.\n") return end
  say("%s", text:gsub("\r", ""))
end

function show_callers()
  local lines = {}
  local n = loadarray("lastcall.log", lines)
  for i = math.max(1, n - 14), n do say("  %s", lines[i]) end
end

function sysop_menu()
  run_menu(MENUS.sysop)
end
