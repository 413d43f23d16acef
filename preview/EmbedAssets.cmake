# Writes the files of the preview page as byte arrays into a C++ source.
# -DOUTPUT=the .cpp to write, -DASSETS=the files (a ;-list).
cmake_minimum_required(VERSION 3.18)

function(mime_type_of file result)
  get_filename_component(extension ${file} LAST_EXT)
  if(extension STREQUAL ".html")
    set(${result} "text/html; charset=utf-8" PARENT_SCOPE)
  elseif(extension STREQUAL ".css")
    set(${result} "text/css; charset=utf-8" PARENT_SCOPE)
  elseif(extension STREQUAL ".js")
    set(${result} "text/javascript; charset=utf-8" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "no MIME type known for ${file}")
  endif()
endfunction()

set(arrays "")
set(entries "")
set(index 0)
foreach(asset IN LISTS ASSETS)
  file(READ ${asset} bytes HEX)
  string(LENGTH "${bytes}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  # Line breaks every 24 bytes keep the generated file readable by editors.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
  get_filename_component(name ${asset} NAME)
  mime_type_of(${asset} mime)
  string(APPEND arrays "const unsigned char kAsset${index}[] = {\n    ${bytes}0x00};\n")
  string(APPEND entries "    {\"/${name}\", \"${mime}\", kAsset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from preview/web by EmbedAssets.cmake; edits are lost.
#include \"EmbeddedAssets.h\"

namespace nuv {
namespace preview {
namespace {

${arrays}
const EmbeddedAsset kAssets[] = {
${entries}};

}  // namespace

const EmbeddedAsset* FindAsset(const std::string& path) {
  for (const EmbeddedAsset& asset : kAssets) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}

}  // namespace preview
}  // namespace nuv
")
# Only a changed file is rewritten, so that an unchanged page costs no rebuild.
set(previous "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT previous STREQUAL source)
  file(WRITE ${OUTPUT} "${source}")
endif()
