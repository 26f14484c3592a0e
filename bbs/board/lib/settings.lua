-- The settings a data folder's config.lua may leave out (one made by an older release lacks
-- the newer ones), with the values they then take; a setting of the wrong kind is noted in
-- the call's log and takes its value from here too. Runs after config.lua.

local defaults = {
  BOARD_NAME = "A Tandemoor board",
  CALL_MINUTES = 60,
  IDLE_SECONDS = 300,
  PW_ROUNDS = 10000,
  SYSOP_NAME = "Sysop",
  NET_ADDRESS = "0:0/0",
  MSG_AREAS = {},
  FILE_AREAS = {},
  DOWNLOAD = "",
  DOWNLOAD_LOG = "logs/transfer.log",
  HOT_KEYS = false,
  TEXTS = {},
  NEW_USER_QUESTIONS = {},
  BULLETINS = {},
  WALL_LINES = 10,
  DOORS = {},
  UPLOAD = "",
  UPLOAD_CHECK = "",
  UPLOAD_HELD = "files/held",
}
local stock_texts = {welcome = "welcome.txt", first_message = "first-message.txt"}

for name, value in pairs(defaults) do
  local now = _G[name]
  if now ~= nil and type(now) ~= type(value) then
    print(string.format("config.lua: %s should be a %s, not a %s; the board goes on without it",
                        name, type(value), type(now)))
    now = nil
  end
  if now == nil then _G[name] = value end
end
for key, name in pairs(stock_texts) do
  if TEXTS[key] == nil then TEXTS[key] = name end
end

-- An entry of the lists below that lacks what the board needs is noted and left out.
local function keep_entries(name, needs)
  local kept = {}
  for i, entry in ipairs(_G[name]) do
    local missing
    for field, kind in pairs(needs) do
      if type(entry) ~= "table" or type(entry[field]) ~= kind then missing = field break end
    end
    if missing then
      print(string.format("config.lua: entry %d of %s has no %s (a %s); the board goes on without it", i, name, missing,
                          needs[missing]))
    else
      kept[#kept + 1] = entry
    end
  end
  _G[name] = kept
end
keep_entries("NEW_USER_QUESTIONS", {name = "string", ask = "string"})
keep_entries("BULLETINS", {title = "string", file = "string"})
keep_entries("DOORS", {name = "string", title = "string", command = "string"})
