-- login.lua: finds the caller's user record, or makes a new one, and counts the calls.
local name = getstring("Your name: ")
printf("\n")
if name == "" then bye() end

if loaduser(name) == 0 then
  printf("Welcome back, %s.\n", getuservar("name"))
else
  printf("New user. Welcome, %s!\n", name)
  inituser()                    -- loaduser failed: start an empty record
  if setuservar("name", name) ~= 0 then
    printf("That name is too long.\n")
    bye()
  end
  setuservar("calls", "0")
end

local calls = (tonumber(getuservar("calls")) or 0) + 1
setuservar("calls", tostring(calls))
if saveuser(name) ~= 0 then
  printf("Sorry, your record could not be saved.\n")
  bye()
end
setuid(name)                    -- the id that will name the caller's message map
printf("This is your call number %d.\n", calls)
bye()
