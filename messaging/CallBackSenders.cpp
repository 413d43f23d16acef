// The fixed status strings of the two script functions.

#include <cstring>

#include "FunctionStatuses.h"
#include "OutputStuff.h"

namespace {

// Copies at most MESSAGE_BUFFER_SIZE - 1 characters of src and terminates
// dst (the strlcpy contract for a MESSAGE_BUFFER_SIZE buffer).
void CopyMessage(char* dst, const char* src) {
  const std::size_t length = strnlen(src, MESSAGE_BUFFER_SIZE - 1);
  std::memcpy(dst, src, length);
  dst[length] = '\0';
}

}  // namespace

// The appends below cannot be cut: the names and pieces are short.

void CallBackOK(const char* functionName, lua_State* L) {
  char message[MESSAGE_BUFFER_SIZE];
  CopyMessage(message, functionName);
  AppendMessage(message, ":OK");
  RunCallBack(L, message);
}

void CallBackFail(const char* functionName, lua_State* L) {
  char message[MESSAGE_BUFFER_SIZE];
  CopyMessage(message, functionName);
  AppendMessage(message, ":FAIL");
  RunCallBack(L, message);
}

void CallBackUnsupportedFormat(lua_State* L) {
  CallBackUnsupportedFormatOf("BackgroundRemoval", L);
}

void CallBackFalse(lua_State* L) {
  CallBackFalseOf("BackgroundRemoval", L);
}

void CallBackUnsupportedFormatOf(const char* functionName, lua_State* L) {
  char message[MESSAGE_BUFFER_SIZE];
  CopyMessage(message, functionName);
  AppendMessage(message, ":FAIL");
  AppendMessage(message, " - ");
  AppendMessage(message, "Only RGB or Gray images supported.");
  RunCallBack(L, message);
}

void CallBackFalseOf(const char* functionName, lua_State* L) {
  char message[MESSAGE_BUFFER_SIZE];
  CopyMessage(message, functionName);
  AppendMessage(message, ":FALSE");
  RunCallBack(L, message);
}
