-- messages.lua: posts a message in a local area, then reads the caller's unread messages
-- one by one, marking each as read; the map of read messages is saved at the end of the call.
setuid("sysop")                           -- names the caller's map: msgmap/sysop
if gotomarea("msgbase/local", "local") ~= 0 then
  printf("The message area cannot be opened.\n")
  bye()
end

createmsg()
putmsg("from", "Sysop")
putmsg("to", "All")
putmsg("subject", "Welcome")
putmsg("origaddr", "2:201/100")
putmsg("body", "Welcome to the local area.\n * Origin: The example board (2:201/100)\n")
putmsgflag("local", 1)
sendmsg()
if errno == 0 then
  markmsg(getmarea("last"), 1)              -- our own message counts as read
else
  printf("The message was not saved (%d).\n", errno)
end

printf("%d messages, %d unread.\n", getmarea("total"), getmarea("unread"))
local n = nextmsg(-1)
while n > 0 do
  printf("\n#%d from %s: %s (%s)\n", n, getmsg(n, "from"), getmsg(n, "subject"), getmsg(n, "date"))
  printmsg(getmsg(n, "body"), colour("yellow"), colour("white"))
  markmsg(n, 1)
  n = nextmsg(-1)
end
