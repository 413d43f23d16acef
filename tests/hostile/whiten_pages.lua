-- imageengine whiten_pages.lua INPUT OUTPUT: whitens every page of INPUT at
-- strength 40 into OUTPUT, as a host script would; a file that cannot be
-- read ends the script with the reader's message and status 1.
local input, output = arg[1], arg[2]

local function fail(message)
  io.stderr:write(message, "\n")
  os.exit(1)
end

CallBack = function() end

local count, message = LBitmap.pages(input)
if not count then fail(message) end
local whitened = {}
for page = 1, count do
  local bitmap, readError = LBitmap.read(input, page)
  if not bitmap then fail(readError) end
  local result = BackgroundRemoval(bitmap, 40)
  if not result then fail(input .. ": page " .. page .. " was not whitened") end
  whitened[#whitened + 1] = result
  bitmap:release()
end
local saved, saveError = LBitmap.save(output, whitened)
if not saved then fail(saveError) end
