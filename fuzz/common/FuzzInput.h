// Reads the fields of a fuzz input from its front, one after another.  An
// exhausted input keeps answering zeros, so that every input, the empty one
// included, decodes to some case: libFuzzer mutates bytes, not structure.
#ifndef NUV_FUZZ_COMMON_FUZZINPUT_H
#define NUV_FUZZ_COMMON_FUZZINPUT_H

#include <cstddef>
#include <cstdint>

namespace nuv {
namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  std::uint8_t byte() { return m_offset < m_size ? m_data[m_offset++] : 0; }

  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }

  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (std::uint32_t{u16()} << 16);
  }

  std::uint64_t u64() {
    const std::uint64_t low = u32();
    return low | (std::uint64_t{u32()} << 32);
  }

  // A value in 0 .. count - 1 (count > 0).
  std::uint32_t below(std::uint32_t count) { return u32() % count; }

  template <typename T, std::size_t N>
  const T& pick(const T (&choices)[N]) {
    return choices[byte() % N];
  }

  // The bytes not read yet; they stay readable as the pixels of the case.
  const std::uint8_t* restData() const { return m_data + m_offset; }
  std::size_t restSize() const { return m_size - m_offset; }
  void skip(std::size_t count) { m_offset += count < restSize() ? count : restSize(); }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_offset = 0;
};

}  // namespace fuzz
}  // namespace nuv

#endif  // NUV_FUZZ_COMMON_FUZZINPUT_H
