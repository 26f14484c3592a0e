-- editor.lua: the caller writes a message in Quillet; the script looks at it afterwards.
-- Set QUILLET to the editor's path when it is not on the PATH.
local quillet = getenv("QUILLET") or "quillet"
savestring("", "msg.txt")                -- an empty text deletes the file
local status
if sys_local == 0 then
  status = run(quillet, "-handle", sys_comhandle, "msg.txt")
else
  status = run(quillet, "msg.txt")
end
local text = loadstring("msg.txt")
if text ~= "" then
  printf("\nYour message has %d characters.\n", #text)
else
  printf("\nNo message (the editor ended with %d).\n", status)
end
bye()
