// The engine classes of the loaded module, CImageBkgRemoval and
// CLocalBkgRemoval, reached in the library that the host opened at run time
// (so the module named by --plugin is the one that whitens), for callers
// that whiten rows they hold themselves: in place, or band by band.
//
// The module exports the classes under their C++ names; dlsym finds their
// member functions, which this platform's C++ ABI calls as plain functions
// taking the object first.  The objects live in storage of the size the
// classes' headers give, constructed and destroyed by the module's own
// constructors and destructors.
#ifndef NUV_BKGREMOVAL_TOOL_MODULEENGINE_H
#define NUV_BKGREMOVAL_TOOL_MODULEENGINE_H

#include <cstdint>
#include <memory>

#include "ImageBkgRemoval.h"
#include "LocalBkgRemoval.h"

extern "C" {
#include <lua.h>
}

namespace nuv {
namespace bkgremoval {

// The member functions, as the module exports them.  Copyable, shared by
// every engine object made from it.
struct ModuleEngineCalls {
  void (*globalConstruct)(void* self);
  void (*globalDestroy)(void* self);
  bool (*globalCreate)(void* self, int strength, unsigned char midTone, unsigned int alignment);
  std::uint32_t (*globalApply)(void* self, std::uint32_t width, std::uint32_t height,
                               unsigned int bitsPerPixel, unsigned char* src, unsigned char* dst);
  int (*globalCalcAutoLevel)(void* self, unsigned int blockSize, std::uint32_t width,
                             std::uint32_t height, unsigned int bitsPerPixel, unsigned char* src);
  // The class's constants of the same names.
  const unsigned int* defaultBlockSize;
  const unsigned char* defaultMidTone;
  const unsigned int* unknownResolution;
  void (*localConstruct)(void* self);
  void (*localDestroy)(void* self);
  bool (*localEstimate)(void* self, std::uint32_t width, std::uint32_t height,
                        unsigned int bitsPerPixel, const unsigned char* src,
                        unsigned int rowAlignment, unsigned int resolution);
  bool (*localHasPaperMap)(const void* self);
  bool (*localSuggestsLocal)(const void* self);
  int (*localProposedStrength)(const void* self, unsigned char midTone);
  bool (*localCreate)(void* self, int strength, unsigned char midTone);
  std::uint32_t (*localApply)(const void* self, std::uint32_t firstRow, std::uint32_t rowCount,
                              const unsigned char* src, unsigned char* dst);
};

// The calls of the module registered in L, or null when L has none or the
// module does not export every one of them (another module: the caller
// then whitens through the script functions).
std::shared_ptr<const ModuleEngineCalls> FindModuleEngine(lua_State* L);

// A CImageBkgRemoval of the module.  Not copyable; after Create, Apply
// only reads the object (its table is built), so threads may map disjoint
// rows at once.
class ModuleGlobalEngine {
 public:
  explicit ModuleGlobalEngine(const ModuleEngineCalls& calls);
  ~ModuleGlobalEngine();
  ModuleGlobalEngine(const ModuleGlobalEngine&) = delete;
  ModuleGlobalEngine& operator=(const ModuleGlobalEngine&) = delete;

  // As CImageBkgRemoval::Create and Apply.
  bool Create(int strength, unsigned char midTone, unsigned int rowAlignment);
  std::uint32_t Apply(std::uint32_t width, std::uint32_t height, unsigned int bitsPerPixel,
                      unsigned char* src, unsigned char* dst);
  // CalcAutoBackgroundLevel with the default block size.  May throw
  // std::bad_alloc.
  int CalcAutoBackgroundLevel(std::uint32_t width, std::uint32_t height, unsigned int bitsPerPixel,
                              unsigned char* src);

 private:
  const ModuleEngineCalls& m_calls;
  alignas(CImageBkgRemoval) unsigned char m_object[sizeof(CImageBkgRemoval)];
};

// A CLocalBkgRemoval of the module, likewise.
class ModuleLocalEngine {
 public:
  explicit ModuleLocalEngine(const ModuleEngineCalls& calls);
  ~ModuleLocalEngine();
  ModuleLocalEngine(const ModuleLocalEngine&) = delete;
  ModuleLocalEngine& operator=(const ModuleLocalEngine&) = delete;

  // As the class's functions of the same names.  EstimateBackground may
  // throw std::bad_alloc.
  bool EstimateBackground(std::uint32_t width, std::uint32_t height, unsigned int bitsPerPixel,
                          const unsigned char* src, unsigned int rowAlignment,
                          unsigned int resolution);
  bool hasPaperMap() const;
  bool suggestsLocal() const;
  int proposedStrength(unsigned char midTone) const;
  bool Create(int strength, unsigned char midTone);
  std::uint32_t Apply(std::uint32_t firstRow, std::uint32_t rowCount, const unsigned char* src,
                      unsigned char* dst) const;

 private:
  const ModuleEngineCalls& m_calls;
  alignas(CLocalBkgRemoval) unsigned char m_object[sizeof(CLocalBkgRemoval)];
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_MODULEENGINE_H
