#include "ScriptFaceCases.h"

#include <log4cplus/initializer.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "Baselines.h"
#include "HostBitmap.h"
#include "HostEngine.h"
#include "ImageBkgRemoval.h"
#include "Interruption.h"
#include "LogSetup.h"
#include "LuaBitmapType.h"
#include "Measure.h"
#include "Report.h"
#include "StatusBoard.h"

extern "C" {
#include <lauxlib.h>
}

namespace bench {
namespace {

struct PageBinding {
  BitmapBuffer* bitmap;
};

// Hands the bitmap to a new "LBitmap" (which owns it from then on) and
// makes it the global `page`.  Run in protected mode: pushing may raise.
int bindPage(lua_State* L) {
  PageBinding* binding = static_cast<PageBinding*>(lua_touserdata(L, 1));
  nuv::host::PushEmptyBitmap(L)->bitmap = binding->bitmap;
  lua_setfield(L, LUA_GLOBALSINDEX, "page");
  return 0;
}

BitmapBuffer* hostBitmapOf(const DocumentPage& page) {
  BitmapBuffer* bitmap = nuv::host::CreateHostBitmap(
      page.width, page.height, page.bytesPerPixel == 1 ? IMAGE_FORMAT_GRAY8 : IMAGE_FORMAT_RGB24,
      600);
  unsigned char* rows = bitmap->Lock(0, page.height);
  std::memcpy(rows, page.pixels.data(), page.bytes());
  bitmap->Unlock(rows);
  return bitmap;
}

// Calls the chunk kept at `chunk` in the registry; a failed call ends the
// benchmark, since its figures would mean nothing.
void callChunk(lua_State* L, int chunk) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
  if (lua_pcall(L, 0, 0, 0) != 0) {
    std::fprintf(stderr, "BackgroundRemoval failed: %s\n", lua_tostring(L, -1));
    std::exit(1);
  }
}

// The engine's part of the function alone: Apply over strips of a fiftieth
// of the page on the team, from the page into a warmed destination.
void applyInStripsOnTeam(CImageBkgRemoval& engine, const DocumentPage& page, std::uint8_t* dst) {
  const std::uint32_t strips = 50;
  const std::uint32_t rowsPerStrip = page.height / strips;
  const std::uint32_t bits = page.bytesPerPixel * 8;
  unsigned char* src = const_cast<unsigned char*>(page.pixels.data());
#pragma omp parallel for schedule(static)
  for (std::uint32_t strip = 0; strip < strips; ++strip) {
    const std::uint32_t first = strip * rowsPerStrip;
    const std::uint32_t rows = strip + 1 == strips ? page.height - first : rowsPerStrip;
    const std::size_t offset = first * page.rowBytes();
    engine.Apply(page.width, rows, bits, src + offset, dst + offset);
  }
}

}  // namespace

struct ScriptFaceLogging::State {
  log4cplus::Initializer initializer;
};

ScriptFaceLogging::ScriptFaceLogging() : m_state(new State) {
  std::string error;
  if (!nuv::host::ConfigureLogging(nuv::host::LogOptions(), error)) {
    delete m_state;
    throw std::runtime_error(error);
  }
}

ScriptFaceLogging::~ScriptFaceLogging() {
  delete m_state;
}

