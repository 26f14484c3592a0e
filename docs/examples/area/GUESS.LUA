-- doors/guess.lua: a number guessing door, run with runsafe(): it sees only the built-ins
-- and the standard libraries, and cannot change the call or the caller's record.
printf("Safe mode is %d; the outer secret is %s here.\n", sys_safemode, tostring(secret))
if saveuser("intruder") == nil then
  printf("saveuser has no effect in a safe run.\n")
end

local number = math.random(1, 20)
for try = 1, 5 do
  local guess = getint(string.format("Guess %d of 5 (1-20): ", try))
  printf("\n")
  if guess == number then
    printf("Right!\n")
    return
  end
  printf(guess < number and "Higher.\n" or "Lower.\n")
end
printf("It was %d.\n", number)
