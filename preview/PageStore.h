// The opened pages, held in memory under short ids, the most recently used
// ones only: opening one more than the capacity drops the one left unused
// longest.  Safe for the server's worker threads.
#ifndef NUV_PREVIEW_PAGESTORE_H
#define NUV_PREVIEW_PAGESTORE_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "PreviewDocument.h"

namespace nuv {
namespace preview {

constexpr std::size_t kDefaultStoreCapacity = 8;

class PageStore {
 public:
  explicit PageStore(std::size_t capacity = kDefaultStoreCapacity);

  // Keeps the document and returns its new id.
  std::string add(std::shared_ptr<const PreviewDocument> document);
  // The document, or null when the id is unknown or was dropped.  Counts as
  // a use.  A request still working on a dropped document keeps it alive.
  std::shared_ptr<const PreviewDocument> find(const std::string& id);
  std::size_t size() const;

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const PreviewDocument>>;

  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  std::list<Entry> m_entries;  // most recently used first
  std::uint64_t m_lastId = 0;
};

}  // namespace preview
}  // namespace nuv

#endif  // NUV_PREVIEW_PAGESTORE_H
