// The requests that the preview server answers.
//
//   GET  /, /app.js, /style.css           the page
//   GET  /api/info                        version, limits, the command line's files
//   GET  /api/tones                       tone table and white point per strength
//   POST /api/pages?name=N[&page=P]       open an uploaded file (the body)
//   POST /api/files/I[?page=P]            open command-line file I
//   GET  /api/pages/ID/before.png         the reduced copy
//   GET  /api/pages/ID/after.png?strength=S[&mode=M]  the reduced copy
//                                         whitened
//   GET  /api/pages/ID/crop.png?x=&y=&size=[&strength=S[&mode=M]]
//                                         full-resolution square around x, y;
//                                         whitened with S
//   GET  /api/pages/ID/download?strength=S[&mode=M]   the whitened page in
//                                         the file's format, or the whole PDF
//                                         with its images whitened; S auto:
//                                         each page's or image's proposal
//   GET  /api/pages/ID/paper-map.png      the local whitening's paper map
//                                         over the reduced copy
// Pages P count from 1; the mode M is global (the default), local or auto.  Errors answer {"error":
// text} with a 4xx or 5xx status; no request names a file on the server's disk.
#ifndef NUV_PREVIEW_ROUTES_H
#define NUV_PREVIEW_ROUTES_H

#include <httplib.h>

#include "PreviewService.h"

namespace nuv {
namespace preview {

void InstallAssetRoutes(httplib::Server& server);
void InstallApiRoutes(httplib::Server& server, PreviewService& service);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_ROUTES_H
