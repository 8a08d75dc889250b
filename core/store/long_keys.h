// Keys of any length on top of LMDB, whose keys are limited to 511 bytes.
//
// Qualified names and paths can be longer than that, so every table key goes
// through this mapping between the caller's key (the "full key") and the key
// LMDB stores (the "stored key"):
//
//   * A full key of at most kShortKeyMax (480) bytes is stored as is, and its
//     value as is.
//   * A longer full key is stored as its first 480 bytes followed by the
//     16-byte XXH3-128 hash of the whole key (big-endian canonical form), so
//     the stored key is exactly 496 bytes; the stored value is the full key as
//     a u64 little-endian length plus its bytes, followed by the value.
//
// Why order survives: a short key and a long key compare the same way stored
// as full, because the decision falls within the short key's length, and the
// long key's first 480 bytes are kept. Two long keys whose first 480 bytes
// differ also compare the same way. Only long keys sharing their first 480
// bytes are ordered by hash rather than by full key, and those form one
// contiguous run of stored keys (every other key differs from them within
// those 480 bytes, or is a prefix of them and sorts before the run). Scans
// therefore gather such a run and sort it by full key; point lookups compare
// the full key kept in the value, so a hash collision reads as absent. A
// stored key longer than 480 bytes is always a long key, so no flag is needed,
// and every key is still exactly one LMDB entry (entry counts stay O(1)).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace vexlin {

inline constexpr size_t kShortKeyMax = 480;
inline constexpr size_t kKeyHashSize = 16;
inline constexpr size_t kLongStoredKeySize = kShortKeyMax + kKeyHashSize;

inline bool is_long_key(std::string_view full_key) { return full_key.size() > kShortKeyMax; }
inline bool is_long_stored_key(std::string_view stored_key) {
  return stored_key.size() > kShortKeyMax;
}

// The stored key of a full key (a copy of it when short).
std::string stored_key_of(std::string_view full_key);

// The stored value of a long key: the full key, then the value.
void wrap_long_value(std::string_view full_key, std::string_view value, std::string* out);

struct StoredEntry {
  std::string_view full_key;
  std::string_view value;
};

// Recovers the caller's key and value from what LMDB holds. Fails with
// "DB corrupted: ..." when a long entry's embedded key is malformed or does
// not belong to its stored key.
Result<StoredEntry> unwrap_stored(std::string_view stored_key, std::string_view stored_value);

}  // namespace vexlin
