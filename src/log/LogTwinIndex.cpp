// The index of waiting entries by identity (see LogState.h).
#include "log/LogState.h"

namespace kova {

namespace {
// Must be a power of two: the bucket is chosen by masking the hash with the size minus 1.
constexpr std::size_t kInitialBuckets = 64;
}

TLog::Entry* LogTwinIndex::Find(const TLog::Entry& entry) const {
  if (buckets_.empty()) return nullptr;
  for (TLog::Entry* p = buckets_[entry.hash & (buckets_.size() - 1)]; p; p = p->bucketNext)
    if (p->hash == entry.hash && SameLogItem(p->rec, entry.rec)) return p;
  return nullptr;
}

void LogTwinIndex::Insert(TLog::Entry* head) {
  TLog::Entry*& bucket = buckets_[head->hash & (buckets_.size() - 1)];
  head->bucketNext = bucket;
  bucket = head;
}

void LogTwinIndex::Add(TLog::Entry* entry) {
  entry->nextTwin = nullptr;
  if (TLog::Entry* head = Find(*entry)) {
    // A newer twin hangs on its head only; it is in no bucket and heads_ does not count it.
    head->lastTwin->nextTwin = entry;
    head->lastTwin = entry;
    return;
  }
  // The table doubles when heads would outnumber buckets: the 65th identity brings 128.
  if (heads_ + 1 > buckets_.size()) {
    std::vector<TLog::Entry*> old(buckets_.empty() ? kInitialBuckets : buckets_.size() * 2, nullptr);
    old.swap(buckets_);
    for (TLog::Entry* p : old) {
      while (p) {
        // Insert overwrites bucketNext, so the old chain's next link is read first.
        TLog::Entry* next = p->bucketNext;
        Insert(p);
        p = next;
      }
    }
  }
  entry->lastTwin = entry;
  Insert(entry);
  ++heads_;
}

void LogTwinIndex::RemoveOldest(TLog::Entry* entry) {
  if (buckets_.empty()) return;
  TLog::Entry** link = &buckets_[entry->hash & (buckets_.size() - 1)];
  while (*link && *link != entry) link = &(*link)->bucketNext;
  if (!*link) return;  // not a head: nothing indexes it
  *link = entry->bucketNext;
  --heads_;
  // The next twin takes over as head and inherits the newest link: with A, B, C waiting, removing
  // A leaves B as head with lastTwin C.
  if (TLog::Entry* next = entry->nextTwin) {
    next->lastTwin = entry->lastTwin;
    Insert(next);
    ++heads_;
  }
  entry->bucketNext = entry->nextTwin = entry->lastTwin = nullptr;
}

void LogTwinIndex::Clear() {
  buckets_.clear();
  heads_ = 0;
}

}  // namespace kova
