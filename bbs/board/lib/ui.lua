-- Talking to the caller: colours, output, the typed line and key, the board's texts, and the
-- call's clock, idle and more-prompt hooks.

use_colour = true
nonstop = false            -- the more prompt's "non-stop" answer, for one listing
idle_warned = false
warned = {}                -- the time warnings given: [5] and [1] minutes

-- A colour sequence, or nothing with colour off.
function c(name)
  if not use_colour then return "" end
  return colour(name) or ""
end

function say(fmt, ...)
  return printf(fmt, ...)
end

-- "1 message", "2 messages"; many is the plural when it is not word .. "s".
function plural(n, word, many)
  return string.format("%d %s", n, n == 1 and word or (many or word .. "s"))
end

-- The whole number a text holds (digits only, at most 10 of them) when it is from lo to hi;
-- else nil. "1.5", "1e10", "5.0" and "-3" are no whole numbers of a caller's.
function whole(text, lo, hi)
  local digits = trim(text or ""):match("^%d+$")
  if not digits or #digits > 10 then return nil end
  local n = tonumber(digits)
  if n < lo or n > hi then return nil end
  return n
end


-- True when the caller's terminal speaks UTF-8, as far as its locale tells (an SSH client
-- brings LANG or LC_ALL along when the launcher passes it on).
function utf8_locale()
  for _, name in ipairs({"LC_ALL", "LC_CTYPE", "LANG"}) do
    local v = getenv(name)
    if v and v ~= "" then return v:upper():find("UTF%-?8") ~= nil end
  end
  return false
end

------------------------------------------------------------------------------------------
-- The caller's terminal: what it says it is, and the window it has now
------------------------------------------------------------------------------------------

probed_utf8 = -1           -- termprobe's answer at the start of the call: 1, 0, -1 (none)
charset_now = 1            -- the character set in effect, 1 to 5

function set_charset_now(n)
  charset_now = n
  charset(n, 1)
end

-- The set the terminal speaks as far as it told the probe (else as the locale an SSH client
-- sent tells); known when it is UTF-8 or not, not which 8-bit set: then the fallback.
function learned_charset(fallback)
  if probed_utf8 == 1 then return 5 end
  if probed_utf8 == 0 then return fallback ~= 5 and fallback or 1 end
  if utf8_locale() then return 5 end
  return fallback
end

-- The lines of the caller's window now (the host reads the line's terminal, or what the
-- probe learned), or nil when unknown.
function window_lines()
  local n = termsize("lines")
  if n >= 10 and n <= 200 then return n end
  return nil
end

-- A caller who has not chosen a screen length gets the window's, also after a resize.
function follow_window()
  if getuservar("ownlen") == "1" then return end
  local n = window_lines()
  if n and n ~= screenlen() then screenlen(n) end
end

function trim(s)
  return (s:gsub("^%s+", ""):gsub("%s+$", ""))
end

-- A text from a caller or a file shown on another caller's screen: every control byte (ESC of
-- an escape sequence, BEL, a line end...) becomes "?", so it cannot act on that terminal.
function printable(s)
  return (s:gsub("%c", "?"))
end

-- A whole number from lo to hi typed by the caller, or nil (with the reason said) for
-- anything else; nil without a word for an empty line.
function ask_number(prompt, lo, hi)
  local typed = ask(prompt)
  if typed == "" then return nil end
  local n = whole(typed, lo, hi)
  if not n then
    say("Type a number from %d to %d.\n", lo, hi)
    return nil
  end
  return n
end

-- A time as its date, "2026-12-21".
function date_of(time)
  return (time2str(time):match("^[^,]+"))
end

-- A line typed by the caller (echo as getstring takes it); ends the call when the time is up.
function ask(prompt, echo)
  nonstop = false
  local line = getstring(prompt, echo)
  say("\n")
  idle_warned = false
  if sys_timeleft <= 0 then time_up() end
  return trim(line or "")
end

