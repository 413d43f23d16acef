/*
 * Maps whole pages between two inaccessible ones and puts the data at their end, so that its last
 * byte touches the rear barrier.
 */
#include "GuardedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace nuv_test {
namespace {

constexpr std::uint8_t kGuardByte = 0xA5;

}  // namespace

GuardedBuffer::GuardedBuffer(std::size_t size) : m_size(size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, 5000 bytes need two data pages and four mapped ones, leaving 3192 guard
  // bytes in front.
  const std::size_t dataPages = (size + page - 1) / page;
  m_mappingSize = (dataPages + 2) * page;
  m_mapping =
      mmap(nullptr, m_mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m_mapping == MAP_FAILED) throw std::bad_alloc();
  std::uint8_t* const first = static_cast<std::uint8_t*>(m_mapping);
  m_front = first + page;
  std::uint8_t* const back = m_front + dataPages * page;
  if (mprotect(first, page, PROT_NONE) != 0 || mprotect(back, page, PROT_NONE) != 0) {
    // The destructor does not run when the constructor throws, so the mapping is released here.
    munmap(m_mapping, m_mappingSize);
    throw std::bad_alloc();
  }
  m_data = back - size;
  std::fill(m_front, m_data, kGuardByte);
}

GuardedBuffer::~GuardedBuffer() {
  munmap(m_mapping, m_mappingSize);
}

void GuardedBuffer::assign(const std::vector<std::uint8_t>& bytes) {
  // Longer input is cut at the buffer's size; shorter input leaves the remaining bytes as they
  // were.
  std::memcpy(m_data, bytes.data(), bytes.size() < m_size ? bytes.size() : m_size);
}

bool GuardedBuffer::guardsIntact() const {
  return std::all_of(m_front, m_data, [](std::uint8_t b) { return b == kGuardByte; });
}

}  // namespace nuv_test
