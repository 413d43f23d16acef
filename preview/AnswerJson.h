// The JSON answers that describe things: an opened page, the server, the
// tone tables.
#ifndef NUV_PREVIEW_ANSWERJSON_H
#define NUV_PREVIEW_ANSWERJSON_H

#include <string>

#include "PreviewDocument.h"
#include "PreviewService.h"

namespace nuv {
namespace preview {

// {"id", "name", "format", "formatLabel", "width", "height", "colour",
//  "dpi", "page", "pages", "view": {"width", "height"}, "proposed" (by
//  "GetBkgLevel"), "localProposed" (by the paper map), "suggestsLocal"
//  (what auto chooses), "paperMap" (whether the page has one), "midTone",
//  "histogram": [256 counts], "commandArguments"}
std::string DocumentJson(const std::string& id, const PreviewDocument& document);

// {"version", "uploadLimit" (bytes), "pixelLimit", "viewLongSide",
//  "files": [{"index", "name"}], "fileProblems": [text]}
std::string InfoJson(const ServiceSettings& settings);

// {"midTone", "strengths": [{"strength", "whitePoint", "table"}]} for every
// strength from -100 to 100, from the engine's own tables; strength 0 has
// null for both.
std::string TonesJson();

// "100 MB", "0.5 MB": an upload limit for messages.
std::string MegabytesText(std::uint64_t bytes);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_ANSWERJSON_H