-- One key, in small letters; "" for none. Control keys (Enter) come back as they are.
function ask_key(prompt)
  nonstop = false
  local k = getchar(prompt, 0)
  idle_warned = false
  if sys_timeleft <= 0 then time_up() end
  if k == nil or k < 0 then return "" end
  local ch = string.char(k)
  if k >= 32 then say("%s", ch) end
  say("\n")
  return ch:lower()
end

function yes(prompt)
  return ask_key(prompt .. " (y/N) ") == "y"
end

function file_text(name)
  return loadstring(name) or ""
end

-- A text of the board (an entry of TEXTS): the data folder's text/ first, then the stock one.
function board_text(key)
  local name = TEXTS[key]
  if not name or name == "" then return "" end
  local own = "text/" .. name
  if fexists(own) == 1 then return file_text(own) end
  return file_text(BOARD .. "/text/" .. name)
end

-- A text for the caller: {colour} codes become colours (or nothing with colour off),
-- @BOARD@ the board's name. The result of say: 1 when the caller stopped it.
function show_styled(text)
  text = text:gsub("{(%a+)}", function(name) return c(name) end)
  text = text:gsub("@BOARD@", function() return BOARD_NAME end)
  return say("%s", text)
end

-- One of the board's texts (an entry of TEXTS), shown.
function show_text(key)
  show_styled(board_text(key))
end

function welcome()
  clear(1)
  show_text("welcome")
end

------------------------------------------------------------------------------------------
-- The call clock and the more prompt
------------------------------------------------------------------------------------------

function time_up()
  say("\n%sYour time for this call is up. Goodbye!%s\n", c("lred"), c("gray"))
  goodbye_now()
end

function on_timeleft()
  local left = sys_timeleft
  if left <= 0 then
    time_up()
  elseif left <= 60 and not warned[1] then
    warned[1], warned[5] = true, true
    say("\n%s[One minute left in this call]%s\n", c("lred"), c("gray"))
    -- The timeleft hook comes again only a minute later: the idle hook ends the call at 0.
    settimeout(math.max(1, math.min(IDLE_SECONDS, left)))
  elseif left <= 300 and not warned[5] then
    warned[5] = true
    say("\n%s[Five minutes left in this call]%s\n", c("yellow"), c("gray"))
  end
end

function on_timeout()
  if sys_timeleft <= 0 then time_up() end
  if idle_warned then
    say("\n%sNo key for a long time. Goodbye!%s\n", c("lred"), c("gray"))
    goodbye_now()
  end
  idle_warned = true
  say("\n%s[Still there? Press a key, or the board hangs up.]%s\n", c("yellow"), c("gray"))
end

function on_more()
  if nonstop then return 0 end
  local k = getchar(string.format("%s-- More: (C)ontinue, (S)top, (N)on-stop --%s ", c("lcyan"), c("gray")), 0)
  say("\r%44s\r", "")
  idle_warned = false
  if k == nil or k < 0 then return 1 end
  local ch = string.char(k):lower()
  if ch == "s" or ch == "q" or k == 27 then return 1 end
  if ch == "n" then nonstop = true end
  return 0
end

-- The call's limits and hooks, and the screen until the caller's own settings are known.
-- Until the caller has logged on, the call has at most the log-on time the launcher gives
-- the host (the clock warns a minute before its end then, not five); start_session gives
-- it CALL_MINUTES from the start of the call.
function start_call()
  call_start = nowtime()
  setusertime(math.min(CALL_MINUTES * 60, sys_timeleft))
  warned[5] = true
  settimeout(IDLE_SECONDS)
  setfunc("timeleft", "on_timeleft()")
  setfunc("timeout", "on_timeout()")
  setfunc("moreprompt", "on_more()")
  -- The terminal is asked before anything is shown, in the bytes it gets as they are.
  probed_utf8 = termprobe(PROBE_MS)
  screenlen(window_lines() or 24)
  set_charset_now(learned_charset(1))
  setsysvar("msgansi", MESSAGE_ANSI and 1 or 0)
  -- The launcher's call logs copy the caller's screen only when the sysop asks for it: the
  -- screen holds the messages callers read and write.
  if CALL_TRANSCRIPTS then setsysvar("transcript", 1) end
end
