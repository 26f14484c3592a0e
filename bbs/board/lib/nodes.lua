-- The other callers: who is online, node messages (also "/N text" from any menu), paging the
-- sysop, the last callers from the callers log, the activity each menu shows the others, and
-- the refusal of a second log-on of one user.

-- What the others see a caller doing, by the prompt of the menu the caller is in.
NODE_ACTIVITY = {
  Main = "at the main menu", Messages = "reading messages", Files = "in the file areas",
  Settings = "changing settings", Sysop = "in the sysop's menu",
}

-- Called by run_menu each time it asks for a command (a call without a node has nothing
-- to show).
function node_activity(m)
  if nodenum() == 0 then return end
  setnode("activity", NODE_ACTIVITY[m.prompt] or m.prompt)
end

function who_is_on()
  say("\n%sNode Name                 Doing                   Since%s\n", c("white"), c("gray"))
  for n = 1, maxnode() do
    if getnode(n, "status") == "online" then
      local name = getnode(n, "name")
      say("%4d %-20s %-23s %s%s\n", n, name ~= "" and name or "(logging on)", getnode(n, "activity"),
          (getnode(n, "since"):gsub(",", " ")), n == nodenum() and "  (you)" or "")
    end
  end
end

-- The main menu's who: the others, then the caller's own call.
function who_and_you()
  who_is_on()
  who_am_i()
end

-- A message to node n (0: everyone else on).
function send_to(n, text)
  if text == "" then say("No text: nothing sent.\n") return end
  if sendnode(n, text) == 0 then
    say("Sent.\n")
  elseif n == 0 then
    say("Nobody else is on.\n")
  else
    say("Node %d is free.\n", n)
  end
end

function send_message()
  who_is_on()
  local n = ask_number("To node (0 for everyone): ", 0, 999999)
  if not n then return end
  send_to(n, ask("Message: "))
end

-- "/2 hello" sends "hello" to node 2. With hot keys the "/" comes alone: the rest is asked.
function send_shorthand(input)
  if input == "/" then input = "/" .. ask("Send (node and text): /") end
  local n, text = input:match("^/(%d+)%s*(.*)$")
  if not n then say("Send a message with /N text, N the node (0 for everyone).\n") return end
  send_to(tonumber(n), text)
end

-- The sysop is paged for up to a minute. A chat the sysop starts meanwhile runs inside the
-- key poll (getkey), and the chat ends the page.
function page_sysop()
  if nodenum() == 0 then say("The sysop cannot be paged now.\n") return end
  setnode("page", "yes")
  say("Paging the sysop for up to a minute (any key stops)...\n")
  local start, answered = nowtime(), false
  while nowtime() - start < 60 do
    if getkey() >= 0 then break end
    if getnode(nodenum(), "page") == "" then answered = true break end
    sleep(250)
  end
  setnode("page", "")
  if answered then
    say("Back from the chat with the sysop.\n")
  else
    say("The sysop did not answer. Leave a message for %s in the message areas.\n", SYSOP_NAME)
  end
end

-- The last callers from the callers log (one line per call, fields between tabs): date,
-- node, name, front end, minutes. Quiet (at log-on): nothing while there are none.
function last_callers(count, quiet)
  local lines = {}
  local total = loadarray("logs/callers", lines)
  if quiet and total == 0 then return end
  say("\n%sLast callers%s\n", c("white"), c("gray"))
  for i = math.max(1, total - count + 1), total do
    local when, node, name, front, _, minutes =
      lines[i]:match("^([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)")
    if when then
      say("  %s  node %-3s %-20s %-7s %s min\n", (when:gsub(",", " ")), node, name, front, minutes)
    end
  end
  if total == 0 then say("  nobody yet\n") end
end

function last_ten()
  last_callers(10)
end

-- A user already on another node is refused; the caller may leave that node a message.
function refuse_second_logon(name)
  local on = setnode("name", name)
  if not on or on == 0 then return end
  say("\n%s is already on node %d.\n", name, on)
  if yes("Send node " .. on .. " a message?") then send_to(on, ask("Message: ")) end
  say("Goodbye.\n")
  bye()
end
