-- charsets.lua: lets the caller pick the terminal's character set by what looks right.
-- The texts of this script are code page 850 bytes, written as escapes.
local swedish = "\x86\x84\x94 \x8F\x8E\x99"              -- the six Swedish letters in 850
local sample = "\xC9\xCD\xCD\xBB " .. swedish .. " \xB0\xB1\xB2\xDB"   -- a box, letters, shades
local names = {"code page 850", "code page 437", "ISO 8859-1", "7-bit Swedish", "UTF-8"}

-- A caller on SSH often brings the terminal's locale along: a UTF-8 one suggests set 5.
local function env(name)
  local v = getenv(name)
  if v and v ~= "" then return v end
end
local locale = env("LC_ALL") or env("LC_CTYPE") or env("LANG") or ""
local guess = locale:upper():find("UTF%-?8") and 5 or 1

-- Each line in its own set: the caller sees which one shows the box and the letters.
for set = 1, 5 do
  charset(set, 1)               -- the terminal's set; our texts are in 850
  printf("%d  %s   (%s)\n", set, sample, names[set])
end
charset(1, 1)
local set = getint("Which line looks right? [" .. guess .. "]: ")
printf("\n")
if errno == -1 or set < 1 or set > 5 then set = guess end
charset(set, 1)
printf("Swedish letters: %s\n", swedish)

-- translate() converts any text between two sets without touching the terminal.
local utf8 = translate(swedish, 1, 5)
lprintf("As UTF-8 bytes:")
for i = 1, #utf8 do lprintf(" %02X", utf8:byte(i)) end
lprintf("\n")
bye()
