-- nodes.lua: who is on, and a message to each of them.
setnode("name", "Demo")
setnode("activity", "trying the node functions")
printf("This is node %d; the highest in use is %d.\n", nodenum(), maxnode())
for n = 1, maxnode() do
  if getnode(n, "status") == "online" then
    printf("%3d %-20s %s since %s\n", n, getnode(n, "name"), getnode(n, "activity"), getnode(n, "since"))
    if n ~= nodenum() then sendnode(n, "Hello from the demo!") end
  end
end
bye()
