-- The sample board: one call, from the welcome screen to goodbye. The launcher
-- (tandemoor-login) starts it in the board's data folder, with TANDEMOOR_BOARD naming the
-- folder of this file, the stock board. The data folder holds the sysop's part: config.lua
-- (the settings), text/ (texts that replace the stock ones of the same name) and mods/ (a
-- mods/<name>.lua runs in place of the stock lib/<name>.lua). Nothing of the stock board is
-- copied into a data folder, so installing a new release updates every board.

BOARD = getenv("TANDEMOOR_BOARD") or ""

-- A data folder made before the stock code moved out of it has its own main.lua and no
-- config.lua: that main.lua is still its board.
if fexists("config.lua") == 0 and fexists("main.lua") == 1 and not old_board_started then
  old_board_started = true   -- guards against this file being that main.lua
  print("This data folder has its own main.lua and no config.lua, so its main.lua runs as before."
        .. " To take the updated board: keep the settings at the top of main.lua (above its"
        .. " \"Small helpers\" line) as config.lua and move main.lua away (docs/sysop.md, Updating).")
  runfile("main.lua")
  return
end

if BOARD == "" then
  print("TANDEMOOR_BOARD is not set: start the board with tandemoor-login, which sets it")
  printf("This board is not set up right. Please call again later.\n")
  bye()
end

-- Runs the data folder's mods/<name>.lua if there is one, else the stock lib/<name>.lua.
function use(name)
  local mod = "mods/" .. name .. ".lua"
  if fexists(mod) == 1 then
    runfile(mod)
  else
    runfile(BOARD .. "/lib/" .. name .. ".lua")
  end
end

if fexists("config.lua") == 1 then
  runfile("config.lua")
else
  print("no config.lua here: the board runs on its stock settings")
end
runfile(BOARD .. "/lib/settings.lua")
for _, name in ipairs({"ui", "programs", "menu", "users", "messages", "mail", "files", "bulletins",
                       "doors", "sysop", "nodes", "menus"}) do
  use(name)
end

start_call()
welcome()
setnode("activity", "logging on")
start_session(log_on())
name_the_sysop()
seed_board()
new_bulletins()
show_wall()
mail_for_you()
scan_areas()
run_menu(MENUS.main)
goodbye_now()
