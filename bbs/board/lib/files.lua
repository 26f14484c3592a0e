-- File areas: listing, searching, new files, viewing text files, downloads and uploads.

farea = nil

function select_farea(area)
  gotofarea(area.list, area.dir)
  farea = area
end

function list_files()
  say("\n")
  filelist()
end

function search_files()
  local text = ask("Search the descriptions for: ")
  if text ~= "" then filelist("string", "TX", text) end
end

function new_files()
  local since = previous_call or 0
  say("Files new since %s:\n", since > 0 and time2str(since) or "ever")
  newfiles(since)
end

function tagged(prompt)
  local n = ask_number(prompt, 1, 99)
  if not n then return nil end
  local path = getftag(n)
  if not path or path == "" then say("No file has the number %d; list the files first.\n", n) return nil end
  return path
end

function view_file()
  local path = tagged("Number of the file to view: ")
  if not path then return end
  if not (path:lower():find("%.txt$") or path:lower():find("%.nfo$") or path:lower():find("%.diz$")) then
    say("Only text files (.txt, .nfo, .diz) can be viewed.\n")
    return
  end
  say("\n")
  typefile(path)
end

-- One line per transfer, appended to DOWNLOAD_LOG: when, who, the file, the result, the bytes
-- sent and the seconds the transfer took (from the caller's receiver answering).
function log_transfer(path, ok, bytes, cps)
  local seconds = cps > 0 and string.format("%.1f", bytes / cps) or "0.0"
  fappend(DOWNLOAD_LOG, string.format("%s %s download %s %s %d bytes %s s %d cps\n",
                                      time2str(nowtime()), user, path, ok and "ok" or "failed",
                                      bytes, seconds, cps))
end

function download()
  if DOWNLOAD == "" then
    say("Downloads are not set up on this board.\n")
    return
  end
  if sys_local == 1 then
    say("Downloads need a caller's line; on the console, the files are in %s.\n", farea.dir)
    return
  end
  local path = tagged("Number of the file to download: ")
  if not path then return end
  if getenv("TANDEMOOR_FRONT") == "web" then return web_download(path) end
  local dsz = tmpname("dsz")
  savestring("", dsz)
  say("The file goes out with ZMODEM: your terminal program must receive it (most BBS terminals\n"
      .. "do; plain telnet and ssh do not). Ctrl-X five times cancels.\n")
  say("Start your ZMODEM download now.\n")
  -- The file's name is one argument of the program: a name that the shell would read as a
  -- command (a list can hold any name) is only a name here.
  local status = run_words(command_words(DOWNLOAD, sys_comhandle, path, dsz))
  local protocol = dszfield(dsz, 1, "protocol") or ""
  local bytes = whole(dszfield(dsz, 1, "fsize"), 0, 2147483647) or 0
  local cps = whole(dszfield(dsz, 1, "cps"), 0, 2147483647) or 0
  savestring("", dsz)
  local ok = status == 0 and protocol ~= "" and protocol == protocol:upper() and protocol ~= "E" and protocol ~= "L"
  log_transfer(path, ok, bytes, cps)
  if ok then
    say("\n%sSent %s: %d bytes at %d cps.%s\n", c("lgreen"), path, bytes, cps, c("gray"))
  else
    say("\n%sThe download did not finish.%s What you typed meanwhile was dropped.\n", c("lred"), c("gray"))
  end
end

-- A web caller's download: a link the gateway serves once, within ten minutes, during this
-- call; the gateway logs the fetch in the transfer log.
function web_download(path)
  if WEB_LINK == "" then say("Downloads are not set up for web callers.\n") return end
  local reply = tmpname("link")
  local quoted = "'" .. path:gsub("'", "'\\''") .. "'"
  local status = system(string.format(WEB_LINK, quoted, reply, DOWNLOAD_LOG))
  local text = trim(file_text(reply))
  savestring("", reply)
  if status == 0 and text ~= "" then
    say("\n%sYour download link%s (one fetch, within ten minutes, during this call):\n%s\n",
        c("lgreen"), c("gray"), text)
  else
    say("\n%sNo download link: %s%s\n", c("lred"), text ~= "" and text or "the gateway did not answer.", c("gray"))
  end
end

------------------------------------------------------------------------------------------
-- Uploads: received into a folder of the caller's (tmp/<user>.upload), then each file
-- checked and, when it passes, moved into the area and listed with its uploader and date
------------------------------------------------------------------------------------------

-- The names of the files in a folder, in the order of the alphabet.
local function files_in(folder)
  local names = {}
  local f = ffindfirst(folder .. "/*")
  while f do
    names[#names + 1] = f
    f = ffindnext()
  end
  return names
end

-- Why a received file's name cannot be listed, or nil: a list keeps the name up to its first
-- comma, and every caller's terminal must show it.
local function upload_name_problem(name)
  if #name > 64 or not name:find("^[%w_%-][%w%._%-]*$") then
    return "a file list takes names of letters, digits and . _ - only"
  end
  return nil
end

-- True when a file of that name, in any case, is in a file area: in its list or its folder.
local function on_the_board(name)
  local here = farea
  local found = false
  for _, a in ipairs(FILE_AREAS) do
    gotofarea(a.list, a.dir)
    if getffield(name, "FN") or ffindfirst(a.dir .. "/" .. name) then
      found = true
      break
    end
  end
  select_farea(here)
  return found
end

-- Moves a file that failed the check into UPLOAD_HELD, under a name not taken there; false
-- when it could not be moved (it then stays where it is).
local function hold(path, name)
  if not make_folder(UPLOAD_HELD) then return false end
  local target, i = UPLOAD_HELD .. "/" .. name, 1
  while fexists(target) == 1 do
    target, i = string.format("%s/%s.%d", UPLOAD_HELD, name, i), i + 1
  end
  return frename(path, target) == 0
end

-- Adds an entry at the end of a file list, on a line of its own.
local function add_entry(list, entry)
  local text = file_text(list)
  if text ~= "" and text:sub(-1) ~= "\n" then entry = "\n" .. entry end
  fappend(list, entry .. "\n")
end

-- One received file: refused, kept aside, or described, moved into the area and listed.
local function take_upload(folder, name)
  local path = folder .. "/" .. name
  local problem = upload_name_problem(name)
  if not problem and on_the_board(name) then problem = "a file of that name is on the board already" end
  if problem then
    say("%s is refused: %s.\n", printable(name), problem)
    fdelete(path)
    return
  end
  if UPLOAD_CHECK ~= "" then
    say("Checking %s...\n", name)
    local status = run_command(UPLOAD_CHECK, {file = path})
    if status == nil then return end
    if status ~= 0 then
      local kept = hold(path, name)
      say("%s did not pass the board's check: it is kept aside for the sysop.\n", name)
      print(string.format("upload %s by %s failed the check (status %d); %s", name, user, status,
                          kept and "kept in " .. UPLOAD_HELD or "left in " .. folder .. ", as it could not be moved"))
      return
    end
  end
  local text = printable(ask(string.format("Describe %s in a line: ", name)))
  if text == "" then text = "(no description)" end
  if frename(path, farea.dir .. "/" .. name) ~= 0 then
    say("%s could not be put in the area; the sysop will look into it.\n", name)
    print(string.format("upload %s by %s: cannot move it into %s", name, user, farea.dir))
    return
  end
  add_entry(farea.list, string.format("%s,DA:%s,UL:%s,TX:%s", name, date_of(nowtime()):gsub("%-", ""), user, text))
  say("%sThanks! %s is listed in %s.%s\n", c("lgreen"), name, farea.title, c("gray"))
  print(string.format("upload %s by %s, %d bytes, into %s", name, user, fileinfo(farea.dir .. "/" .. name, "size"), farea.dir))
end

function upload()
  if UPLOAD == "" then say("Uploads are not set up on this board.\n") return end
  if farea.uploads == false then say("This area takes no uploads.\n") return end
  if sys_local == 1 then
    say("Uploads need a caller's line; on the console, copy the file into %s and add its line to %s.\n",
        farea.dir, farea.list)
    return
  end
  if getenv("TANDEMOOR_FRONT") == "web" then
    say("Uploads need a terminal program that sends ZMODEM; the web page has none.\n")
    return
  end
  local folder = tmpname("upload")
  for _, name in ipairs(files_in(folder)) do fdelete(folder .. "/" .. name) end  -- from a call cut short
  say("Start your ZMODEM upload now (Ctrl-X five times cancels).\n")
  if run_command(UPLOAD, {line = sys_comhandle, folder = folder}) == nil then return end
  local names = files_in(folder)
  if #names == 0 then say("\n%sNothing was received.%s\n", c("lred"), c("gray")) return end
  say("\n")
  for _, name in ipairs(names) do take_upload(folder, name) end
end

function pick_farea()
  for i, a in ipairs(FILE_AREAS) do say("%s%2d%s %s\n", c("white"), i, c("gray"), a.title) end
  local i = ask_number("Area number: ", 1, #FILE_AREAS)
  if i then select_farea(FILE_AREAS[i]) say("Now in %s.\n", FILE_AREAS[i].title) end
end

function files_menu()
  if not farea then
    if not FILE_AREAS[1] then say("This board has no file areas.\n") return end
    select_farea(FILE_AREAS[1])
  end
  say("\nFile area: %s\n", farea.title)
  run_menu(MENUS.files)
end
