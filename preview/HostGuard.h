// Which Host headers a preview bound to a loopback address answers.
//
// A page on another site can point a name it controls at 127.0.0.1 (DNS
// rebinding) and then read the preview's answers as its own.  The browser
// still sends that foreign name in the Host header, so a server that only
// listens on loopback answers only requests addressed to a loopback name.
#ifndef NUV_PREVIEW_HOSTGUARD_H
#define NUV_PREVIEW_HOSTGUARD_H

#include <string>

namespace nuv {
namespace preview {

// True for "localhost", "127.x.y.z" and "[::1]", each with or without a port.
bool IsLoopbackHostHeader(const std::string& hostHeader);

// True for the listening addresses that only this machine can reach.
bool IsLoopbackListenAddress(const std::string& host);

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_HOSTGUARD_H
