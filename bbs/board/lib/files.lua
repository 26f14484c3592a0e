-- File areas: listing, searching, new files, viewing text files and downloads.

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
  local since = tonumber(getuservar("lastcall")) or 0
  say("Files new since %s:\n", since > 0 and time2str(since) or "ever")
  newfiles(since)
end

function tagged(prompt)
  local n = tonumber(ask(prompt))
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
  savestring("", DOWNLOAD_LOG)
  say("Start your ZMODEM download now (Ctrl-X five times cancels).\n")
  -- The file's name is one argument of the program: a name that the shell would read as a
  -- command (a list can hold any name) is only a name here.
  run(table.unpack(command_words(DOWNLOAD, sys_comhandle, path, DOWNLOAD_LOG)))
  local protocol = dszfield(DOWNLOAD_LOG, 1, "protocol") or ""
  if protocol ~= "" and protocol == protocol:upper() and protocol ~= "E" and protocol ~= "L" then
    say("\n%sSent %s: %s bytes at %s cps.%s\n", c("lgreen"), dszfield(DOWNLOAD_LOG, 1, "file"),
        dszfield(DOWNLOAD_LOG, 1, "fsize"), dszfield(DOWNLOAD_LOG, 1, "cps"), c("gray"))
  else
    say("\n%sThe download did not finish.%s\n", c("lred"), c("gray"))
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

function pick_farea()
  for i, a in ipairs(FILE_AREAS) do say("%s%2d%s %s\n", c("white"), i, c("gray"), a.title) end
  local i = tonumber(ask("Area number: "))
  if i and FILE_AREAS[i] then select_farea(FILE_AREAS[i]) say("Now in %s.\n", FILE_AREAS[i].title) end
end

function files_menu()
  if not farea then
    if not FILE_AREAS[1] then say("This board has no file areas.\n") return end
    select_farea(FILE_AREAS[1])
  end
  say("\nFile area: %s\n", farea.title)
  run_menu(MENUS.files)
end
