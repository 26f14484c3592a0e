-- clock.lua: warns when the call's time runs short and ends it after a long idle spell.
setusertime(10 * 60)            -- this call may last ten minutes from now
settimeout(60)                  -- the timeout hook runs after each idle minute

idle = 0
function timeleft()
  local left = sys_timeleft
  if left <= 0 then
    printf("\nYour time is up. Goodbye!\n")
    bye()
  elseif left < 3 * 60 then
    printf("\n[%d:%02d left in this call]\n", left // 60, left % 60)
  end
end
function timeout()
  idle = idle + 1
  if idle >= 3 then
    printf("\nNo key for three minutes. Goodbye!\n")
    bye()
  end
  printf("\n[Still there?]\n")
end
setfunc("timeleft", "timeleft()")
setfunc("timeout", "timeout()")

repeat
  local command = getstring("Command (Q quits): ")
  printf("\n")
  idle = 0
  -- The hooks run only while the host waits for a key; between commands the script looks
  -- at the clock itself.
  if sys_timeleft <= 0 then timeleft() end
until command == "q" or command == "Q"
bye()
