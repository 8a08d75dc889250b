// An allocator that takes its memory straight from the kernel (mmap) and
// hands it straight back (munmap), bypassing malloc.
//
// For large arrays that live for one stage of an index run and are then
// freed. glibc raises its mmap threshold to the size of every mapped block
// that is freed, up to 32 MiB; after a few tens of megabytes are freed that
// way, later blocks of that size come from the heap instead, where freeing
// them leaves holes that are not handed back. On a large repository that
// kept about 90 MiB more resident during the database write. Memory from
// here is never seen by malloc, so freeing it changes nothing there.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace vexlin {

template <class T>
struct MappedAllocator {
  using value_type = T;

  MappedAllocator() noexcept = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = ::mmap(nullptr, bytes(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept { ::munmap(p, bytes(n)); }

  template <class U>
  bool operator==(const MappedAllocator<U>&) const noexcept {
    return true;
  }

 private:
  // mmap rejects a length of zero.
  static size_t bytes(size_t n) { return n == 0 ? 1 : n * sizeof(T); }
};

}  // namespace vexlin
