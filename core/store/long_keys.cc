/*
 * Maps caller keys to LMDB keys and back: stored_key_of keeps short keys and truncates long ones
 * behind a hash, wrap_long_value prefixes a long key's value with the full key, and unwrap_stored
 * reverses both, checking the embedded key against the stored key.
 */
#include "core/store/long_keys.h"

#include <xxhash.h>

#include "core/store/byte_reader.h"

namespace vexlin {
namespace {

void append_hash(std::string_view full_key, std::string* out) {
  XXH128_hash_t h = XXH3_128bits(full_key.data(), full_key.size());
  XXH128_canonical_t canonical;
  // Canonical form fixes the digest's byte order, so stored keys match across platforms.
  XXH128_canonicalFromHash(&canonical, h);
  out->append(reinterpret_cast<const char*>(canonical.digest), kKeyHashSize);
}

}  // namespace

std::string stored_key_of(std::string_view full_key) {
  if (!is_long_key(full_key)) return std::string(full_key);
  std::string out;
  out.reserve(kLongStoredKeySize);
  out.append(full_key.substr(0, kShortKeyMax));
  append_hash(full_key, &out);
  return out;
}

void wrap_long_value(std::string_view full_key, std::string_view value, std::string* out) {
  out->reserve(out->size() + 8 + full_key.size() + value.size());
  ByteWriter w(out);
  w.text(full_key);
  out->append(value);
}

Result<StoredEntry> unwrap_stored(std::string_view stored_key, std::string_view stored_value) {
  if (!is_long_stored_key(stored_key)) return StoredEntry{stored_key, stored_value};
  auto corrupted = [] { return EngineError::store("DB corrupted: malformed long-key entry"); };
  // Any stored key over 480 bytes that is not exactly 496 cannot come from stored_key_of.
  if (stored_key.size() != kLongStoredKeySize) return corrupted();
  ByteReader r(stored_value);
  auto full = r.bytes_with_length();
  if (!full.ok()) return corrupted();
  std::string_view full_key = *full;
  if (!is_long_key(full_key) ||
      full_key.substr(0, kShortKeyMax) != stored_key.substr(0, kShortKeyMax)) {
    return corrupted();
  }
  // The value follows the 8-byte length and the key: a 500-byte key puts it at offset 508.
  return StoredEntry{full_key, stored_value.substr(8 + full_key.size())};
}

}  // namespace vexlin
