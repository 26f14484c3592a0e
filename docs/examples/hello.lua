-- hello.lua: greets the caller by name and ends the call.
printf("Welcome to Tandemoor %s (Lua %s).\n", sys_version, zel_version)
if sys_local == 1 then
  printf("This is the local console.\n")
else
  printf("You are connected on handle %d.\n", sys_comhandle)
end
printf("You have %d minutes in this call.\n", sys_timeleft // 60)

local name = getstring("What is your name? ")
printf("\n")                    -- line entry does not echo the Enter key
if errno == -1 then             -- an empty line
  printf("No name, no chat. Goodbye!\n")
  bye()
end
printf("Hello, %s!\n", name)
print("hello.lua: caller " .. name)   -- print() writes to the sysop's console only
bye()
