-- Makes the README's before/after picture: a part of a page and the same
-- part whitened, side by side, scaled down.  Run by imageengine:
--
--   imageengine docs/make-before-after.lua INPUT OUTPUT [X Y W H [STEP]]
--
-- X, Y, W, H choose the part of the page (pixels), STEP the scale-down
-- factor (each output pixel is the mean of a STEP x STEP block).

local input, output = arg[1], arg[2]
assert(input and output, "usage: make-before-after.lua INPUT OUTPUT [X Y W H [STEP]]")

local page = assert(LBitmap.read(input))
local x0 = tonumber(arg[3]) or 0
local y0 = tonumber(arg[4]) or 0
local width = tonumber(arg[5]) or page:width() - x0
local height = tonumber(arg[6]) or page:height() - y0
local step = tonumber(arg[7]) or 2
local gap = 8

CallBack = function() end
local strength = GetBkgLevel(page)
local whitened = assert(BackgroundRemoval(page, strength), "the page was not whitened")

-- The mean colour of one step x step block of a grey or RGB bitmap.
local function blockMean(bitmap, left, top)
  local r, g, b = 0, 0, 0
  for y = top, top + step - 1 do
    for x = left, left + step - 1 do
      local cr, cg, cb = bitmap:get(x, y)
      r, g, b = r + cr, g + (cg or cr), b + (cb or cr)
    end
  end
  local n = step * step
  return math.floor(r / n + 0.5), math.floor(g / n + 0.5), math.floor(b / n + 0.5)
end

local outWidth, outHeight = math.floor(width / step), math.floor(height / step)
local picture = LBitmap.new(2 * outWidth + gap, outHeight, "rgb", page:resolution())
local function copyScaled(bitmap, offset)
  for y = 0, outHeight - 1 do
    for x = 0, outWidth - 1 do
      picture:set(offset + x, y, blockMean(bitmap, x0 + x * step, y0 + y * step))
    end
  end
end
copyScaled(page, 0)
copyScaled(whitened, outWidth + gap)
for y = 0, outHeight - 1 do
  for x = outWidth, outWidth + gap - 1 do picture:set(x, y, 96, 96, 96) end
end
assert(picture:save(output))
print(string.format("%s: strength %d, %dx%d", output, strength, picture:width(), picture:height()))
