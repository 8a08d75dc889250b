// IdSet: a set of node ids for traversals and graph passes, kept in one flat
// table with open addressing (linear probing), so a membership test is
// usually one cache line and an insert allocates only when the table doubles.
// Ids are arbitrary 64-bit values (a stored id of 0 is held apart, since 0
// marks an empty slot). Owned by the one call that builds it.
#pragma once

#include <cstdint>
#include <vector>

namespace vexlin {

class IdSet {
 public:
  explicit IdSet(size_t expected = 16) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, 0);
  }

  bool contains(uint64_t id) const {
    if (id == 0) return has_zero_;
    for (size_t i = slot_of(id);; i = (i + 1) & mask()) {
      if (slots_[i] == id) return true;
      if (slots_[i] == 0) return false;
    }
  }

  // True when the id was not in the set yet.
  bool insert(uint64_t id) {
    if (id == 0) {
      const bool added = !has_zero_;
      has_zero_ = true;
      return added;
    }
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (size_t i = slot_of(id);; i = (i + 1) & mask()) {
      if (slots_[i] == id) return false;
      if (slots_[i] == 0) {
        slots_[i] = id;
        ++size_;
        return true;
      }
    }
  }

 private:
  size_t mask() const { return slots_.size() - 1; }
  // The finaliser of splitmix64: ids are often dense, which linear probing
  // must not see as runs.
  size_t slot_of(uint64_t id) const {
    id ^= id >> 30;
    id *= 0xbf58476d1ce4e5b9ULL;
    id ^= id >> 27;
    id *= 0x94d049bb133111ebULL;
    id ^= id >> 31;
    return static_cast<size_t>(id) & mask();
  }
  void grow() {
    std::vector<uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    size_ = 0;
    for (uint64_t id : old) {
      if (id != 0) insert(id);
    }
  }

  std::vector<uint64_t> slots_;
  size_t size_ = 0;  // ids held in slots_ (not counting 0)
  bool has_zero_ = false;
};

}  // namespace vexlin
