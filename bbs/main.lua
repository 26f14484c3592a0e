-- The demo script that `make run` starts: it greets the caller, shows the time left in the
-- call and ends the call with bye().

-- Text for the caller goes through printf; until the console built-ins hand back a value,
-- the text is shown on the local console with print instead.
local function say(text)
  if printf("%s\n", text) == nil then
    print(text)
  end
end

say("Welcome to Tandemoor " .. sys_version .. " (ZEL " .. zel_version .. ")!")
if sys_local == 1 then
  say("You are on the local console.")
else
  say("You are connected on handle " .. sys_comhandle .. ".")
end
say("You have " .. sys_timeleft .. " seconds left in this call.")
say("Goodbye!")
bye()
