// The lock a database handle takes (file_lock.h): shared readers beside each
// other, waits that end when the holder leaves or when the time is up, the
// default that fails at once, a waiting writer that new readers let in
// first, and a reader's handle that refuses to write.
#include "core/store/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/cpp/store/store_test_support.h"

namespace vexlin {
namespace {

using testing::TempDir;

// An open file description of its own, as each handle has: flock and the
// turnstile see two of them in one process as two holders.
class Fd {
 public:
  explicit Fd(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0600)) {
    EXPECT_GE(fd_, 0);
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool held(const Status& s) { return !s.ok() && is_lock_held(s.error()); }

void unlock_after(int fd, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  ::flock(fd, LOCK_UN);
}

TEST(FileLock, WhoGetsInBesideWhom) {
  TempDir dir;
  const std::string path = dir.file("db.grph");
  struct Case {
    const char* name;
    int holder;  // LOCK_SH or LOCK_EX, held by another description
    LockKind asked;
    bool gets_in;
  };
  const Case cases[] = {
      {"reader beside a reader", LOCK_SH, LockKind::kShared, true},
      {"reader beside a writer", LOCK_EX, LockKind::kShared, false},
      {"writer beside a reader", LOCK_SH, LockKind::kExclusive, false},
      {"fail-at-once beside a reader", LOCK_SH, LockKind::kExclusiveNow, false},
      {"fail-at-once beside a writer", LOCK_EX, LockKind::kExclusiveNow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fd holder(path), asker(path);
    ASSERT_EQ(::flock(holder.get(), c.holder | LOCK_NB), 0);
    const Status got = lock_file(asker.get(), c.asked, 50);
    if (c.gets_in) {
      EXPECT_TRUE(got.ok());
    } else {
      // The refusal is the lock message, whatever the kind of wait.
      EXPECT_TRUE(held(got)) << (got.ok() ? "locked" : got.error().display());
    }
  }
}

TEST(FileLock, AWaitEndsWhenTheHolderLeaves) {
  TempDir dir;
  const std::string path = dir.file("db.grph");
  struct Case {
    const char* name;
    int holder;
    LockKind asked;
  };
  const Case cases[] = {
      {"reader waits for a writer", LOCK_EX, LockKind::kShared},
      {"writer waits for a reader", LOCK_SH, LockKind::kExclusive},
      {"writer waits for a writer", LOCK_EX, LockKind::kExclusive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fd holder(path), asker(path);
    ASSERT_EQ(::flock(holder.get(), c.holder | LOCK_NB), 0);
    std::thread leaves(unlock_after, holder.get(), std::chrono::milliseconds(100));
    const Status got = lock_file(asker.get(), c.asked, 10'000);
    leaves.join();
    EXPECT_TRUE(got.ok()) << got.error().display();
  }
  // The default does not wait: held at the call, refused at the call.
  Fd holder(path), asker(path);
  ASSERT_EQ(::flock(holder.get(), LOCK_SH | LOCK_NB), 0);
  std::thread leaves(unlock_after, holder.get(), std::chrono::milliseconds(100));
  EXPECT_TRUE(held(lock_file(asker.get(), LockKind::kExclusiveNow, 10'000)));
  leaves.join();
}

TEST(FileLock, AWaitingWriterIsLetInBeforeNewReaders) {
  TempDir dir;
  const std::string path = dir.file("db.grph");
  Fd reader(path), writer(path), late_reader(path);
  ASSERT_TRUE(lock_file(reader.get(), LockKind::kShared, 0).ok());
  std::atomic<bool> writer_in{false};
  std::thread w([&] {
    const Status got = lock_file(writer.get(), LockKind::kExclusive, 10'000);
    EXPECT_TRUE(got.ok());
    writer_in = true;
  });
  // Without the turnstile the late reader would join the first one at
  // once, and readers taking turns could keep the writer out for good.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(held(lock_file(late_reader.get(), LockKind::kShared, 100)));
  EXPECT_FALSE(writer_in.load());
  ::flock(reader.get(), LOCK_UN);
  w.join();
  EXPECT_TRUE(writer_in.load());
  // The writer left the turnstile once in: readers queue on the file now.
  ::flock(writer.get(), LOCK_UN);
  EXPECT_TRUE(lock_file(late_reader.get(), LockKind::kShared, 1'000).ok());
}

TEST(FileLock, ThePolicyDecidesHowAStoreLocksAndAReaderCannotWrite) {
  TempDir dir;
  const std::string path = dir.file("db.grph");
  {
    Store made = testing::open_ok(path);
    CodeGraph g("proj", "/repo");
    testing::fill_synthetic(g, 20);
    ASSERT_TRUE(made.write_graph(g).ok());
  }
  ScopedLockPolicy shared({LockKind::kShared, 100});
  auto first = Store::open(path);
  auto second = Store::open(path);
  ASSERT_TRUE(first.ok()) << first.error().display();
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_EQ(*first->node_count(), 20u);
  EXPECT_EQ(*second->node_count(), 20u);
  CodeGraph g("proj", "/repo");
  testing::fill_synthetic(g, 3);
  const Status write = second->write_graph(g, /*bulk_if_new=*/false);
  ASSERT_FALSE(write.ok());
  EXPECT_NE(write.error().display().find("opened for reading"), std::string::npos);
  {
    // A writer under the default policy is refused while readers hold it;
    // nested scopes give the previous policy back.
    ScopedLockPolicy now({LockKind::kExclusiveNow, 0});
    auto writer = Store::open(path);
    ASSERT_FALSE(writer.ok());
    EXPECT_TRUE(is_lock_held(writer.error()));
  }
  EXPECT_EQ(current_lock_policy().kind, LockKind::kShared);
}

}  // namespace
}  // namespace vexlin
