/*
 * Remembers, in a small text file in the database's directory, which file identities were sealed
 * with which hashes, so a later process can look a pair up instead of recomputing it. Reading goes
 * through read_memo and parse_entry, which keep only the whole lines that format_entry would
 * reproduce byte for byte. Recording rereads the memo, replaces the entry of the same inode, trims
 * the list to the newest kMaxEntries, and writes the whole text to a fresh temporary file that is
 * then renamed over the memo.
 */
#include "core/store/seal_memo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace vexlin {
namespace {

// Recording drops the oldest entries beyond this count, so the memo's line count stays bounded.
constexpr size_t kMaxEntries = 256;
// A memo larger than this is read as holding no entries at all.
constexpr size_t kMaxMemoBytes = 64 * 1024;

struct Entry {
  FileIdentity id;
  uint64_t hash = 0;
};

// The memo goes in db_path's directory: "/a/b.db" gives "/a/" followed by kSealMemoName. A path
// with no slash gives the bare name, which is relative to the working directory.
std::string memo_path(const std::string& db_path) {
  const size_t slash = db_path.rfind('/');
  if (slash == std::string::npos) return kSealMemoName;
  return db_path.substr(0, slash + 1) + kSealMemoName;
}

std::string format_entry(const Entry& e) {
  char line[200];
  std::snprintf(line, sizeof line, "v1 %ju %ju %jd %jd.%09ld %jd.%09ld %016" PRIx64 "\n",
                static_cast<uintmax_t>(e.id.dev), static_cast<uintmax_t>(e.id.ino),
                static_cast<intmax_t>(e.id.size), static_cast<intmax_t>(e.id.mtime.tv_sec),
                e.id.mtime.tv_nsec, static_cast<intmax_t>(e.id.ctime.tv_sec), e.id.ctime.tv_nsec,
                e.hash);
  return line;
}

std::optional<Entry> parse_entry(const std::string& line) {
  uintmax_t dev = 0, ino = 0;
  intmax_t size = 0, mtime_s = 0, ctime_s = 0;
  long mtime_ns = 0, ctime_ns = 0;
  uint64_t hash = 0;
  int consumed = 0;
  // %n stores how many characters were consumed, and requiring that to equal the line's length
  // rejects trailing text. The widths 9 and 16 cap the nanosecond and hash fields.
  if (std::sscanf(line.c_str(), "v1 %ju %ju %jd %jd.%9ld %jd.%9ld %16" SCNx64 "%n", &dev, &ino,
                  &size, &mtime_s, &mtime_ns, &ctime_s, &ctime_ns, &hash, &consumed) != 8 ||
      static_cast<size_t>(consumed) != line.size()) {
    return std::nullopt;
  }
  Entry e;
  e.id.dev = static_cast<dev_t>(dev);
  e.id.ino = static_cast<ino_t>(ino);
  e.id.size = static_cast<off_t>(size);
  e.id.mtime = {static_cast<time_t>(mtime_s), mtime_ns};
  e.id.ctime = {static_cast<time_t>(ctime_s), ctime_ns};
  e.hash = hash;
  // Written back exactly as read, or it is not an entry of ours.
  if (format_entry(e) != line + "\n") return std::nullopt;
  return e;
}

// The memo's entries; none when it is missing, not a regular file of this
// user, writable by anyone else, or too large to be ours.
std::vector<Entry> read_memo(const std::string& path) {
  std::vector<Entry> entries;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return entries;
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size <= static_cast<off_t>(kMaxMemoBytes)) {
    text.resize(static_cast<size_t>(st.st_size));
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    // A failed or empty read leaves text empty, which yields no entries. A short read keeps only
    // the bytes actually read.
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  ::close(fd);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line without its end is not whole
    if (auto e = parse_entry(text.substr(start, end - start))) entries.push_back(*e);
    start = end + 1;
  }
  return entries;
}

}  // namespace

bool seal_memo_contains(const std::string& db_path, const FileIdentity& id, uint64_t hash) {
  for (const Entry& e : read_memo(memo_path(db_path))) {
    if (e.id == id && e.hash == hash) return true;
  }
  return false;
}

void seal_memo_record(const std::string& db_path, const FileIdentity& id, uint64_t hash) {
  const std::string path = memo_path(db_path);
  std::vector<Entry> entries = read_memo(path);
  // Every entry with the same device and inode is removed whatever its hash, so a file that
  // changed keeps only its newest entry.
  std::erase_if(entries, [&](const Entry& e) { return e.id.dev == id.dev && e.id.ino == id.ino; });
  entries.push_back(Entry{id, hash});
  if (entries.size() > kMaxEntries) {
    // Entries stay in insertion order, so erasing from the front keeps the newest kMaxEntries, the
    // new entry included. For example, 257 entries lose the first one.
    entries.erase(entries.begin(), entries.end() - static_cast<ptrdiff_t>(kMaxEntries));
  }
  std::string text;
  for (const Entry& e : entries) text += format_entry(e);

  static std::atomic<uint64_t> serial{0};
  // The process id plus a per-process counter keep temporary names distinct across processes and
  // across calls within one process. O_EXCL refuses a name that already exists.
  const std::string temp =
      path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  // rename swaps the new text in as a whole. If the write or the rename fails, the temporary file
  // is removed and the old memo is left as it was.
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace vexlin
