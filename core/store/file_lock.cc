#include "core/store/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/base/interrupt.h"

namespace vexlin {
namespace {

thread_local LockPolicy t_policy;

// One byte far past any database's end: locking it never touches the data,
// and no LMDB page can reach it.
constexpr off_t kTurnstile = off_t{1} << 62;

constexpr const char* kHeld = "Database already open. Cannot acquire lock.";

EngineError held_error() { return EngineError::store(kHeld); }

EngineError lock_errno(int err) {
  return EngineError::store("I/O error: " + EngineError::os_error_text(err));
}

struct flock turnstile(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = kTurnstile;
  l.l_len = 1;
  return l;
}

// True when a writer is waiting at the turnstile (or the question cannot be
// asked, then no one is taken to wait).
bool writer_waiting(int fd) {
  struct flock l = turnstile(F_RDLCK);
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return false;
  return l.l_type != F_UNLCK;
}

// Takes the turnstile for a writer; false when another writer holds it (the
// caller polls) or it cannot be taken at all (*usable set false: a
// descriptor opened for reading cannot hold a write lock; such a writer
// polls without it).
bool take_turnstile(int fd, bool* usable) {
  struct flock l = turnstile(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &l) == 0) return true;
  if (errno != EAGAIN && errno != EACCES) *usable = false;
  return false;
}

void leave_turnstile(int fd) {
  struct flock l = turnstile(F_UNLCK);
  (void)::fcntl(fd, F_OFD_SETLK, &l);
}

class Poller {
 public:
  explicit Poller(uint32_t timeout_ms)
      : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)) {}
  // Sleeps a little (growing from half a millisecond to ten); false once the
  // time is up or the caller asked to stop.
  bool wait() {
    if (interrupt_requested() || std::chrono::steady_clock::now() >= deadline_) return false;
    struct timespec ts {
      0, static_cast<long>(pause_us_) * 1000
    };
    ::nanosleep(&ts, nullptr);
    pause_us_ = std::min<uint32_t>(pause_us_ * 2, 10'000);
    return true;
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  uint32_t pause_us_ = 500;
};

// 0 taken, EWOULDBLOCK held by another, else the error.
int try_flock(int fd, int op) {
  if (::flock(fd, op | LOCK_NB) == 0) return 0;
  return errno;
}

}  // namespace

ScopedLockPolicy::ScopedLockPolicy(LockPolicy policy) : previous_(t_policy) { t_policy = policy; }
ScopedLockPolicy::~ScopedLockPolicy() { t_policy = previous_; }

LockPolicy current_lock_policy() { return t_policy; }

bool is_lock_held(const EngineError& error) {
  return error.kind() == EngineError::Kind::kStoreError && error.payload() == kHeld;
}

LockKind writer_kind(LockPolicy policy) {
  return policy.kind == LockKind::kExclusiveNow ? LockKind::kExclusiveNow : LockKind::kExclusive;
}

Status lock_file(int fd, LockKind kind, uint32_t timeout_ms) {
  if (kind == LockKind::kExclusiveNow) {
    const int err = try_flock(fd, LOCK_EX);
    if (err == 0) return Status::ok_status();
    return err == EWOULDBLOCK ? held_error() : lock_errno(err);
  }
  Poller poller(timeout_ms);
  if (kind == LockKind::kShared) {
    for (;;) {
      if (!writer_waiting(fd)) {
        const int err = try_flock(fd, LOCK_SH);
        if (err == 0) return Status::ok_status();
        if (err != EWOULDBLOCK) return lock_errno(err);
      }
      if (!poller.wait()) return held_error();
    }
  }
  // A writer: first in line at the turnstile, then the file itself once the
  // readers already in have left.
  int err = try_flock(fd, LOCK_EX);
  if (err == 0) return Status::ok_status();
  if (err != EWOULDBLOCK) return lock_errno(err);
  bool usable = true;
  bool in_line = false;
  for (;;) {
    if (!in_line && usable) in_line = take_turnstile(fd, &usable);
    if (in_line || !usable) {
      err = try_flock(fd, LOCK_EX);
      if (err == 0) break;
      if (err != EWOULDBLOCK) {
        if (in_line) leave_turnstile(fd);
        return lock_errno(err);
      }
    }
    if (!poller.wait()) {
      if (in_line) leave_turnstile(fd);
      return held_error();
    }
  }
  if (in_line) leave_turnstile(fd);
  return Status::ok_status();
}

}  // namespace vexlin
