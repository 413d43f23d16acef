// Bytes that end exactly where an inaccessible page begins, so that a kernel
// reading or writing one byte too far faults instead of passing unnoticed.
// Before them lie the rest of their first page, filled with a guard byte
// that guardsIntact() checks, and an inaccessible page, so that a pass that
// starts too early is caught too.
#ifndef NUV_TESTS_SUPPORT_GUARDEDBUFFER_H
#define NUV_TESTS_SUPPORT_GUARDEDBUFFER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuv_test {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t size);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  std::uint8_t* data() { return m_data; }
  const std::uint8_t* data() const { return m_data; }
  std::size_t size() const { return m_size; }
  void assign(const std::vector<std::uint8_t>& bytes);
  std::vector<std::uint8_t> bytes() const { return {m_data, m_data + m_size}; }

  // True while nothing has written before the first byte.
  bool guardsIntact() const;

 private:
  void* m_mapping;
  std::size_t m_mappingSize;
  std::uint8_t* m_front;  // first byte after the inaccessible front page
  std::uint8_t* m_data;
  std::size_t m_size;
};

}  // namespace nuv_test

#endif  // NUV_TESTS_SUPPORT_GUARDEDBUFFER_H
