-- doors.lua: a trusted helper through runfile, an outside door through runsafe.
runfile("lib/common.lua")       -- runs in our own globals: banner() is ours from now on
banner("Doors")

secret = "the sysop's own data"
runsafe("doors/guess.lua", "doors")
printf("Back from the door: safe mode %d, secret still '%s'.\n", sys_safemode, secret)
bye()
