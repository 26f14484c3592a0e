-- Mail for the caller: at log-on, the unread messages addressed to the caller by name in
-- every message area are counted and listed, and can be read from there.

-- The unread messages to the caller in every area: {area = <entry of MSG_AREAS>, n = number}.
-- On the way, an unread message private to others is marked read in the caller's map: it is
-- never new to the caller, in the counts of new messages either.
function mail_for_me()
  local found = {}
  for _, a in ipairs(MSG_AREAS) do
    if gotomarea(a.path, a.name) == 0 then
      marea = a
      for n = 1, getmarea("total") do
        if markmsg(n) == 0 then
          if to_me(n) then
            found[#found + 1] = {area = a, n = n}
          elseif not may_read(n) then
            markmsg(n, 1)
          end
        end
      end
    end
  end
  return found
end

function mail_for_you()
  local before = marea
  local mail = mail_for_me()
  if #mail > 0 then
    say("\n%sYou have %s addressed to you:%s\n", c("yellow"), plural(#mail, "new message"), c("gray"))
    for _, m in ipairs(mail) do
      gotomarea(m.area.path, m.area.name)
      if say("  %-20s #%-5d from %-20s %s\n", m.area.title:sub(1, 20), m.n, getmsg(m.n, "from"),
             getmsg(m.n, "subject")) == 1 then
        break
      end
    end
    if yes("Read them now?") then
      for _, m in ipairs(mail) do
        if select_marea(m.area) and reader(m.n, ONE_WALK) == "quit" then break end
      end
    end
  end
  if before then select_marea(before) else marea = nil end
end
