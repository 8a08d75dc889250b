// Call resolution: maps a call's short callee name to one definition of the
// project, by four name-based strategies tried in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/mapped_allocator.h"
#include "core/extract/file_extraction.h"

namespace vexlin {

struct Resolution {
  std::string_view target;    // the registered qualified name, owned by the resolver
  uint64_t target_id = 0;     // the node id registered with it
  std::string_view strategy;  // "import_map", "same_module", "unique_name", "suffix_match"
  double confidence = 0;
};

class CallResolver {
 public:
  CallResolver() = default;
  CallResolver(CallResolver&&) noexcept = default;
  CallResolver& operator=(CallResolver&&) noexcept = default;

  // node_id is handed back with every resolution to this definition, so that
  // callers need not look the target up again. The text is copied.
  void register_definition(std::string_view qualified_name, uint64_t node_id = 0);
  // Capacity hint: the number of definitions about to be registered.
  void reserve(size_t definitions);
  std::optional<Resolution> resolve(std::string_view callee, std::string_view rel_path,
                                    std::string_view caller, std::string_view project,
                                    const std::vector<ImportRecord>& imports) const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // A registered definition; the next one of the same short name follows
  // the `next` links, in registration order.
  struct Candidate {
    const char* text;
    uint32_t size;
    uint32_t next;
    uint64_t node_id;
    std::string_view qualified_name() const { return {text, size}; }
  };
  // One short name of the open-addressing table (linear probing); `first`
  // is kNone in an empty slot.
  struct Slot {
    const char* name;
    uint32_t name_size;
    uint32_t hash;
    uint32_t first;
    uint32_t last;
  };

  // The slot of name: its own, or the empty one where it would go.
  size_t find_slot(std::string_view name, uint32_t hash) const;
  void grow();

  // Texts are copied into large blocks that never move: a million
  // definitions cost a few allocations instead of a million, and freeing the
  // registry (which a large index run does while other passes allocate)
  // hands back a few blocks instead of a million small chunks. The blocks
  // and both arrays are mapped memory, which leaves malloc's own sizing alone.
  using Block = std::vector<char, MappedAllocator<char>>;
  std::vector<Block> blocks_;
  size_t block_used_ = 0;
  std::vector<Candidate, MappedAllocator<Candidate>> candidates_;
  std::vector<Slot, MappedAllocator<Slot>> slots_;
  size_t names_ = 0;
};

// The part after the last ".", then of that the part after the last "::".
std::string_view short_name(std::string_view qualified_name);

}  // namespace vexlin
