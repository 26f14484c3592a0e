-- The demo script that `make run` starts: greets the caller, shows the time left, ends the call.
print("Welcome to Tandemoor " .. sys_version .. " on ZEL " .. zel_version .. "!")
if sys_local == 1 then
  print("You are on the local console.")
else
  print("You are calling on handle " .. sys_comhandle .. ".")
end
print("Time left in this call: " .. sys_timeleft .. " seconds.")
print("Goodbye!")
bye()
