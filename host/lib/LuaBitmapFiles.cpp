// Reading and saving bitmaps from scripts.
#include <cstdint>
#include <exception>
#include <string>

#include "HostBitmap.h"
#include "ImageIO.h"
#include "Interruption.h"
#include "LuaBitmapFunctions.h"
#include "LuaBitmapType.h"
#include "PageImages.h"
#include "PdfDocument.h"
#include "ReplacementFile.h"

extern "C" {
#include <lauxlib.h>
}

namespace nuv {
namespace host {
namespace {

// C++ side of read: a new host bitmap, or null with the reason in error.
BitmapBuffer* ReadBitmapFile(const char* path, int index, double pixelLimit, char* error) noexcept {
  try {
    imageio::ReadOptions options;
    // Converting a double of 2^64 (about 1.845e19) or more to a 64-bit integer is undefined, so
    // limits from 1.8e19 up become UINT64_MAX, while 1e9 converts directly.
    options.pixelLimit = pixelLimit < 1.8e19 ? static_cast<std::uint64_t>(pixelLimit) : UINT64_MAX;
    // A PDF's page is the largest image on it that can be whitened.
    if (pdf::LooksLikePdf(path)) {
      pdf::OpenOptions pdfOptions;
      pdfOptions.pixelLimit = options.pixelLimit;
      return BitmapFromPage(pdf::ReadPageImage(path, index, pdfOptions));
    }
    // A script's bitmap carries no orientation: it is the page as a viewer
    // shows it, as Leptonica made TIFF pages before.
    const imageio::Page page = imageio::ReadPage(path, index, options);
    if (page.metadata.orientation == imageio::Orientation::TopLeft) return BitmapFromPage(page);
    return BitmapFromPage(imageio::UprightPage(page));
  } catch (const std::exception& failure) {
    // The text is copied because it lives in the exception, which ends with this block.
    CopyErrorText(error, failure.what());
  } catch (...) {
    CopyErrorText(error, "unknown failure while reading");
  }
  return nullptr;
}

// Returns -1 with the reason in error on failure. BitmapPages tests for a negative result, so a
// count of 0 would still reach the script as a count.
int CountFilePages(const char* path, char* error) noexcept {
  try {
    if (pdf::LooksLikePdf(path)) {
      try {
        return pdf::CountDocumentPages(path, pdf::OpenOptions());
      } catch (const pdf::PdfError& failure) {
        // Thrown from the inner handler, this leaves the inner try and is caught by the outer
        // handlers, which copy the text with the path in front.
        throw pdf::PdfError(std::string(path) + ": " + failure.what());
      }
    }
    return imageio::CountPages(path);
  } catch (const std::exception& failure) {
    CopyErrorText(error, failure.what());
  } catch (...) {
    CopyErrorText(error, "unknown failure while counting pages");
  }
  return -1;
}

// A given name wins over the extension: "png" with a path ending in .tif looks up "png" alone.
// Neither lookup falls back on the other; an unsuccessful one throws.
imageio::FileFormat ChooseFormat(const std::string& path, const char* formatName) {
  const auto format = formatName != nullptr ? imageio::ParseFormatName(formatName)
                                            : imageio::FormatForExtension(path);
  if (format) return *format;
  if (formatName != nullptr) {
    throw imageio::ImageError(path + ": unknown format \"" + formatName + "\"");
  }
  throw imageio::ImageError(path + ": the name has no image extension; give a format");
}

// C++ side of both saves.  The file appears only once complete.
bool SaveBitmapFile(const char* path, BitmapBuffer* const* bitmaps, std::size_t count,
                    const char* formatName, char* error) noexcept {
  try {
    // Settled before the ReplacementFile is constructed, so an unknown format fails without one.
    const imageio::FileFormat format = ChooseFormat(path, formatName);
    imageio::ReplacementFile file(path);
    imageio::PageWriter writer(file, format);
    // Each converted page is a temporary that ends with its append, so the copies made here do not
    // pile up. Array order is page order.
    for (std::size_t i = 0; i < count; ++i) writer.append(PageFromBitmap(*bitmaps[i]));
    // Reached only when every append succeeded, as an exception skips it. The predicate gives
    // commit a way to ask whether a stop signal has arrived.
    file.commit([] { return PendingInterrupt() != 0; });
    return true;
  } catch (const std::exception& failure) {
    CopyErrorText(error, failure.what());
  } catch (...) {
    CopyErrorText(error, "unknown failure while saving");
  }
  return false;
}

// Returns the number of results, so callers can return it directly. lua_pushstring copies the
// text, which lets the error buffer live on the caller's stack.
int PushFailure(lua_State* L, const char* error) {
  lua_pushnil(L);
  lua_pushstring(L, error);
  return 2;
}

}  // namespace

int BitmapRead(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const lua_Integer page = luaL_optinteger(L, 2, 1);
  // The upper bound also makes the cast to int below lossless: page 1 becomes index 0 and page
  // 65536 becomes 65535.
  luaL_argcheck(L, page >= 1 && page <= 65536, 2, "pages count from 1");
  const double pixelLimit = PixelLimitUpvalue(L);
  // On success the handle is already on top of the stack as the result. On failure it stays empty
  // below the nil and message, and the collector takes it.
  LBitmap* handle = PushEmptyBitmap(L);
  char error[kErrorTextCapacity];
  handle->bitmap = ReadBitmapFile(path, static_cast<int>(page - 1), pixelLimit, error);
  if (handle->bitmap == nullptr) return PushFailure(L, error);
  return 1;
}

int BitmapPages(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  char error[kErrorTextCapacity];
  const int pages = CountFilePages(path, error);
  if (pages < 0) return PushFailure(L, error);
  lua_pushinteger(L, pages);
  return 1;
}

int BitmapSave(lua_State* L) {
  BitmapBuffer* bitmap = CheckLiveBitmap(L, 1);
  const char* path = luaL_checkstring(L, 2);
  const char* format = luaL_optstring(L, 3, nullptr);
  char error[kErrorTextCapacity];
  if (!SaveBitmapFile(path, &bitmap, 1, format, error)) return PushFailure(L, error);
  lua_pushboolean(L, 1);
  return 1;
}

int BitmapSaveList(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  const char* format = luaL_optstring(L, 3, nullptr);
  const std::size_t count = lua_objlen(L, 2);
  luaL_argcheck(L, count > 0, 2, "no bitmaps to save");
  // Scratch space that Lua owns, so that nothing needs freeing if a later
  // check raises.
  BitmapBuffer** bitmaps =
      static_cast<BitmapBuffer**>(lua_newuserdata(L, count * sizeof(BitmapBuffer*)));
  for (std::size_t i = 0; i < count; ++i) {
    // Lua lists count from 1, so slot i comes from item i + 1. The raw read runs no metamethod
    // that could change the list meanwhile. A hole within the counted length yields nil and is
    // refused below.
    lua_rawgeti(L, 2, static_cast<int>(i + 1));
    LBitmap* handle = ToBitmapHandle(L, -1);
    if (handle == nullptr || handle->bitmap == nullptr) {
      return luaL_error(L, "item %d of the list is not a live LBitmap", static_cast<int>(i + 1));
    }
    // The pointer stays valid after the pop, because the table at index 2 still refers to the
    // handle and no script code runs before the save ends.
    bitmaps[i] = handle->bitmap;
    lua_pop(L, 1);
  }
  char error[kErrorTextCapacity];
  if (!SaveBitmapFile(path, bitmaps, count, format, error)) return PushFailure(L, error);
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace host
}  // namespace nuv
