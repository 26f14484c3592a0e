-- Starting other programs: doors, the upload's transfer and the sysop's upload check.
--
-- A command in config.lua is a line of words separated by blanks, such as
-- "receive-zmodem {line} {folder}". Each {name} in a word becomes a value the board fills in
-- (the caller's line, a file's path...) after the line has been cut into words, so a value
-- with blanks, quotes or a ; in it stays one argument of the program and no shell reads it.

-- The words of command, with each {name} replaced by tostring(values[name]); a {name} that
-- values lacks stays as it is.
function command_words(command, values)
  local words = {}
  for word in command:gmatch("%S+") do
    words[#words + 1] = (word:gsub("{(%w+)}", function(name)
      if values[name] == nil then return nil end
      return tostring(values[name])
    end))
  end
  return words
end

-- A word as one argument for /bin/sh, whatever it holds.
local function shell_quoted(word)
  return "'" .. word:gsub("'", "'\\''") .. "'"
end

-- Runs the program words[1] with the other words as its arguments; with stdio, the caller's
-- line is also its standard input and output (for programs that know no descriptor number).
-- The result is the exit status (128 + the signal's number for a program a signal ended,
-- 127 for one that could not be started), or nil when the caller hung up meanwhile.
--
-- This is the one place that starts a program: it takes the host's run(), which hands the
-- words to the program as they are, and only on a host without run() (older releases)
-- system() with every word quoted for the shell.
function run_words(words, stdio)
  if stdio and sys_local == 0 then
    local wrap = {"sh", "-c", string.format('exec "$@" <&%d >&%d', sys_comhandle, sys_comhandle), "sh"}
    for _, w in ipairs(words) do wrap[#wrap + 1] = w end
    words = wrap
  end
  if type(run) == "function" then
    return run(table.unpack(words))
  end
  local quoted = {}
  for i, w in ipairs(words) do quoted[i] = shell_quoted(w) end
  return system(table.concat(quoted, " "))
end

-- Runs a command line of config.lua (see command_words); as run_words.
function run_command(command, values, stdio)
  local words = command_words(command, values)
  if not words[1] then return 127 end
  return run_words(words, stdio)
end

-- Makes a folder (and those above it) unless it is there; true when it is there afterwards.
function make_folder(path)
  return run_words({"mkdir", "-p", path}) == 0
end
