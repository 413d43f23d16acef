# Checks the dynamic symbols of the shared library: every member of the
# exported classes and record and their constants are there, and nothing
# else is, so that no internal name becomes part of the interface.
#
# Two kinds of foreign names are let through because no source of the
# project can hide them: template instantiations and type data of the C++
# library and Boost (weak, with the default visibility their headers ask
# for; unoptimised builds keep more of them), and the ODR markers that
# AddressSanitizer adds for exported data.
#   cmake -DLIBRARY=<libnuv_BkgRemoval.so> [-DNM=<nm>] -P CheckExportedSymbols.cmake
if(NOT LIBRARY)
  message(FATAL_ERROR "LIBRARY is not set")
endif()
if(NOT NM)
  set(NM nm)
endif()

execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${status}")
endif()

# Demangled names hold brackets and could hold semicolons, both of which
# CMake lists treat specially; neither occurs in a name that is allowed.
string(REPLACE ";" "<semicolon>" listing "${listing}")
string(REPLACE "[" "<" listing "${listing}")
string(REPLACE "]" ">" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(names "")
set(weak_names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    list(APPEND names "${name}")
    if(type MATCHES "^[WVu]$")
      list(APPEND weak_names "${name}")
    endif()
  endif()
endforeach()

set(required
  "CImageBkgRemoval::CImageBkgRemoval()"
  "CImageBkgRemoval::CImageBkgRemoval(CImageBkgRemoval const&)"
  "CImageBkgRemoval::~CImageBkgRemoval()"
  "CImageBkgRemoval::operator=(CImageBkgRemoval const&)"
  "CImageBkgRemoval::Create(int, unsigned char, unsigned int)"
  "CImageBkgRemoval::setBackgroundStrength(int)"
  "CImageBkgRemoval::getBackgroundStrength() const"
  "CImageBkgRemoval::setMidToneValue(unsigned char)"
  "CImageBkgRemoval::getMidToneValue() const"
  "CImageBkgRemoval::resetToDefault()"
  "CImageBkgRemoval::contrastTable()"
  "CImageBkgRemoval::buildContrastTable()"
  "CImageBkgRemoval::Apply(unsigned int, unsigned int, unsigned int, unsigned char*, unsigned char*)"
  "CImageBkgRemoval::CalcAutoBackgroundLevel(SAutoBkgRemovalParams const&, unsigned int, unsigned int, unsigned int, unsigned char*)"
  "CImageBkgRemoval::CalcAutoBackgroundLevel(unsigned int, unsigned int, unsigned int, unsigned int, unsigned char*)"
  "CImageBkgRemoval::checkParameters(SAutoBkgRemovalParams const&, unsigned int, unsigned int, unsigned int, unsigned char*)"
  "CImageBkgRemoval::DEFAULT_MIDTONE_VALUE"
  "CImageBkgRemoval::DEFAULT_HIGHLIGTH_THRESHOLD"
  "CImageBkgRemoval::DEFAULT_MIN_MONOABS_LEVEL"
  "CImageBkgRemoval::DEFAULT_BACKGROUND_STD_THRESHOLD"
  "CImageBkgRemoval::DEFAULT_BACKGROUND_OFFSET"
  "CImageBkgRemoval::BAD_BACKGROUND_STRENGTH_VALUE"
  "CImageBkgRemoval::BACKGROUND_LEVEL_STD_THRESHOLD1"
  "CImageBkgRemoval::BACKGROUND_LEVEL_STD_THRESHOLD2"
  "CImageBkgRemoval::HIGHLIGHT_PIXEL_THRESHOLD"
  "CImageBkgRemoval::DEFAULT_BLOCK_SIZE"
  "SAutoBkgRemovalParams::SAutoBkgRemovalParams()"
  "SAutoBkgRemovalParams::SAutoBkgRemovalParams(SAutoBkgRemovalParams const&)"
  "SAutoBkgRemovalParams::~SAutoBkgRemovalParams()"
  "SAutoBkgRemovalParams::operator=(SAutoBkgRemovalParams const&)"
  "SAutoBkgRemovalParams::checkparams() const"
  "CLocalBkgRemoval::CLocalBkgRemoval()"
  "CLocalBkgRemoval::CLocalBkgRemoval(CLocalBkgRemoval const&)"
  "CLocalBkgRemoval::~CLocalBkgRemoval()"
  "CLocalBkgRemoval::operator=(CLocalBkgRemoval const&)"
  "CLocalBkgRemoval::EstimateBackground(unsigned int, unsigned int, unsigned int, unsigned char const*, unsigned int, unsigned int)"
  "CLocalBkgRemoval::hasEstimate() const"
  "CLocalBkgRemoval::hasPaperMap() const"
  "CLocalBkgRemoval::suggestsLocal() const"
  "CLocalBkgRemoval::proposedStrength(unsigned char) const"
  "CLocalBkgRemoval::Create(int, unsigned char)"
  "CLocalBkgRemoval::getBackgroundStrength() const"
  "CLocalBkgRemoval::getMidToneValue() const"
  "CLocalBkgRemoval::Apply(unsigned int, unsigned int, unsigned char const*, unsigned char*) const"
  "CLocalBkgRemoval::mapColumns() const"
  "CLocalBkgRemoval::mapRows() const"
  "CLocalBkgRemoval::mapBlockSize() const"
  "CLocalBkgRemoval::paperTones() const"
  "CLocalBkgRemoval::paperBlocks() const"
  "CLocalBkgRemoval::referencePaperTone() const"
  "CLocalBkgRemoval::MIN_RESOLUTION"
  "CLocalBkgRemoval::MAX_RESOLUTION"
  "CLocalBkgRemoval::UNKNOWN_RESOLUTION")

set(failures "")
foreach(name IN LISTS required)
  list(FIND names "${name}" at)
  if(at EQUAL -1)
    string(APPEND failures "  missing: ${name}\n")
  endif()
endforeach()

set(linker_names _init _fini _edata _end __bss_start register_in_engine)
foreach(name IN LISTS names)
  list(FIND linker_names "${name}" at)
  if(at GREATER -1 OR name MATCHES "^(CImageBkgRemoval|CLocalBkgRemoval|SAutoBkgRemovalParams)::")
    continue()
  endif()
  if(name MATCHES "^__odr_asan\\._ZN(16CImageBkgRemoval|16CLocalBkgRemoval|21SAutoBkgRemovalParams)")
    continue()
  endif()
  list(FIND weak_names "${name}" weak)
  if(weak GREATER -1 AND NOT name MATCHES "nuv"
     AND name MATCHES "(^|[^A-Za-z0-9_])(std|__gnu_cxx|boost)::")
    continue()
  endif()
  string(APPEND failures "  not to be exported: ${name}\n")
endforeach()

if(failures)
  message(FATAL_ERROR "Dynamic symbols of ${LIBRARY}:\n${failures}")
endif()
list(LENGTH names count)
message(STATUS "${count} exported names, all of the interface")
