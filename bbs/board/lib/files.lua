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
  local status = run(table.unpack(command_words(DOWNLOAD, sys_comhandle, path, dsz)))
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
