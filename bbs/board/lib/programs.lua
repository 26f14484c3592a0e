-- Starting other programs: downloads, uploads, the sysop's upload check and doors.
--
-- A command of config.lua is a line of words separated by blanks, such as
-- "send-zmodem %d %s %s" or "receive-zmodem {line} {folder}". The board fills in its values
-- after the line has been cut into words and starts the program with run(), which hands it
-- the words as they are: a value with blanks, quotes or a ; in it (a file name from a list,
-- a caller's name) stays one argument, and no shell ever reads it.

-- The words of a command line. With one table of values, each {name} in a word becomes
-- tostring(values[name]) (a {name} it lacks stays as it is); else each %d and %s takes the
-- next of the values, in their order.
function command_words(format, ...)
  local values, k, words = {...}, 0, {}
  local fill
  if type(values[1]) == "table" then
    local named = values[1]
    fill = function(w)
      return w:gsub("{(%w+)}", function(name)
        if named[name] ~= nil then return tostring(named[name]) end
      end)
    end
  else
    fill = function(w)
      return w:gsub("%%[ds]", function() k = k + 1 return tostring(values[k]) end)
    end
  end
  for w in format:gmatch("%S+") do words[#words + 1] = (fill(w)) end
  return words
end

-- Runs the program words[1] with the other words as its arguments; with stdio, the caller's
-- line is also its standard input and output (for programs that know no descriptor number).
-- The result is the exit status (128 + the signal's number for a program a signal ended,
-- 127 for one that could not be started), or nil when the caller hung up meanwhile.
function run_words(words, stdio)
  if stdio and sys_local == 0 then
    -- The words stay the shell's arguments ("$@"): the shell reads only its own fixed text.
    local wrap = {"sh", "-c", string.format('exec "$@" <&%d >&%d', sys_comhandle, sys_comhandle), "sh"}
    for _, w in ipairs(words) do wrap[#wrap + 1] = w end
    words = wrap
  end
  return run(table.unpack(words))
end

-- Runs a command line of config.lua with named values (see command_words); as run_words.
function run_command(command, values, stdio)
  local words = command_words(command, values)
  if not words[1] then return 127 end
  return run_words(words, stdio)
end

-- Makes a folder (and those above it) unless it is there; true when it is there afterwards.
function make_folder(path)
  return run_words({"mkdir", "-p", path}) == 0
end
