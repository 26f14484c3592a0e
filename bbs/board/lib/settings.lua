-- The settings a data folder's config.lua may leave out (one made by an older release lacks
-- the newer ones), with the values they then take; a setting of the wrong kind is noted in
-- the call's log and takes its value from here too. Runs after config.lua.

local defaults = {
  BOARD_NAME = "A Tandemoor board",
  CALL_MINUTES = 60,
  IDLE_SECONDS = 300,
  SYSOP_NAME = "Sysop",
  NET_ADDRESS = "0:0/0",
  MSG_AREAS = {},
  FILE_AREAS = {},
  DOWNLOAD = "",
  DOWNLOAD_LOG = "logs/transfer.log",
  WEB_LINK = "tandemoor-web link %s %s %s",
  HOT_KEYS = false,
  MESSAGE_ANSI = false,
  PROBE_MS = 2000,
  CALL_TRANSCRIPTS = false,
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

-- FidoNet (docs/sysop.md, "Joining a network"): each "area TAG PATH LINKS" line of the data
-- folder's fido.cfg is an echo area here too, after those of MSG_AREAS, its "netmail" line
-- the netmail area (last), and its first "address" is NET_ADDRESS. After each post there the
-- mailer's scan (MAIL_SCAN) packs what was written for the links.
function read_fido_cfg()
  local got_address, netmail = false, nil
  for line in (loadstring("fido.cfg") .. "\n"):gmatch("([^\r\n]*)\r?\n") do
    local w = {}
    for word in line:gsub("#.*", ""):gmatch("%S+") do w[#w + 1] = word end
    local key = (w[1] or ""):lower()
    if key == "address" and w[2] and not got_address then
      NET_ADDRESS, got_address = w[2], true
    elseif key == "area" and w[3] then
      MSG_AREAS[#MSG_AREAS + 1] = {name = w[2]:lower(), path = w[3], title = w[2], echo = true}
    elseif key == "netmail" and w[2] then
      netmail = {name = "netmail", path = w[2], title = "Netmail", netmail = true}
    end
  end
  MSG_AREAS[#MSG_AREAS + 1] = netmail
end
read_fido_cfg()
MAIL_SCAN = "tandemoor-mail scan </dev/null >/dev/null 2>&1 &"

