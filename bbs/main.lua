-- The demo script that `make run` starts: it greets the caller, shows the time left in the
-- call and ends the call with bye().
printf("Welcome to Tandemoor %s (ZEL %s)!\n", sys_version, zel_version)
if sys_local == 1 then
  printf("You are on the local console.\n")
else
  printf("You are connected on handle %d.\n", sys_comhandle)
end
printf("You have %d seconds left in this call.\n", sys_timeleft)
printf("Goodbye!\n")
bye()
