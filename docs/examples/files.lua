-- files.lua: lists an area, then looks up a file the caller picks by its tag.
gotofarea("area.lst", "area")
setsysvar("colour", 0)
filelist()
local n = tonumber(getstring("\nTag number: ")) or 0
local path = getftag(n)
if path ~= "" then
  local name = splitpath(path, "file")
  printf("\n%s: %d bytes, uploaded by %s\n", name, fileinfo(path, "size"),
         getffield(name, "UL") or "nobody")
end
bye()
