// Seals verified by earlier processes, remembered in a small file beside the
// databases, so that a new process (every command-line call is one) need not
// hash a database of hundreds of megabytes before its first query.
//
// Why it is sound: an entry names a file by its identity (device, inode,
// size, modification and change times to the nanosecond) and the hash its
// seal records, and is written only once the file's change time lies in the
// past by more than the file system's timestamp step. Every later change to
// the file (a write, a truncation, a rename over it, a chmod) gives it a newer
// change time, which no program can set back, so an unchanged identity means
// unchanged bytes; a replaced file is another inode. The memo is trusted only
// as a regular file of our own user that no one else may write, in the
// database's own directory (the cache directory checks its owner too).
//
// Format: at most kMaxEntries lines, newest last, each
//   "v1 <dev> <ino> <size> <mtime s>.<ns> <ctime s>.<ns> <hash as 16 hex>\n".
// A line that does not parse is ignored; the file is rewritten whole (to a
// private name, then renamed), so a reader never sees half of it. Its name
// starts with a dot and has no extension, so project listings skip it.
#pragma once

#include <cstdint>
#include <string>

#include "core/store/env_cache.h"

namespace vexlin {

inline constexpr char kSealMemoName[] = ".vexlin-verified-seals";

// True when the memo beside db_path holds exactly this identity with this
// seal hash.
bool seal_memo_contains(const std::string& db_path, const FileIdentity& id, uint64_t hash);

// Adds (or renews) the entry of this identity, dropping other identities of
// the same inode and the oldest entries past the limit. Best effort: a memo
// that cannot be written costs a later process a hash, nothing else.
void seal_memo_record(const std::string& db_path, const FileIdentity& id, uint64_t hash);

}  // namespace vexlin
