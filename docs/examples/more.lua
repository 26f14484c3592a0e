-- more.lua: a long listing that pauses at each full page and can be stopped.
function more()
  local key = getchar("-- More -- (Enter goes on, S stops) ", 0)
  printf("\r%36s\r", "")        -- wipe the prompt
  if key == string.byte("s") or key == string.byte("S") then
    return 1                    -- stop the output
  end
  return 0                      -- go on
end
setfunc("moreprompt", "more()")
screenlen(12)                   -- the caller's screen has 12 lines

for i = 1, 40 do
  if printf("Line %2d of the listing\n", i) == 1 then
    printf("\nListing stopped.\n")
    break
  end
end
bye()
