/*
 * A list ordered by last use, guarded by one mutex: adding and finding both move an entry to the
 * front, so the back is the one to drop.
 */
#include "PageStore.h"

namespace nuv {
namespace preview {

PageStore::PageStore(std::size_t capacity) : m_capacity(capacity > 0 ? capacity : 1) {}

std::string PageStore::add(std::shared_ptr<const PreviewDocument> document) {
  // Declared before the lock, so it is destroyed after the unlock and freeing a large document
  // holds up no other thread.
  std::shared_ptr<const PreviewDocument> dropped;  // released outside the lock
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string id = std::to_string(++m_lastId);
  m_entries.emplace_front(id, std::move(document));
  if (m_entries.size() > m_capacity) {
    dropped = std::move(m_entries.back().second);
    m_entries.pop_back();
  }
  return id;
}

std::shared_ptr<const PreviewDocument> PageStore::find(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
    if (entry->first == id) {
      // Splicing relinks the node without copying, so the iterator stays valid for the return.
      m_entries.splice(m_entries.begin(), m_entries, entry);
      return entry->second;
    }
  }
  return nullptr;
}

std::size_t PageStore::size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

}  // namespace preview
}  // namespace nuv
