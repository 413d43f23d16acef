// Bounded append into a message buffer, with the strlcat contract for a
// buffer of MESSAGE_BUFFER_SIZE bytes.

#include <cstring>

#include "OutputStuff.h"

// dst: a MESSAGE_BUFFER_SIZE buffer, normally holding a terminated text.  A
// buffer without a NUL in its MESSAGE_BUFFER_SIZE bytes is left untouched.
// Returns the length the combined text would have had (the length of dst's
// text is counted as MESSAGE_BUFFER_SIZE when unterminated); a result of
// MESSAGE_BUFFER_SIZE or more means src was cut or dropped.
unsigned int AppendMessage(char* dst, const char* src) {
  const std::size_t dstLength = strnlen(dst, MESSAGE_BUFFER_SIZE);
  const std::size_t srcLength = std::strlen(src);
  const std::size_t room = MESSAGE_BUFFER_SIZE - dstLength;
  if (room != 0) {
    const std::size_t copied = srcLength < room - 1 ? srcLength : room - 1;
    std::memcpy(dst + dstLength, src, copied);
    dst[dstLength + copied] = '\0';
  }
  return static_cast<unsigned int>(dstLength + srcLength);
}
