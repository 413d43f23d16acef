/*
 * Assembles the JSON answers by plain appending, without a JSON library. Every variable text goes
 * through JsonString, which also adds the quotes, and numbers go through std::to_string, so a new
 * field needs its own comma and key in the literal before it. Nothing is kept between calls: each
 * function builds a new string from its arguments or from the engine's tables.
 */
#include "AnswerJson.h"

#include <cstdio>

#include "AnswerText.h"
#include "ImageBkgRemoval.h"
#include "Options.h"
#include "PageViews.h"
#include "Whitening.h"

namespace nuv {
namespace preview {
namespace {

// std::to_string has no overload for character types, so an unsigned char element is promoted to
// int and printed as a number. An empty container gives "[]".
template <typename Numbers>
std::string JsonArray(const Numbers& numbers) {
  std::string json = "[";
  for (const auto number : numbers) {
    // Anything longer than the opening bracket means that an element is already there: 3 and 5
    // give "[3", then "[3,5".
    if (json.size() > 1) json += ',';
    json += std::to_string(number);
  }
  return json + "]";
}

// "scans/a.png" gives "a.png"; a path without a slash comes back whole.
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ToneJson(int strength) {
  const auto table = ToneTableFor(strength);
  const std::string prefix = "{\"strength\":" + std::to_string(strength);
  // Both keys stay in the entry as null, so that every strength has the same fields.
  if (!table) return prefix + ",\"whitePoint\":null,\"table\":null}";
  return prefix + ",\"whitePoint\":" + std::to_string(WhitePointOf(*table)) +
         ",\"table\":" + JsonArray(*table) + "}";
}

}  // namespace

std::string MegabytesText(std::uint64_t bytes) {
  char text[64];
  // %.15g writes no trailing zeros, so a whole number of megabytes appears without a decimal
  // point.
  std::snprintf(text, sizeof text, "%.15g MB",
                static_cast<double>(bytes) / static_cast<double>(kBytesPerMegabyte));
  return text;
}

std::string DocumentJson(const std::string& id, const PreviewDocument& document) {
  // The sizes come from the page that Shown picks. Crop checks x and y against the same page, so
  // coordinates taken from this answer are in range there.
  const imageio::Page& page = Shown(document);
  std::string json = "{\"id\":" + JsonString(id);
  json += ",\"name\":" + JsonString(document.name);
  json += ",\"format\":" + JsonString(document.pdf ? "pdf" : imageio::FormatName(document.format));
  json += ",\"formatLabel\":" +
          JsonString(document.pdf ? "image of a PDF page" : imageio::FormatLabel(document.format));
  json += ",\"width\":" + std::to_string(page.width);
  json += ",\"height\":" + std::to_string(page.height);
  json +=
      std::string(",\"colour\":") + (page.format == imageio::PixelFormat::Rgb24 ? "true" : "false");
  json += ",\"dpi\":" + std::to_string(page.dpi);
  // pageIndex counts from 0, the answer from 1, as PageParameter expects it back.
  json += ",\"page\":" + std::to_string(document.pageIndex + 1);
  json += ",\"pages\":" + std::to_string(document.pageCount);
  json += ",\"view\":{\"width\":" + std::to_string(document.view.width) +
          ",\"height\":" + std::to_string(document.view.height) + "}";
  json += ",\"proposed\":" + std::to_string(document.proposedStrength);
  json += ",\"localProposed\":" + std::to_string(document.localProposedStrength);
  json +=
      std::string(",\"suggestsLocal\":") + (document.pageMap.suggestsLocal() ? "true" : "false");
  json += std::string(",\"paperMap\":") + (document.pageMap.hasPaperMap() ? "true" : "false");
  json += ",\"midTone\":" + std::to_string(CImageBkgRemoval::DEFAULT_MIDTONE_VALUE);
  json += ",\"histogram\":" + JsonArray(document.histogram);
  json += ",\"commandArguments\":" + JsonString(document.commandArguments);
  return json + "}";
}

std::string InfoJson(const ServiceSettings& settings) {
  std::string json = "{\"version\":" + JsonString(NUV_VERSION);
  json += ",\"uploadLimit\":" + std::to_string(settings.uploadLimit);
  json += ",\"uploadLimitText\":" + JsonString(MegabytesText(settings.uploadLimit));
  json += ",\"pixelLimit\":" + std::to_string(settings.pixelLimit);
  json += ",\"viewLongSide\":" + std::to_string(kViewLongSide);
  json += ",\"files\":[";
  for (std::size_t index = 0; index < settings.files.size(); ++index) {
    if (index > 0) json += ',';
    // The index is the position in settings.files, and OpenCommandLineFile looks the file up by
    // it, so the list must keep its order while the server runs.
    json += "{\"index\":" + std::to_string(index) +
            ",\"name\":" + JsonString(BaseName(settings.files[index])) + "}";
  }
  json += "],\"fileProblems\":[";
  for (std::size_t index = 0; index < settings.fileProblems.size(); ++index) {
    if (index > 0) json += ',';
    json += JsonString(settings.fileProblems[index]);
  }
  return json + "]}";
}

std::string TonesJson() {
  std::string json = "{\"midTone\":" + std::to_string(CImageBkgRemoval::DEFAULT_MIDTONE_VALUE) +
                     ",\"strengths\":[";
  for (int strength = kLowestStrength; strength <= kHighestStrength; ++strength) {
    if (strength > kLowestStrength) json += ',';
    json += ToneJson(strength);
  }
  return json + "]}";
}

}  // namespace preview
}  // namespace nuv
