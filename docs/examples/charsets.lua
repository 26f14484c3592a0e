-- charsets.lua: lets the caller pick the terminal's character set.
-- The texts of this script are code page 850 bytes, written as escapes.
local swedish = "\x86\x84\x94 \x8F\x8E\x99"          -- the six Swedish letters in 850

printf("1 code page 850   2 code page 437   3 ISO 8859-1   4 7-bit Swedish\n")
local set = getint("Your character set [1-4]: ")
printf("\n")
if set < 1 or set > 4 then set = 1 end
charset(set, 1)                 -- the terminal's set; our texts are in 850
printf("Swedish letters: %s\n", swedish)

-- translate() converts any text between two sets without touching the terminal.
local latin1 = translate(swedish, 1, 3)
lprintf("As ISO 8859-1 bytes:")
for i = 1, #latin1 do lprintf(" %02X", latin1:byte(i)) end
lprintf("\n")
bye()
