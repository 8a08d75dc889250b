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
#include <memory_resource>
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

// The same as a memory resource: the upstream of a std::pmr arena
// (monotonic_buffer_resource) whose blocks must not go through malloc. A
// pass that builds maps of a hundred thousand entries then allocates a few
// blocks instead of a node per entry, and frees them at once, instead of
// leaving a hundred thousand small chunks for malloc to merge later.
class MappedResource final : public std::pmr::memory_resource {
 private:
  void* do_allocate(size_t bytes, size_t) override {
    // Mapped memory is page-aligned, which covers any alignment asked here.
    return MappedAllocator<std::byte>().allocate(bytes);
  }
  void do_deallocate(void* p, size_t bytes, size_t) noexcept override {
    MappedAllocator<std::byte>().deallocate(static_cast<std::byte*>(p), bytes);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

}  // namespace vexlin
