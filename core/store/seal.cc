#include "core/store/seal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/store/env_cache.h"
#include "core/store/lmdb_env.h"
#include "core/store/seal_memo.h"

namespace vexlin {
namespace {

constexpr char kSealMagic[8] = {'V', 'X', 'L', 'N', 'S', 'E', 'A', 'L'};

void put_u64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t get_u64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// XXH3-64 of the file's first `length` bytes, read through short-lived
// read-only maps of a few MiB each (so the file's pages never all count as
// resident at once). The caller has checked that the file is at least that
// long, so no mapped page lies beyond the end of the file.
Result<uint64_t> hash_file(int fd, uint64_t length) {
  constexpr uint64_t kWindow = 16ull << 20;  // a multiple of every page size
  XXH3_state_t* state = XXH3_createState();
  if (!state) return os_store_error(ENOMEM);
  XXH3_64bits_reset(state);
  Status status;
  for (uint64_t offset = 0; offset < length && status.ok(); offset += kWindow) {
    const uint64_t n = std::min(kWindow, length - offset);
    void* map = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (map == MAP_FAILED) {
      status = os_store_error(errno);
      break;
    }
    (void)::madvise(map, n, MADV_SEQUENTIAL);
    XXH3_64bits_update(state, map, n);
    ::munmap(map, n);
  }
  const uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  if (!status.ok()) return std::move(status).take_error();
  return hash;
}

// The writer of a seal waits for its file to settle, so that the first
// process to query the new file need not hash it: 20 ms, several steps of
// the kernel's timestamp clock (1 to 10 ms), and at most 50 ms in all (a
// change time ahead of our clock, as a network file system may give, is
// left to a later reader's hash).
bool wait_until_settled(const FileIdentity& id) {
  constexpr int64_t kWriterSettledNs = 20'000'000;
  for (int waited_ms = 0; waited_ms <= 50; waited_ms += 5) {
    if (settled(id, kWriterSettledNs)) return true;
    ::usleep(5000);
  }
  return false;
}

}  // namespace

// Checks the seal of a file of file_size bytes whose LMDB pages need
// `needed` bytes. True when the file carries a (valid) seal.
Result<bool> verify_seal(const std::string& path, int fd, uint64_t file_size, uint64_t needed,
                         uint64_t page_size, bool check_hash) {
  if (page_size == 0) return EngineError::store("DB corrupted: page size 0");
  const uint64_t tail = (file_size - needed) % page_size;
  if (tail == 0) return false;  // whole pages: no seal
  auto corrupted = [](const char* why) {
    return EngineError::store(std::string("DB corrupted: ") + why);
  };
  if (tail != kSealSize) return corrupted("the file is not a whole number of pages");
  const uint64_t covered = file_size - kSealSize;
  unsigned char trailer[kSealSize];
  if (::pread(fd, trailer, kSealSize, static_cast<off_t>(covered)) !=
      static_cast<ssize_t>(kSealSize)) {
    return os_store_error(errno ? errno : EIO);
  }
  if (std::memcmp(trailer, kSealMagic, 8) != 0 || get_u64(trailer + 8) != covered ||
      get_u64(trailer + 24) != 0) {
    return corrupted("damaged seal");
  }
  if (!check_hash) return true;
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_store_error(errno);
  const FileIdentity identity = identity_of(st);
  const bool same_size = static_cast<uint64_t>(st.st_size) == file_size;
  if (same_size && seal_verified(identity)) return true;
  // Verified by an earlier process (see seal_memo.h): the same identity
  // with the same recorded hash.
  if (same_size && seal_memo_contains(path, identity, get_u64(trailer + 16))) {
    remember_verified_seal(identity);
    return true;
  }
  VEXLIN_ASSIGN_OR_RETURN(uint64_t hash, hash_file(fd, covered));
  if (hash != get_u64(trailer + 16)) {
    return corrupted("checksum mismatch (the file was damaged or changed by another program)");
  }
  if (settled(identity)) {
    remember_verified_seal(identity);
    seal_memo_record(path, identity, hash);
  }
  return true;
}

bool write_seal(const std::string& path, int fd, uint64_t covered) {
  unsigned char trailer[kSealSize] = {};
  std::memcpy(trailer, kSealMagic, 8);
  put_u64(trailer + 8, covered);
  Result<uint64_t> hash = hash_file(fd, covered);
  if (!hash.ok()) return false;
  put_u64(trailer + 16, *hash);
  if (::pwrite(fd, trailer, kSealSize, static_cast<off_t>(covered)) !=
      static_cast<ssize_t>(kSealSize)) {
    (void)::ftruncate(fd, static_cast<off_t>(covered));  // no half seal
    return false;
  }
  if (::fdatasync(fd) != 0) return false;
  // The hash was just taken from these bytes: once the file has settled,
  // later processes may trust it without hashing it again.
  struct stat st;
  if (::fstat(fd, &st) == 0 && wait_until_settled(identity_of(st))) {
    remember_verified_seal(identity_of(st), 0);
    seal_memo_record(path, identity_of(st), *hash);
  }
  return true;
}

std::optional<SealRecord> read_seal_record(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<SealRecord> record;
  struct stat st;
  unsigned char trailer[kSealSize];
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > kSealSize) {
    const uint64_t covered = static_cast<uint64_t>(st.st_size) - kSealSize;
    if (::pread(fd, trailer, kSealSize, static_cast<off_t>(covered)) ==
            static_cast<ssize_t>(kSealSize) &&
        std::memcmp(trailer, kSealMagic, 8) == 0 && get_u64(trailer + 8) == covered) {
      record = SealRecord{covered, get_u64(trailer + 16)};
    }
  }
  ::close(fd);
  return record;
}

}  // namespace vexlin
