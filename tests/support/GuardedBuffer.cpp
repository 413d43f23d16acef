#include "GuardedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace nuv_test {

GuardedBuffer::GuardedBuffer(std::size_t size) : m_size(size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t dataPages = (size + page - 1) / page;
  m_mappingSize = (dataPages + 1) * page;
  m_mapping =
      mmap(nullptr, m_mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m_mapping == MAP_FAILED) throw std::bad_alloc();
  std::uint8_t* const guard = static_cast<std::uint8_t*>(m_mapping) + dataPages * page;
  if (mprotect(guard, page, PROT_NONE) != 0) {
    munmap(m_mapping, m_mappingSize);
    throw std::bad_alloc();
  }
  m_data = guard - size;
}

GuardedBuffer::~GuardedBuffer() {
  munmap(m_mapping, m_mappingSize);
}

void GuardedBuffer::assign(const std::vector<std::uint8_t>& bytes) {
  std::memcpy(m_data, bytes.data(), bytes.size() < m_size ? bytes.size() : m_size);
}

}  // namespace nuv_test