bool RunScriptFaceCases(const DocumentPage& page, int strength, int rounds,
                        const std::string& modulePath) {
  std::string error;
  nuv::host::StatusBoard board(nuv::host::ProgressStyle::None, false);
  nuv::host::EngineOptions options;
  options.plugin.path = modulePath;
  options.plugin.silenceAnnouncement = true;
  options.board = &board;
  nuv::host::LuaStatePtr state = nuv::host::OpenEngine(options, error);
  if (!state) {
    std::printf("\n(script face skipped: %s)\n", error.c_str());
    return false;
  }
  lua_State* L = state.get();
  // The cancel event that imageengine and bkgremoval create: the module
  // opens it at every progress point.
  if (!nuv::host::CreateCancelEvent(error)) {
    std::printf("\n(script face skipped: %s)\n", error.c_str());
    return false;
  }
  PageBinding binding{hostBitmapOf(page)};
  if (lua_cpcall(L, bindPage, &binding) != 0) {
    nuv::host::DiscardHostBitmap(binding.bitmap);
    std::printf("\n(script face skipped: %s)\n", lua_tostring(L, -1));
    return false;
  }
  char script[200];
  std::snprintf(script, sizeof script,
                "local out = BackgroundRemoval(page, %d) "
                "if not out then error('no bitmap came back') end out:release()",
                strength);
  if (luaL_loadstring(L, script) != 0) throw std::logic_error(lua_tostring(L, -1));
  const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);

  const int team = omp_get_max_threads();
  const std::size_t bytes = page.bytes();
  std::vector<std::uint8_t> dst(bytes, 1);
  const std::string teamLabel = "team of " + std::to_string(team);

  char title[160];
  std::snprintf(title, sizeof title, "script face: \"BackgroundRemoval\" of the %s page, %.1f MB",
                page.bytesPerPixel == 1 ? "grey" : "RGB", static_cast<double>(bytes) / 1e6);
  Table table(title);
  table.add("memcpy, one thread", bytes,
            [&] { CopyOnOneThread(page.pixels.data(), dst.data(), bytes); });
  table.add("memcpy, " + teamLabel, bytes,
            [&] { CopyOnTeam(page.pixels.data(), dst.data(), bytes); });
  table.add("memcpy, " + teamLabel + ", fresh destination", bytes, [&] {
    std::uint8_t* fresh = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    if (fresh == nullptr) throw std::bad_alloc();
    CopyOnTeam(page.pixels.data(), fresh, bytes);
    std::free(fresh);
  });
  // The copy that pays what a first BackgroundRemoval call pays for its
  // output: a new host bitmap of fresh pages, first written by the team,
  // released again.  Its block goes to the cache rather than being
  // unmapped, as the output's does.
  const auto emptyPixelCache = [] { BitmapBuffer::ReleaseCachedPixels(); };
  const std::string intoNewBitmap = "memcpy, " + teamLabel + ", into a fresh host bitmap";
  table.addPrepared(intoNewBitmap, bytes, emptyPixelCache, [&] {
    BitmapBuffer* output =
        nuv::host::CreateHostBitmap(page.width, page.height, binding.bitmap->format, 600);
    unsigned char* rows = output->Lock(0, page.height);
    CopyOnTeam(page.pixels.data(), rows, bytes);
    output->Unlock(rows);
    nuv::host::DiscardHostBitmap(output);
  });
  CImageBkgRemoval engine;
  engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 1);
  table.add(
      "engine Apply in 50 strips, " + teamLabel, bytes,
      [&] { applyInStripsOnTeam(engine, page, dst.data()); }, "memcpy, " + teamLabel);
  table.add(
      "BackgroundRemoval, one thread", bytes,
      [&] {
        omp_set_num_threads(1);
        callChunk(L, chunk);
        omp_set_num_threads(team);
      },
      "memcpy, one thread");
  table.add(
      "BackgroundRemoval, " + teamLabel + ", steady state", bytes, [&] { callChunk(L, chunk); },
      "memcpy, " + teamLabel, intoNewBitmap);
  table.addPrepared(
      "BackgroundRemoval, " + teamLabel + ", first call", bytes, emptyPixelCache,
      [&] { callChunk(L, chunk); }, "memcpy, " + teamLabel, intoNewBitmap);
  // Blocks of the other table's page are of no use to this one.
  BitmapBuffer::ReleaseCachedPixels();
  table.run(rounds);
  char setting[200];
  std::snprintf(setting, sizeof setting,
                "strength %d; each BackgroundRemoval call allocates its output bitmap and "
                "releases it again;",
                strength);
  PrintTable(table,
             {setting,
              "in steady state (every row but \"first call\") the output's block is the one the "
              "previous call released,",
              "already faulted in; \"first call\" and \"into a fresh host bitmap\" empty the "
              "cache of released blocks",
              "first (untimed), so that they write fresh zeroed pages, faulted in by the workers;",
              "the engine Apply row and the memcpy rows without \"fresh\" write into a destination "
              "warmed once before the rounds"});
  return true;
}

}  // namespace bench
