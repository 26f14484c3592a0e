-- lib/common.lua: helpers that other scripts load with runfile().
function banner(title)
  printf("%s=== %s ===%s\n", colour("yellow"), title, colour("gray"))
end
