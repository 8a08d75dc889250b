// What one process keeps between handles on its database files: the
// identities of files whose seal it has checked, and LMDB environments left
// mapped for the next handle on the same bytes. Both are process-wide,
// created once (thread-safely) and never destroyed; their locks are taken
// around fork() so that a child never inherits them held.
#pragma once

#include <lmdb.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>

namespace vexlin {

// What the file system says of a file: equal identities mean unchanged bytes
// once the change time lies well in the past (see below).
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// Files whose seal this process has verified (or written), by identity: a
// query on a database of hundreds of megabytes would otherwise hash the whole
// file on every call, many times the cost of the query itself. Any change
// made to a file through the file system moves its change time (which no
// program can set back) and usually its size and modification time, and a
// replaced file is another inode; so a file whose identity is unchanged since
// its seal was checked still holds the bytes that were checked, and is not
// hashed again in this process. Bounded: the oldest identity goes first.
//
// File times advance in coarse steps (a few milliseconds), so a change made
// right after a check could keep the checked times. An identity is therefore
// remembered only once its change time lies well in the past: any later
// change then gets a newer one.
FileIdentity identity_of(const struct stat& st);

// True once the file's change time lies far enough in the past that any
// later change gets a newer one.
// settled_ns: how far in the past the change time must lie (readers wait
// 200 ms; the writer of a seal, which waited for its file itself, passes 0).
inline constexpr int64_t kSettledNs = 200'000'000;
bool settled(const FileIdentity& id, int64_t settled_ns = kSettledNs);

// The verified seals (see above): whether this identity's seal was checked,
// and remembering one once its change time has settled.
bool seal_verified(const FileIdentity& id);
void remember_verified_seal(const FileIdentity& id, int64_t settled_ns = kSettledNs);

// Environments kept mapped between handles. Every query opens the database,
// and a fresh LMDB environment maps the file anew: each call then pays a page
// fault for every page it reads and the unmapping of the whole file at its
// end, on a large database more than the lookups themselves. A handle that
// neither wrote nor found an unchecked file therefore leaves its environment
// here when it is released (the file lock goes as before), and the next open
// of a file with the same identity, under its own lock, takes it over
// instead of mapping the file again. LMDB reads the newest meta page at every
// transaction, and the identity rule of the verified seals guarantees the
// bytes are the ones checked. Another identity of the same file retires the
// entry; so does a fork (an environment belongs to the process that opened
// it). A few entries at most: each holds a map of its file.
//
// take_parked_environment: the environment parked for exactly this
// identity, taken out of the cache, or null; *sealed tells whether its file
// carries a seal. Entries of the same file under another identity, and
// entries inherited from a parent process, are closed on the way.
MDB_env* take_parked_environment(const FileIdentity& id, bool* sealed);
// Parks env (now owned by the cache) for the next handle on this identity.
void park_environment(const FileIdentity& id, MDB_env* env, bool sealed);
// How many opens took a parked environment over, for tests and benchmarks.
uint64_t parked_environments_reused();

}  // namespace vexlin
