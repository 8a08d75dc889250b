// How a database handle locks its file. A database is one LMDB file run with
// MDB_NOLOCK; a flock on the file itself decides who may use it.
//
// The default, kept by vexlin_py and by every caller that sets nothing, is an
// exclusive lock that fails at once ("Database already open. Cannot acquire
// lock.") when anyone else holds the file. The product's own calls set a
// policy for their thread instead (ScopedLockPolicy): readers take a shared
// lock, so readers never exclude each other, and writers an exclusive one;
// both wait for the lock they need, polling inside the engine, up to a
// timeout, and only then fail with that same message.
//
// A shared lock is for reading only: such a handle refuses every write
// (Database::prepare_write), and a file that has no tables yet is opened
// exclusively instead, since making them is a write.
//
// flock has no writer preference: a writer that polls beside readers whose
// locks keep overlapping could wait for a long time. Readers therefore first
// look at a turnstile, an open-file-description lock on one byte far past
// the end of the file (fcntl locks and flock do not interact on Linux): a
// waiting writer holds it, and a new reader waits until the writer is done
// before taking its shared lock. Readers already in hold their lock to the
// end of their call, which is short.
#pragma once

#include <cstdint>

#include "core/base/result.h"

namespace vexlin {

enum class LockKind : uint8_t {
  kExclusiveNow,  // exclusive, fail at once when held (the default)
  kShared,        // shared, waiting for a writer up to the timeout
  kExclusive,     // exclusive, waiting up to the timeout
};

struct LockPolicy {
  LockKind kind = LockKind::kExclusiveNow;
  uint32_t timeout_ms = 0;
};

// Waits the product's calls use: long enough for any in-place update and for
// the old-file check of a rebuild, short enough that a stuck holder is
// reported rather than waited for without end.
inline constexpr uint32_t kReadLockTimeoutMs = 30'000;
inline constexpr uint32_t kWriteLockTimeoutMs = 20'000;

// Sets this thread's policy for the life of the scope (nests: the previous
// one comes back).
class ScopedLockPolicy {
 public:
  explicit ScopedLockPolicy(LockPolicy policy);
  ~ScopedLockPolicy();
  ScopedLockPolicy(const ScopedLockPolicy&) = delete;
  ScopedLockPolicy& operator=(const ScopedLockPolicy&) = delete;

 private:
  LockPolicy previous_;
};

LockPolicy current_lock_policy();

// Takes the lock kind asks for on fd (an open file description of its own),
// waiting up to timeout_ms for kShared and kExclusive. A wait ends early, as
// a failure to lock, when an interrupt poll of this thread asks to stop.
// Errors: the lock message above when the lock stays held, else the I/O
// error.
Status lock_file(int fd, LockKind kind, uint32_t timeout_ms);

// What a writer under this policy takes: kExclusiveNow stays so, a waiting
// policy (shared or not) waits for an exclusive lock.
LockKind writer_kind(LockPolicy policy);

// Whether error is the lock message (the file stayed held).
bool is_lock_held(const EngineError& error);

}  // namespace vexlin
