-- Doors: the programs of config.lua's DOORS, started from the doors menu. Each is written the
-- two drop files door programs read, DOOR32.SYS and DOOR.SYS, in a folder of the caller's
-- (tmp/<user>.door), and run on the caller's line; the call goes on however the door ends.

function have_doors()
  return #DOORS > 0
end

-- The caller's node: the host's node number when it keeps nodes, else 1.
function node_number()
  if type(nodenum) == "function" then
    local n = nodenum()
    if n and n > 0 then return n end
  end
  return 1
end

-- A path of the data folder as doors get it: whole, when the launcher said where the folder
-- is, so that a door that changes its folder still finds its drop file.
local function door_path(path)
  local home = getenv("TANDEMOOR_HOME")
  if home and home:sub(1, 1) == "/" then return path == "." and home or home .. "/" .. path end
  return path
end

-- The caller's record number, for doors that keep their own records by it: given once,
-- one more than the highest of any record, and kept in the record.
function user_number()
  local mine = tonumber(getuservar("number"))
  if mine then return mine end
  local highest = 0
  for _, name in ipairs(user_names()) do
    highest = math.max(highest, tonumber((read_record(name) or {}).number) or 0)
  end
  setuservar("number", tostring(highest + 1))
  save_user()
  return highest + 1
end

-- A time as the drop files write dates, "12/21/26", and times, "14:05".
local function mmddyy(t)
  if t <= 0 then return "01/01/80" end
  return string.format("%02d/%02d/%02d", timepart(t, "month"), timepart(t, "day"), timepart(t, "year") % 100)
end
local function hhmm(t)
  if t <= 0 then return "00:00" end
  return string.format("%02d:%02d", timepart(t, "hour"), timepart(t, "minute"))
end

local function minutes_left()
  return math.max(0, sys_timeleft // 60)
end

-- DOOR32.SYS: how to reach the caller (0 the local console, 2 a connection on the
-- descriptor of the second line), who the caller is, the minutes left, the emulation
-- (1 ANSI, 0 plain text with colour off) and the node.
function door32_text()
  return table.concat({
    sys_local == 1 and "0" or "2",
    tostring(sys_comhandle),
    "38400",
    "Tandemoor " .. sys_version,
    tostring(user_number()),
    user,
    user,
    is_sysop() and "255" or "10",
    tostring(minutes_left()),
    use_colour and "1" or "0",
    tostring(node_number()),
  }, "\n") .. "\n"
end

-- DOOR.SYS, the 52 lines of the older form: among them the node, the caller's name and
-- where from, the calls, the seconds and minutes left, the graphics (GR colour, NG none, 7E
-- the 7-bit set) and the screen length. No password is in it: the board has none to give.
function doorsys_text()
  local now, last = nowtime(), last_call_time()
  local where = ""
  for _, q in ipairs(NEW_USER_QUESTIONS) do
    if q.name == "location" then where = getuservar(question_var(q)) end
  end
  local graphics = getuservar("charset") == "4" and "7E" or (use_colour and "GR" or "NG")
  return table.concat({
    sys_local == 1 and "COM0:" or "COM1:", "38400", "8", tostring(node_number()), "38400",
    "Y", "N", "Y", "Y",
    user, where, "", "", "",
    is_sysop() and "255" or "10", getuservar("calls"), mmddyy(last),
    tostring(math.max(0, sys_timeleft)), tostring(minutes_left()),
    graphics, tostring(screenlen()), "Y", "", "1", "12/31/99", tostring(user_number()), "Z",
    "0", "0", "0", "9999", "01/01/80",
    door_path("."), door_path("."), SYSOP_NAME, user, "00:00", "Y", "N", "Y", "7", "0",
    mmddyy(last), hhmm(now), hhmm(last), "9999", "0", "0", "0", "", "0", "0",
  }, "\n") .. "\n"
end

-- Writes the drop files and runs door d; the call goes on afterwards, however it ended.
function open_door(d)
  local dir = tmpname("door")
  if not make_folder(dir) then
    say("The door cannot be opened now.\n")
    print("door " .. d.name .. ": the folder " .. dir .. " cannot be made")
    return
  end
  local files = {door32 = dir .. "/DOOR32.SYS", doorsys = dir .. "/DOOR.SYS"}
  savestring(door32_text(), files.door32)
  savestring(doorsys_text(), files.doorsys)
  say("\nOpening %s...\n", d.title)
  print(string.format("door %s: opened by %s", d.name, user))
  local status = run_command(d.command, {door32 = door_path(files.door32), doorsys = door_path(files.doorsys),
                                         dropdir = door_path(dir), node = node_number(), line = sys_comhandle},
                             d.stdio)
  if status == nil then return end         -- the caller hung up: the call ends
  say("%s\n", c("gray"))
  if status == 0 then
    say("Back from %s.\n", d.title)
  elseif status == 127 then
    say("%s could not be started; the sysop will look into it.\n", d.title)
  elseif status > 128 then
    say("%s broke off (signal %d); you are back on the board.\n", d.title, status - 128)
  else
    say("Back from %s (it ended with status %d).\n", d.title, status)
  end
  print(string.format("door %s: ended with status %d", d.name, status))
end

-- The doors menu, made from DOORS: a door's key is its number (1 to 9, then a letter).
function doors_menu()
  if not have_doors() then say("This board has no doors.\n") return end
  local m = {title = "Doors", prompt = "Doors"}
  local keys = "123456789abcdefghijklmnoprstuvwxyz"
  for i, d in ipairs(DOORS) do
    local key = keys:sub(i, i)
    if key == "" then break end
    m[#m + 1] = {key = key, words = d.name, help = d.title, action = function() open_door(d) end}
  end
  m[#m + 1] = {key = "q", words = "quit", help = "back to the main menu", action = "menu_back"}
  run_menu(m)
end
