// The seal of a database file. LMDB trusts its pages: a damaged byte in a
// branch page or a node header makes it follow a wild offset (a crash) or
// read another record (a wrong answer), and nothing in the stored values can
// tell. So a handle that
// changed the file leaves a seal behind when it is released: a 32-byte
// trailer after LMDB's last page,
//   off 0   8 bytes  "VXLNSEAL"
//   off 8   u64 le   covered length (LMDB's pages: a whole number of pages)
//   off 16  u64 le   XXH3-64 of the covered bytes
//   off 24  u64 le   reserved, 0
// and open() verifies it before LMDB reads anything beyond its meta pages:
// a file of N pages plus 32 bytes must carry a seal that matches, or it is
// "DB corrupted". A file of whole pages has no seal (written before seals
// existed, by another LMDB program, or by a writer killed before sealing)
// and is opened as before. The first write of a handle removes the seal (and
// syncs that) before LMDB touches the file, so a writer killed at any point
// leaves either a sealed file or an unsealed, consistent one, never a stale
// seal. Cost: one XXH3 pass over the file per open (measured in
// bench/store.md) and one at the release of a handle that wrote; the
// trailer is outside LMDB's pages, so the logical layout is unchanged.
#pragma once

#include <cstdint>

#include "core/base/result.h"

namespace vexlin {

inline constexpr uint64_t kSealSize = 32;

// Checks the seal of a file of file_size bytes whose LMDB pages need
// `needed` bytes. True when the file carries a (valid) seal.
Result<bool> verify_seal(int fd, uint64_t file_size, uint64_t needed, uint64_t page_size,
                         bool check_hash);

// Writes the seal of the file's first `covered` bytes right after them and
// makes it durable. False when it could not: the file is then left without
// a seal (never half a seal).
bool write_seal(int fd, uint64_t covered);

}  // namespace vexlin
