#include "core/store/env_cache.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace vexlin {
namespace {

std::mutex& verified_seals_lock() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

class VerifiedSeals {
 public:
  bool contains(const FileIdentity& id) {
    std::lock_guard<std::mutex> lock(verified_seals_lock());
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
  }
  void add_if_settled(const FileIdentity& id, int64_t settled_ns) {
    if (!settled(id, settled_ns)) return;
    std::lock_guard<std::mutex> lock(verified_seals_lock());
    // Other identities of the same file are stale now.
    std::erase_if(ids_, [&](const FileIdentity& o) { return o.dev == id.dev && o.ino == id.ino; });
    if (ids_.size() >= kMax) ids_.erase(ids_.begin());
    ids_.push_back(id);
  }

 private:
  static constexpr size_t kMax = 64;
  std::vector<FileIdentity> ids_;
};

VerifiedSeals& verified_seals() {
  // Never destroyed: used until exit. A child forked while another thread
  // held the lock must not inherit it locked, hence the fork handlers.
  static VerifiedSeals* seals = [] {
    auto* created = new VerifiedSeals;
    ::pthread_atfork([] { verified_seals_lock().lock(); }, [] { verified_seals_lock().unlock(); },
                     [] { verified_seals_lock().unlock(); });
    return created;
  }();
  return *seals;
}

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
class ParkedEnvironments {
 public:
  static ParkedEnvironments& get() {
    // Never destroyed: in use until exit. A child forked while another
    // thread held the lock must not inherit it locked.
    static ParkedEnvironments* parked = [] {
      auto* created = new ParkedEnvironments;
      ::pthread_atfork([] { mutex().lock(); }, [] { mutex().unlock(); }, [] { mutex().unlock(); });
      return created;
    }();
    return *parked;
  }

  // The environment parked for exactly this identity, taken out of the
  // cache, or null. Entries of the same file under another identity, and
  // entries inherited from a parent process, are closed on the way.
  MDB_env* take(const FileIdentity& id, bool* sealed) {
    std::vector<MDB_env*> retired;
    MDB_env* found = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex());
      const pid_t pid = ::getpid();
      for (auto it = entries_.begin(); it != entries_.end();) {
        const bool same_file = it->id.dev == id.dev && it->id.ino == id.ino;
        if (it->pid == pid && it->id == id && found == nullptr) {
          found = it->env;
          *sealed = it->sealed;
        } else if (it->pid != pid || same_file) {
          retired.push_back(it->env);
        } else {
          ++it;
          continue;
        }
        it = entries_.erase(it);
      }
      if (found != nullptr) ++reused_;
    }
    for (MDB_env* env : retired) mdb_env_close(env);
    return found;
  }

  void park(const FileIdentity& id, MDB_env* env, bool sealed) {
    MDB_env* evicted = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex());
      if (entries_.size() >= kMax) {
        evicted = entries_.front().env;
        entries_.erase(entries_.begin());
      }
      entries_.push_back(Entry{id, env, sealed, ::getpid()});
    }
    if (evicted != nullptr) mdb_env_close(evicted);
  }

  uint64_t reused() {
    std::lock_guard<std::mutex> lock(mutex());
    return reused_;
  }

 private:
  struct Entry {
    FileIdentity id;
    MDB_env* env;
    bool sealed;
    pid_t pid;
  };
  static std::mutex& mutex() {
    static std::mutex* mu = new std::mutex;
    return *mu;
  }
  static constexpr size_t kMax = 2;
  std::vector<Entry> entries_;
  uint64_t reused_ = 0;
};

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool settled(const FileIdentity& id, int64_t settled_ns) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const int64_t age_ns = (static_cast<int64_t>(now.tv_sec) - id.ctime.tv_sec) * 1000000000 +
                         (now.tv_nsec - id.ctime.tv_nsec);
  return age_ns >= settled_ns;
}

bool seal_verified(const FileIdentity& id) { return verified_seals().contains(id); }

void remember_verified_seal(const FileIdentity& id, int64_t settled_ns) {
  verified_seals().add_if_settled(id, settled_ns);
}

MDB_env* take_parked_environment(const FileIdentity& id, bool* sealed) {
  return ParkedEnvironments::get().take(id, sealed);
}

void park_environment(const FileIdentity& id, MDB_env* env, bool sealed) {
  ParkedEnvironments::get().park(id, env, sealed);
}

uint64_t parked_environments_reused() { return ParkedEnvironments::get().reused(); }

}  // namespace vexlin
