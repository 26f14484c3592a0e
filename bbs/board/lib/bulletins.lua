-- What the board shows every caller: the bulletins (numbered texts of config.lua's
-- BULLETINS, those changed since the caller's last call shown at log-on) and the wall of
-- one-liners (the last WALL_LINES lines callers left, one per caller and call).

------------------------------------------------------------------------------------------
-- Bulletins
------------------------------------------------------------------------------------------

-- True when bulletin b's file changed after the caller's previous call.
local function is_new(b)
  return fileinfo(b.file, "time") > last_call_time()
end

function show_bulletin(i)
  local b = BULLETINS[i]
  local text = file_text(b.file)
  if text == "" then
    say("Bulletin %d cannot be read now.\n", i)
    print(string.format("bulletin %d: %s cannot be read", i, b.file))
    return
  end
  say("\n%sBulletin %d: %s%s\n\n", c("white"), i, b.title, c("gray"))
  show_styled(text)
end

-- At log-on: the bulletins changed since the caller's last call, each in full. A caller's
-- first call shows none: the main menu offers them all, and the first screen stays short.
function new_bulletins()
  if last_call_time() == 0 then return end
  for i, b in ipairs(BULLETINS) do
    if is_new(b) then show_bulletin(i) end
  end
end

function bulletins_menu()
  if #BULLETINS == 0 then say("This board has no bulletins.\n") return end
  while true do
    say("\n%sBulletins%s\n", c("yellow"), c("gray"))
    for i, b in ipairs(BULLETINS) do
      say("  %s%2d%s %s%s\n", c("white"), i, c("gray"), b.title, is_new(b) and "  (new)" or "")
    end
    local i = ask_number(string.format("Bulletin to read (1-%d, Enter: back): ", #BULLETINS), 1, #BULLETINS)
    if not i then return end
    show_bulletin(i)
  end
end

------------------------------------------------------------------------------------------
-- The wall of one-liners
------------------------------------------------------------------------------------------

WALL_FILE = "oneliners.txt"  -- a line each: date, tab, name, tab, text
WALL_TEXT_LEN = 60
wall_written = false         -- a line left in this call

-- Shows the last WALL_LINES lines of the wall, nothing when it is empty. A line can come
-- from anywhere (another program, an edited file): its control bytes show as "?".
function show_wall()
  if WALL_LINES <= 0 then return end
  local lines = {}
  local n = loadarray(WALL_FILE, lines)
  if n == 0 then return end
  say("\n%sThe wall%s\n", c("yellow"), c("gray"))
  for i = math.max(1, n - WALL_LINES + 1), n do
    local line = lines[i]:gsub("[\r\n]+$", "")
    local date, name, text = line:match("^([^\t]*)\t([^\t]*)\t(.*)$")
    if not date then name, text = "", line end
    say("  %s%-20s%s %s\n", c("lcyan"), printable(name):sub(1, 20), c("gray"), printable(text))
  end
end

-- The caller's line for the wall, one per call.
function write_on_wall()
  if wall_written then say("You have left your line on the wall in this call.\n") return end
  local text = printable(ask(string.format("Your line for the wall (%d characters; Enter for none): ", WALL_TEXT_LEN)))
  if text == "" then return end
  fappend(WALL_FILE, string.format("%s\t%s\t%s\n", date_of(nowtime()), user, text:sub(1, WALL_TEXT_LEN)))
  wall_written = true
  -- Only the last lines are ever shown: now and then the file keeps just those.
  local lines = {}
  local n = loadarray(WALL_FILE, lines)
  if n > 10 * WALL_LINES then
    savearray(table.move(lines, n - WALL_LINES + 1, n, 1, {}), WALL_FILE)
  end
  show_wall()
end

function wall_menu()
  if WALL_LINES <= 0 then say("This board has no wall.\n") return end
  show_wall()
  if loadarray(WALL_FILE, {}) == 0 then say("\nThe wall is empty.\n") end
  if not wall_written and yes("Leave a line on the wall?") then write_on_wall() end
end
