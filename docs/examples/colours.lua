-- colours.lua: every colour name, a cleared screen and a placed cursor.
local names = {
  "black", "red", "green", "brown", "blue", "magenta", "cyan", "gray",
  "dgray", "lred", "lgreen", "yellow", "lblue", "lmagenta", "lcyan", "white",
}
clear(1)
for i, name in ipairs(names) do
  printf("%s%-10s", colour(name), name)
  if i % 8 == 0 then printf("\n") end
end
printf("%s", colour("gray"))
gotoxy(20, 5)
printf("This text starts at column 20 of row 5.\n")
if colour("pink") == nil then
  printf("There is no colour called pink.\n")
end
bye()
