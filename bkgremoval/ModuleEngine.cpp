/*
 * Finds the module's engine functions by symbol name and wraps them in two classes that own one
 * engine object each. FindModuleEngine fills a table of pointers, or gives null when a symbol is
 * missing, so the wrappers call its entries without testing them. An engine's constructor runs the
 * module's constructor on the m_object buffer, its methods pass that buffer as the object, and its
 * destructor runs the module's destructor. The table is held by reference and points into the
 * loaded library, so both have to outlive the engines.
 */
#include "ModuleEngine.h"

#include <dlfcn.h>

#include "PluginLoader.h"

namespace nuv {
namespace bkgremoval {
namespace {

// The exported names of the members, as the compiler of the module gives
// them (the Itanium C++ ABI's mangling of the declarations in the headers).
template <typename Pointer>
bool Resolve(void* library, const char* name, Pointer& pointer) {
  // The same cast serves functions and the three data symbols, for which the address is that of
  // the constant. pointer is written even when the symbol is missing, so a table is usable only if
  // every Resolve gave true.
  void* address = dlsym(library, name);
  pointer = reinterpret_cast<Pointer>(address);
  return address != nullptr;
}

}  // namespace

std::shared_ptr<const ModuleEngineCalls> FindModuleEngine(lua_State* L) {
  void* library = host::LoadedPlugin(L);
  // Has to be tested before dlsym: with glibc a null handle is RTLD_DEFAULT, which would search
  // the whole process instead of the module.
  if (library == nullptr) return nullptr;
  auto calls = std::make_shared<ModuleEngineCalls>();
  // In a function's name the letters after the E are its parameter types: "6CreateEihj" takes int,
  // unsigned char and unsigned int. Nothing checks them against the pointer types in
  // ModuleEngineCalls, so a changed signature has to be carried into both. The chain stops at the
  // first symbol not found.
  const bool complete =
      Resolve(library, "_ZN16CImageBkgRemovalC1Ev", calls->globalConstruct) &&
      Resolve(library, "_ZN16CImageBkgRemovalD1Ev", calls->globalDestroy) &&
      Resolve(library, "_ZN16CImageBkgRemoval6CreateEihj", calls->globalCreate) &&
      Resolve(library, "_ZN16CImageBkgRemoval5ApplyEjjjPhS0_", calls->globalApply) &&
      Resolve(library, "_ZN16CImageBkgRemoval23CalcAutoBackgroundLevelEjjjjPh",
              calls->globalCalcAutoLevel) &&
      Resolve(library, "_ZN16CImageBkgRemoval18DEFAULT_BLOCK_SIZEE", calls->defaultBlockSize) &&
      Resolve(library, "_ZN16CImageBkgRemoval21DEFAULT_MIDTONE_VALUEE", calls->defaultMidTone) &&
      Resolve(library, "_ZN16CLocalBkgRemovalC1Ev", calls->localConstruct) &&
      Resolve(library, "_ZN16CLocalBkgRemoval18UNKNOWN_RESOLUTIONE", calls->unknownResolution) &&
      Resolve(library, "_ZN16CLocalBkgRemovalD1Ev", calls->localDestroy) &&
      Resolve(library, "_ZN16CLocalBkgRemoval18EstimateBackgroundEjjjPKhjj",
              calls->localEstimate) &&
      Resolve(library, "_ZNK16CLocalBkgRemoval11hasPaperMapEv", calls->localHasPaperMap) &&
      Resolve(library, "_ZNK16CLocalBkgRemoval13suggestsLocalEv", calls->localSuggestsLocal) &&
      Resolve(library, "_ZNK16CLocalBkgRemoval16proposedStrengthEh",
              calls->localProposedStrength) &&
      Resolve(library, "_ZN16CLocalBkgRemoval6CreateEih", calls->localCreate) &&
      Resolve(library, "_ZNK16CLocalBkgRemoval5ApplyEjjPKhPh", calls->localApply);
  if (!complete) return nullptr;
  return calls;
}

// If the module's constructor throws, this destructor does not run, so a buffer that holds no
// object is not destroyed.
ModuleGlobalEngine::ModuleGlobalEngine(const ModuleEngineCalls& calls) : m_calls(calls) {
  m_calls.globalConstruct(m_object);
}

ModuleGlobalEngine::~ModuleGlobalEngine() {
  m_calls.globalDestroy(m_object);
}

bool ModuleGlobalEngine::Create(int strength, unsigned char midTone, unsigned int rowAlignment) {
  return m_calls.globalCreate(m_object, strength, midTone, rowAlignment);
}

std::uint32_t ModuleGlobalEngine::Apply(std::uint32_t width, std::uint32_t height,
                                        unsigned int bitsPerPixel, unsigned char* src,
                                        unsigned char* dst) {
  return m_calls.globalApply(m_object, width, height, bitsPerPixel, src, dst);
}

int ModuleGlobalEngine::CalcAutoBackgroundLevel(std::uint32_t width, std::uint32_t height,
                                                unsigned int bitsPerPixel, unsigned char* src) {
  // The block size is the first argument after the object, read from the module's own constant at
  // each call.
  return m_calls.globalCalcAutoLevel(m_object, *m_calls.defaultBlockSize, width, height,
                                     bitsPerPixel, src);
}

ModuleLocalEngine::ModuleLocalEngine(const ModuleEngineCalls& calls) : m_calls(calls) {
  m_calls.localConstruct(m_object);
}

ModuleLocalEngine::~ModuleLocalEngine() {
  m_calls.localDestroy(m_object);
}

// rowAlignment and resolution are both unsigned int, so the compiler does not notice when a caller
// swaps them.
bool ModuleLocalEngine::EstimateBackground(std::uint32_t width, std::uint32_t height,
                                           unsigned int bitsPerPixel, const unsigned char* src,
                                           unsigned int rowAlignment, unsigned int resolution) {
  return m_calls.localEstimate(m_object, width, height, bitsPerPixel, src, rowAlignment,
                               resolution);
}

bool ModuleLocalEngine::hasPaperMap() const {
  return m_calls.localHasPaperMap(m_object);
}

bool ModuleLocalEngine::suggestsLocal() const {
  return m_calls.localSuggestsLocal(m_object);
}

int ModuleLocalEngine::proposedStrength(unsigned char midTone) const {
  return m_calls.localProposedStrength(m_object, midTone);
}

bool ModuleLocalEngine::Create(int strength, unsigned char midTone) {
  return m_calls.localCreate(m_object, strength, midTone);
}

// Takes a range of rows, where the global Apply takes a width, a height and a pixel size.
std::uint32_t ModuleLocalEngine::Apply(std::uint32_t firstRow, std::uint32_t rowCount,
                                       const unsigned char* src, unsigned char* dst) const {
  return m_calls.localApply(m_object, firstRow, rowCount, src, dst);
}

}  // namespace bkgremoval
}  // namespace nuv
