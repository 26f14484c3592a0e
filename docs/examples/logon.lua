-- logon.lua: the same prompt and the same wait for every name, known or not.
local name = getstring("Your name: ")
printf("\n")
if loaduser(name) ~= 0 then inituser() end
local wait = logonwait(name)
if wait > 0 then printf("Too many wrong passwords: %d seconds to wait.\n", wait) end
if checkpassword(getstring("Password: ", 42), name) ~= 1 then
  printf("\nWrong name or password.\n")
  bye()
end
saveuser(name)                  -- keeps a hash that the check renewed
printf("\nWelcome back.\n")
bye()
