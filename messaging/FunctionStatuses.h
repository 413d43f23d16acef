// The statuses that the host-facing senders give for "BackgroundRemoval"
// alone, for any script function of the module that converts in strips.
// Internal to the module.  ReportProgress, CallBackFalse and
// CallBackUnsupportedFormat are these with "BackgroundRemoval".
#ifndef NUV_MESSAGING_FUNCTIONSTATUSES_H
#define NUV_MESSAGING_FUNCTIONSTATUSES_H

extern "C" {
#include <lua.h>
}

// ReportProgress with functionName + ":%" + percent as the text.  A text
// counts as repeated only when both the function and the percent are the
// last ones sent.
bool ReportProgressOf(const char* functionName, lua_State* L, int percent);

void CallBackFalseOf(const char* functionName, lua_State* L);  // name:FALSE
// name:FAIL - Only RGB or Gray images supported.
void CallBackUnsupportedFormatOf(const char* functionName, lua_State* L);

#endif  // NUV_MESSAGING_FUNCTIONSTATUSES_H
