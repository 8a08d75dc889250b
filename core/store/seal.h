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
// seal. The trailer is outside LMDB's pages, so the logical layout is
// unchanged.
//
// What the check costs, and why it is paid once per file version, not once
// per process. Hashing is one XXH3 pass over the file (a tenth of a second
// for 500 MB, and with a cold page cache a read of the whole file from disk
// before a query that needs a few pages); every command-line call is a new
// process, so paying it per process made every first query slow. A check
// only has to be paid again when the bytes may have changed, and any change
// made through the file system moves the file's change time, which no
// program can set back; a replaced file is another inode. So a verified seal
// is remembered by the file's identity (device, inode, size, modification
// and change times to the nanosecond) with the hash it recorded: within the
// process, and across processes in a small memo beside the database (see
// seal_memo.h), written once the change time lies a few timestamp steps in
// the past, so that every later change is told apart. The writer, which
// hashed the bytes it wrote, records its own file once that much time has
// passed (a few tens of milliseconds at the end of the write), so even the
// first query after an index run hashes nothing. Damage that does not go
// through the file system (a disk flipping bits under an unchanged inode)
// is not seen by a process that trusts the memo; damage written by any
// program is, since its write moves the change time and the next open hashes
// the file again. Figures: bench/store.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace vexlin {

inline constexpr uint64_t kSealSize = 32;

// The page seal. Hashing the whole file on every write costs a write of a few
// pages a tenth of a second on a large database, so files that are updated in
// place (the product's) carry a hash per page instead: after LMDB's last
// page, a table of one XXH3-64 per page, then a 48-byte trailer,
//   off 0   8 bytes  "VXLNPAGE"
//   off 8   u64 le   covered length (LMDB's pages: a whole number of pages)
//   off 16  u64 le   page size
//   off 24  u64 le   XXH3-64 of the table
//   off 32  u64 le   reserved, 0
//   off 40  u64 le   reserved, 0
// The file is covered + 8 * (covered / page size) + 48 bytes long. A reader
// checks it as a whole seal (every page against its hash, the table against
// the trailer) unless the memo vouches for the file's identity with this
// table hash. A writer that changed a few pages rehashes only those (the
// pages a transaction can have written: see Database) and writes the new
// table and trailer; the seal record of such a file is its covered length
// and table hash.
inline constexpr uint64_t kPageSealTrailerSize = 48;

enum class SealForm { kWhole, kPages };

struct FoundSeal {
  bool sealed = false;
  SealForm form = SealForm::kWhole;
  uint64_t tail = 0;  // the bytes after LMDB's pages: the seal and its table
};

// Checks the seal of a file of file_size bytes whose LMDB pages need
// `needed` bytes. sealed is true when the file carries a (valid) seal.
// A seal verified by an earlier process, as the memo beside path records
// it, is trusted without hashing (see above), unless the file was written
// without a sync before the system restarted (unsynced.h): then the seal is
// always hashed, and a file without one is "DB corrupted".
Result<FoundSeal> verify_seal(const std::string& path, int fd, uint64_t file_size, uint64_t needed,
                              uint64_t page_size, bool check_hash);

// The page hashes of a page-sealed file of file_size bytes, checked against
// its trailer (not against the pages), or none.
std::optional<std::vector<uint64_t>> read_page_table(int fd, uint64_t file_size);

// The bytes a well-formed page seal takes at the end of a file of file_size
// bytes (table and trailer; not checked against the table), or none.
std::optional<uint64_t> page_seal_tail(int fd, uint64_t file_size);

// Writes the page seal of the file's first `covered` bytes after them:
// table holds a hash per page (resized to the page count), of which the
// pages listed in rehash (every page when null) are hashed anew. Then as
// write_seal: durable, recorded as verified once settled. False when no
// seal could be written (the file is then left without one).
bool write_page_seal(const std::string& path, int fd, uint64_t covered, uint64_t page_size,
                     std::vector<uint64_t>& table, const std::vector<uint64_t>* rehash,
                     bool sync = true);

// Writes the seal of the file's first `covered` bytes right after them and
// makes it durable, then, once the file has settled, records it as verified
// (in this process and in the memo beside path). False when it could not
// write the seal: the file is then left without one (never half a seal).
// sync false: not made durable (a file marked unsynced: unsynced.h).
bool write_seal(const std::string& path, int fd, uint64_t covered, bool sync = true);

// The seal a file ends with, as it stands (not checked against the bytes):
// what a file beside the database records to say which version of the
// database it belongs to. None when the file has no well-formed seal. Of a
// page seal: the covered length and the table's hash.
struct SealRecord {
  uint64_t covered = 0;
  uint64_t hash = 0;
  bool operator==(const SealRecord&) const = default;
};
std::optional<SealRecord> read_seal_record(const std::string& path);

}  // namespace vexlin
