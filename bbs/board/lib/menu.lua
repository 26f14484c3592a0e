-- Running a menu. A menu is data (the tables of menus.lua): a title, a prompt and a list of
-- commands, each {key = "m", words = "messages", help = "...", action = ...}. The caller
-- picks a command by typing its words or an abbreviation of them (or its key) and Enter; a
-- caller with hot keys on picks it by its key alone. An action is a function or the name of a
-- global one; the command's `when`, if any, likewise, and the command is offered only while
-- it gives true. An action that gives "back" ends its menu. From every menu "/N text" sends
-- node N a message (nodes.lua), and each menu shows the other callers what the caller does.

-- The function a command names, or nil.
local function named(f)
  if type(f) == "string" then f = _G[f] end
  if type(f) == "function" then return f end
  return nil
end

function menu_back()
  return "back"
end

-- The commands of menu m offered now.
function menu_commands(m)
  local list = {}
  for _, cmd in ipairs(m) do
    local when = cmd.when and named(cmd.when)
    if not cmd.when or (when and when()) then list[#list + 1] = cmd end
  end
  return list
end

-- Shows a menu: its commands with their help, one a line. A menu of more than 10 commands
-- (or more than half the caller's screen) shows its keys and words in columns instead, unless
-- whole asks for the list (as ? does): the main menu comes at the end of a log-on screen,
-- whose news should stay on the screen.
function show_menu(m, commands, whole)
  say("\n%s%s%s\n", c("yellow"), m.title, c("gray"))
  if whole or #commands <= math.min(10, screenlen() // 2) then
    for _, cmd in ipairs(commands) do
      say("  %s%s%s %-12s %s\n", c("white"), cmd.key, c("gray"), cmd.words, cmd.help)
    end
    return
  end
  local cols = termsize("columns")
  local per_row = math.max(1, ((cols > 0 and cols or 80) - 1) // 19)
  local row = {}
  for i, cmd in ipairs(commands) do
    row[#row + 1] = string.format("  %s%s%s %-14s", c("white"), cmd.key, c("gray"), cmd.words:sub(1, 14))
    if #row == per_row or i == #commands then
      say("%s\n", (table.concat(row):gsub("%s+$", "")))
      row = {}
    end
  end
  say("  (? lists the commands with their help)\n")
end

-- The command the input picks: the one whose key it is, else the first one whose words it
-- abbreviates; nil for none.
function choose(input, commands)
  if input == "" then return nil end
  local lower = input:lower()
  for _, cmd in ipairs(commands) do
    if cmd.key == lower then return cmd end
  end
  local names = {}
  for i, cmd in ipairs(commands) do names[i] = cmd.words end
  local hits = parsecmnd(input, names)
  if not hits then return nil end
  return commands[tonumber(hits:match("^(%d+)")) + 1]
end

-- Commands typed ahead on one line ("f l": files, then list): the words after the command
-- that the first word picked, for the prompt of the menu it opens (or the same menu's next).
typed_ahead = ""

-- The command a typed line picks, and the words left for the next prompt: the whole line when
-- it names a command of as many words ("r n" for "read new"), else its first word and the rest.
function choose_line(input, commands)
  local words = select(2, input:gsub("%S+", ""))
  local cmd = choose(input, commands)
  if cmd and select(2, cmd.words:gsub("%S+", "")) >= words then return cmd, "" end
  local first, rest = input:match("^(%S+)%s+(.+)$")
  local head = first and choose(first, commands)
  if head then return head, rest end
  return cmd, ""
end

-- True when the caller picks commands with one key.
function hot_keys()
  return getuservar("hotkeys") == "1"
end

-- Runs menu m until one of its commands answers "back".
function run_menu(m)
  local commands = menu_commands(m)
  show_menu(m, commands)
  while true do
    node_activity(m)
    follow_window()
    note_activity()
    local prompt = string.format("\n%s%s%s (? lists): ", c("lcyan"), m.prompt, c("gray"))
    local input
    if typed_ahead ~= "" then
      input, typed_ahead = typed_ahead, ""
      say("%s%s\n", prompt, input)
    elseif hot_keys() then
      input = ask_key(prompt)
      if input ~= "" and input:byte() <= 32 then input = "" end  -- Enter, a blank
    else
      input = ask(prompt)
    end
    if input == "?" then
      show_menu(m, commands, true)
    elseif input:sub(1, 1) == "/" then
      send_shorthand(input)
    elseif input ~= "" then
      local cmd, rest = choose_line(input, commands)
      typed_ahead = rest
      local action = cmd and named(cmd.action)
      if not cmd then
        say("No such command: %s. Type ? for the list.\n", input)
      elseif not action then
        say("That command is not set up on this board.\n")
        print(string.format("menu %s: command %s has no action %s", m.prompt, cmd.words, tostring(cmd.action)))
      elseif action() == "back" then
        return
      end
    end
  end
end
