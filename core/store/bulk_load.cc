#include "core/store/bulk_load.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/base/background_task.h"
#include "core/store/long_keys.h"

namespace vexlin {
namespace {

// LMDB's on-disk layout, data format version 1 (LMDB 0.9), little-endian.
// Page header: u64 page number, u16 pad, u16 flags, u16 lower, u16 upper
// (an overflow page has a u32 page count in place of lower and upper).
constexpr size_t kPageHeader = 16;
constexpr uint16_t kBranchPage = 0x01;
constexpr uint16_t kLeafPage = 0x02;
constexpr uint16_t kOverflowPage = 0x04;
constexpr uint16_t kMetaPage = 0x08;
// Node header: u16 data size low, u16 data size high (a branch node keeps
// its child's page number in these two and in the flags), u16 flags, u16 key
// size; the key follows, then the data.
constexpr size_t kNodeHeader = 8;
constexpr uint16_t kBigData = 0x01;  // the data is the u64 number of its overflow pages
constexpr uint16_t kSubData = 0x02;  // the data is a table's record (main table)
// Meta page body, after the page header: u32 magic, u32 version, u64
// address, u64 map size, the free and main tables' records, u64 last page,
// u64 transaction id.
constexpr uint32_t kMagic = 0xBEEFC0DE;
constexpr uint32_t kDataVersion = 1;
constexpr size_t kMetaMagic = 0, kMetaVersion = 4, kMetaMapSize = 16, kMetaFreeDb = 24,
                 kMetaMainDb = 72, kMetaLastPage = 120, kMetaTxnId = 128, kMetaSize = 136;
// A table's record: u32 pad, u16 flags, u16 depth, u64 branch pages, u64 leaf
// pages, u64 overflow pages, u64 entries, u64 root page.
constexpr size_t kDbPad = 0, kDbDepth = 6, kDbBranch = 8, kDbLeaf = 16, kDbOverflow = 24,
                 kDbEntries = 32, kDbRoot = 40, kDbSize = 48;
constexpr uint64_t kNoPage = ~0ull;

uint16_t get16(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t get32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t get64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void put16(char* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(char* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(char* p, uint64_t v) { std::memcpy(p, &v, 8); }

size_t even(size_t n) { return n + (n & 1); }

Status write_all(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_store_error(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return Status::ok_status();
}

// A page under construction: nodes grow down from the end, their offsets up
// from the header.
struct PageImage {
  explicit PageImage(size_t page_size) : bytes(page_size, 0) { reset(); }
  void reset() {
    std::fill(bytes.begin(), bytes.begin() + kPageHeader, 0);
    lower = kPageHeader;
    upper = bytes.size();
    count = 0;
  }
  bool fits(size_t node_size) const { return even(node_size) + 2 <= upper - lower; }
  // Room for node_size bytes, recorded as the next node.
  char* add(size_t node_size) {
    upper -= even(node_size);
    put16(bytes.data() + lower, static_cast<uint16_t>(upper));
    lower += 2;
    ++count;
    return bytes.data() + upper;
  }
  const char* node(size_t i) const {
    return bytes.data() + get16(bytes.data() + kPageHeader + 2 * i);
  }
  void seal_header(uint16_t flags) {
    put16(bytes.data() + 10, flags);
    put16(bytes.data() + 12, static_cast<uint16_t>(lower));
    put16(bytes.data() + 14, static_cast<uint16_t>(upper));
  }

  std::vector<char> bytes;
  size_t lower = kPageHeader;
  size_t upper = 0;
  size_t count = 0;
};

std::string_view node_key(const char* node) { return {node + kNodeHeader, get16(node + 6)}; }

}  // namespace

// Pages appended at the end of the file, numbered in order, written through a
// buffer of whole pages. A full buffer is written on a thread of its own while
// the next one fills: the kernel's copy into the page cache then overlaps the
// encoding of the next pages instead of following it.
class PageSink {
 public:
  PageSink(int fd, size_t page_size, uint64_t first_page)
      : fd_(fd), page_size_(page_size), next_(first_page), buffer_first_(first_page) {
    buffer_.reserve(kBufferBytes);
  }

  size_t page_size() const { return page_size_; }
  uint64_t next_page() const { return next_; }

  // Appends one page; returns its number.
  Result<uint64_t> append(std::vector<char>& page) {
    const uint64_t number = next_;
    put64(page.data(), number);
    if (buffer_.size() + page_size_ > kBufferBytes) VEXLIN_TRY_STATUS(flush());
    buffer_.insert(buffer_.end(), page.begin(), page.end());
    ++next_;
    return number;
  }

  // Appends the overflow pages of one value; returns the first one's number.
  Result<uint64_t> append_overflow(std::string_view value, uint64_t pages) {
    const uint64_t number = next_;
    char header[kPageHeader] = {};
    put64(header, number);
    put16(header + 10, kOverflowPage);
    put32(header + 12, static_cast<uint32_t>(pages));
    const size_t total = pages * page_size_;
    const size_t padding = total - kPageHeader - value.size();
    if (buffer_.size() + total <= kBufferBytes) {
      buffer_.insert(buffer_.end(), header, header + kPageHeader);
      buffer_.insert(buffer_.end(), value.begin(), value.end());
      buffer_.insert(buffer_.end(), padding, '\0');
    } else {
      VEXLIN_TRY_STATUS(flush());
      // Beside the buffer in flight: the two ranges do not overlap.
      const uint64_t offset = number * page_size_;
      VEXLIN_TRY_STATUS(write_all(fd_, header, kPageHeader, offset));
      VEXLIN_TRY_STATUS(write_all(fd_, value.data(), value.size(), offset + kPageHeader));
      const std::vector<char> zeros(padding, '\0');
      VEXLIN_TRY_STATUS(
          write_all(fd_, zeros.data(), zeros.size(), offset + kPageHeader + value.size()));
      buffer_first_ = number + pages;
    }
    next_ += pages;
    return number;
  }

  // Hands the buffer to the writer; a failure of the write before it is
  // reported here.
  Status flush() {
    VEXLIN_TRY_STATUS(settle());
    if (!buffer_.empty()) {
      in_flight_.swap(buffer_);
      writer_.start([this, offset = buffer_first_ * page_size_] {
        in_flight_status_ = write_all(fd_, in_flight_.data(), in_flight_.size(), offset);
        // Starts the disk write now, so that the final fdatasync finds
        // little left to do. Only a hint: its failure changes nothing.
        if (in_flight_status_.ok()) {
          ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(in_flight_.size()),
                            SYNC_FILE_RANGE_WRITE);
        }
      });
    }
    buffer_.clear();
    buffer_.reserve(kBufferBytes);
    buffer_first_ = next_;
    return Status::ok_status();
  }

  // Everything appended is in the file (not yet durable) once this succeeds.
  Status write_out() {
    VEXLIN_TRY_STATUS(flush());
    return settle();
  }

 private:
  // Waits for the write in flight; its outcome.
  Status settle() {
    writer_.wait();
    return std::exchange(in_flight_status_, Status::ok_status());
  }

  static constexpr size_t kBufferBytes = 4u << 20;
  int fd_;
  size_t page_size_;
  uint64_t next_;          // number of the next page appended
  uint64_t buffer_first_;  // number of the first page in buffer_
  std::vector<char> buffer_;
  std::vector<char> in_flight_;  // being written by writer_
  Status in_flight_status_;
  // Last, so that it is joined before the buffer it writes goes away.
  BackgroundTask writer_;
};

struct TableBuilder::Level {
  explicit Level(size_t page_size) : page(page_size) {}
  PageImage page;
  std::string first_key;  // the first key of the current page's subtree
  uint64_t pages_written = 0;
};

TableBuilder::TableBuilder(PageSink& sink) : sink_(sink) {}
TableBuilder::~TableBuilder() = default;

Status TableBuilder::put(std::string_view stored_key, std::string_view stored_value) {
  if (finished_) return EngineError::store("bulk load: table written after it was finished");
  if (stored_key.empty()) return EngineError::store("bulk load: empty key");
  if (is_long_stored_key(stored_key)) {
    if (!long_run_.empty() && std::string_view(long_run_.front().first).substr(0, kShortKeyMax) !=
                                  stored_key.substr(0, kShortKeyMax)) {
      VEXLIN_TRY_STATUS(flush_run());
    }
    long_run_.emplace_back(std::string(stored_key), std::string(stored_value));
    return Status::ok_status();
  }
  VEXLIN_TRY_STATUS(flush_run());
  return place(stored_key, stored_value);
}

// Long keys that share their first bytes are ordered by the hash in their
// stored form, which their caller's (full-key) order does not follow.
Status TableBuilder::flush_run() {
  std::stable_sort(long_run_.begin(), long_run_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < long_run_.size(); ++i) {
    const auto& [key, value] = long_run_[i];
    if (i + 1 < long_run_.size() && long_run_[i + 1].first == key) {
      // The same stored key twice: the later value wins, unless two
      // different long keys share it, which the transaction path refuses.
      VEXLIN_ASSIGN_OR_RETURN(StoredEntry a, unwrap_stored(key, value));
      VEXLIN_ASSIGN_OR_RETURN(StoredEntry b, unwrap_stored(key, long_run_[i + 1].second));
      if (a.full_key != b.full_key) {
        return EngineError::store("DB corrupted: two long keys share one stored key");
      }
      continue;
    }
    VEXLIN_TRY_STATUS(place(key, value));
  }
  long_run_.clear();
  return Status::ok_status();
}

Status TableBuilder::place(std::string_view key, std::string_view value) {
  const size_t page_size = sink_.page_size();
  if (levels_.empty()) levels_.push_back(std::make_unique<Level>(page_size));
  // The latest key so far: the pending one, or the newest node of the leaf.
  if (pending_) {
    if (key < pending_->first) return EngineError::store("bulk load: keys out of order");
    if (key == pending_->first) {
      pending_.reset();  // replaced before any of it was written
    } else {
      VEXLIN_TRY_STATUS(emit(pending_->first, pending_->second));
      pending_.reset();
    }
  } else if (PageImage& page = levels_[0]->page; page.count > 0) {
    const char* last = page.node(page.count - 1);
    const std::string_view last_key = node_key(last);
    if (key < last_key) return EngineError::store("bulk load: keys out of order");
    if (key == last_key) {
      // The later value wins. The newest node is the lowest on its page, so
      // it comes off again; it holds its data inline (a value that needs
      // overflow pages waits as pending_ until its key is known to be the
      // last of its kind, so no such page is ever left unreferenced).
      const uint64_t data_size = get16(last) | (uint64_t{get16(last + 2)} << 16);
      page.upper += even(kNodeHeader + last_key.size() + data_size);
      page.lower -= 2;
      --page.count;
      --entries_;
    }
  }
  if (big(key, value)) {
    pending_.emplace(std::string(key), std::string(value));
    return Status::ok_status();
  }
  return emit(key, value);
}

// LMDB's own limit for data kept in the node: half a page's room, less an
// offset, so that a page always takes two nodes.
bool TableBuilder::big(std::string_view key, std::string_view value) const {
  const size_t node_max = (((sink_.page_size() - kPageHeader) / 2) & ~size_t{1}) - 2;
  return kNodeHeader + key.size() + value.size() > node_max;
}

Status TableBuilder::emit(std::string_view key, std::string_view value) {
  if (value.size() > UINT32_MAX) return EngineError::store("bulk load: value too large");
  const bool overflowing = big(key, value);
  const size_t node_size = kNodeHeader + key.size() + (overflowing ? 8 : value.size());
  uint64_t overflow = 0;
  if (overflowing) {
    const uint64_t pages = (kPageHeader - 1 + value.size()) / sink_.page_size() + 1;
    VEXLIN_ASSIGN_OR_RETURN(overflow, sink_.append_overflow(value, pages));
    overflow_pages_ += pages;
  }
  Level& leaf = *levels_[0];
  if (!leaf.page.fits(node_size)) {
    const std::string first = leaf.first_key;
    VEXLIN_ASSIGN_OR_RETURN(uint64_t number, write_page(0));
    VEXLIN_TRY_STATUS(add_branch(1, first, number));
  }
  if (leaf.page.count == 0) leaf.first_key.assign(key);
  char* node = leaf.page.add(node_size);
  put16(node, static_cast<uint16_t>(value.size() & 0xffff));
  put16(node + 2, static_cast<uint16_t>(value.size() >> 16));
  put16(node + 4, overflowing ? kBigData : 0);
  put16(node + 6, static_cast<uint16_t>(key.size()));
  std::memcpy(node + kNodeHeader, key.data(), key.size());
  if (overflowing) {
    put64(node + kNodeHeader + key.size(), overflow);
  } else if (!value.empty()) {
    std::memcpy(node + kNodeHeader + key.size(), value.data(), value.size());
  }
  ++entries_;
  return Status::ok_status();
}

// A child page of the given level: its first node keeps no key (LMDB's
// searches never read it), every other one the first key of its subtree.
Status TableBuilder::add_branch(size_t level, std::string_view first_key, uint64_t child) {
  if (levels_.size() <= level) levels_.push_back(std::make_unique<Level>(sink_.page_size()));
  Level& branch = *levels_[level];
  size_t key_size = branch.page.count == 0 ? 0 : first_key.size();
  if (!branch.page.fits(kNodeHeader + key_size)) {
    const std::string first = branch.first_key;
    VEXLIN_ASSIGN_OR_RETURN(uint64_t number, write_page(level));
    VEXLIN_TRY_STATUS(add_branch(level + 1, first, number));
    key_size = 0;
  }
  if (branch.page.count == 0) branch.first_key.assign(first_key);
  char* node = branch.page.add(kNodeHeader + key_size);
  put16(node, static_cast<uint16_t>(child & 0xffff));
  put16(node + 2, static_cast<uint16_t>((child >> 16) & 0xffff));
  put16(node + 4, static_cast<uint16_t>((child >> 32) & 0xffff));
  put16(node + 6, static_cast<uint16_t>(key_size));
  std::memcpy(node + kNodeHeader, first_key.data(), key_size);
  return Status::ok_status();
}

Result<uint64_t> TableBuilder::write_page(size_t level) {
  Level& l = *levels_[level];
  l.page.seal_header(level == 0 ? kLeafPage : kBranchPage);
  VEXLIN_ASSIGN_OR_RETURN(uint64_t number, sink_.append(l.page.bytes));
  ++l.pages_written;
  l.page.reset();
  return number;
}

Result<std::string> TableBuilder::finish(std::string_view old_record) {
  if (finished_) return EngineError::store("bulk load: table finished twice");
  VEXLIN_TRY_STATUS(flush_run());
  if (pending_) {
    VEXLIN_TRY_STATUS(emit(pending_->first, pending_->second));
    pending_.reset();
  }
  finished_ = true;
  if (entries_ > 0) {
    const PageImage& leaf = levels_[0]->page;
    last_key_.assign(node_key(leaf.node(leaf.count - 1)));
  }
  std::string record(old_record);
  if (entries_ == 0 || record.size() != kDbSize) return record;
  // Each level's last page goes up to the level above, until a level whose
  // only page is the current one: the root.
  uint64_t root = kNoPage;
  for (size_t level = 0; level < levels_.size(); ++level) {
    const bool top = level + 1 == levels_.size() && levels_[level]->pages_written == 0;
    const std::string first = levels_[level]->first_key;
    VEXLIN_ASSIGN_OR_RETURN(uint64_t number, write_page(level));
    if (top) {
      root = number;
      break;
    }
    VEXLIN_TRY_STATUS(add_branch(level + 1, first, number));
  }
  uint64_t branch_pages = 0;
  for (size_t level = 1; level < levels_.size(); ++level) {
    branch_pages += levels_[level]->pages_written;
  }
  put16(record.data() + kDbDepth, static_cast<uint16_t>(levels_.size()));
  put64(record.data() + kDbBranch, branch_pages);
  put64(record.data() + kDbLeaf, levels_[0]->pages_written);
  put64(record.data() + kDbOverflow, overflow_pages_);
  put64(record.data() + kDbEntries, entries_);
  put64(record.data() + kDbRoot, root);
  return record;
}

struct BulkLoad::State {
  Database* db = nullptr;
  int fd = -1;
  size_t page_size = 0;
  std::string meta;  // the body of the current meta page
  // The main table's records, by name in its (byte) order.
  std::vector<std::pair<std::string, std::string>> records;
  TableHandles tables{};
  std::unique_ptr<PageSink> sink;
  std::array<std::unique_ptr<TableBuilder>, kTables.size()> builders;
};

BulkLoad::BulkLoad(std::unique_ptr<State> state) : state_(std::move(state)) {}
BulkLoad::BulkLoad(BulkLoad&&) noexcept = default;
BulkLoad& BulkLoad::operator=(BulkLoad&&) noexcept = default;
BulkLoad::~BulkLoad() = default;

namespace {

// True when a table's record says what LMDB reports of the table.
bool record_matches(std::string_view record, const MDB_stat& stat) {
  return record.size() == kDbSize && get16(record.data() + kDbDepth) == stat.ms_depth &&
         get64(record.data() + kDbBranch) == stat.ms_branch_pages &&
         get64(record.data() + kDbLeaf) == stat.ms_leaf_pages &&
         get64(record.data() + kDbOverflow) == stat.ms_overflow_pages &&
         get64(record.data() + kDbEntries) == stat.ms_entries;
}

// The release the loader's layout was checked against. The headers the
// build used must name it, and so must the library the process runs with.
constexpr int kVerifiedLmdb[3] = {0, 9, 31};
constexpr bool kBuiltWithVerifiedLmdb = MDB_VERSION_MAJOR == kVerifiedLmdb[0] &&
                                        MDB_VERSION_MINOR == kVerifiedLmdb[1] &&
                                        MDB_VERSION_PATCH == kVerifiedLmdb[2];

bool running_verified_lmdb() {
  int major = -1, minor = -1, patch = -1;
  ::mdb_version(&major, &minor, &patch);
  return kBuiltWithVerifiedLmdb && lmdb_version_verified(major, minor, patch);
}

// LMDB reads back, through its own API, what the load wrote: each loaded
// table's entry count and greatest key.
Status read_back(Database& db, const TableHandles& tables,
                 const std::array<std::unique_ptr<TableBuilder>, kTables.size()>& builders) {
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, Txn::begin(db, /*read_only=*/true));
  for (size_t i = 0; i < kTables.size(); ++i) {
    if (!builders[i]) continue;
    const std::string table(kTables[i].name);
    MDB_stat stat;
    int rc = mdb_stat(txn.get(), tables[i], &stat);
    if (rc != 0) return lmdb_error(rc);
    if (stat.ms_entries != builders[i]->entries()) {
      return EngineError::store("bulk load: table " + table + " reads back " +
                                std::to_string(stat.ms_entries) + " entries, " +
                                std::to_string(builders[i]->entries()) + " were loaded");
    }
    VEXLIN_ASSIGN_OR_RETURN(Cursor cursor, Cursor::open(txn, tables[i]));
    MDB_val k{}, v{};
    rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_LAST);
    if (rc != 0 && rc != MDB_NOTFOUND) return lmdb_error(rc);
    const std::string_view last = rc == 0 ? from_val(k) : std::string_view();
    if (last != builders[i]->last_key()) {
      return EngineError::store("bulk load: table " + table + " reads back another last key");
    }
  }
  return Status::ok_status();
}

}  // namespace

bool lmdb_version_verified(int major, int minor, int patch) {
  return major == kVerifiedLmdb[0] && minor == kVerifiedLmdb[1] && patch == kVerifiedLmdb[2];
}

namespace {

// Reads the main table's records into state and checks them against what
// LMDB reports: exactly the format's table and the graph tables, the graph
// tables still empty. False: not a file this loader may write.
Result<bool> read_table_records(Txn& txn, BulkLoad::State& state, MDB_stat& main_stat) {
  MDB_dbi main_table;
  if (mdb_dbi_open(txn.get(), nullptr, 0, &main_table) != 0) return false;
  if (mdb_stat(txn.get(), main_table, &main_stat) != 0) return false;
  VEXLIN_ASSIGN_OR_RETURN(Cursor cursor, Cursor::open(txn, main_table));
  MDB_val k{}, v{};
  int rc;
  for (rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_NEXT)) {
    state.records.emplace_back(std::string(from_val(k)), std::string(from_val(v)));
  }
  if (rc != MDB_NOTFOUND) return lmdb_error(rc);
  if (state.records.size() != kTables.size() + 1 || main_stat.ms_entries != state.records.size()) {
    return false;
  }
  for (const auto& [name, record] : state.records) {
    MDB_dbi dbi;
    if (mdb_dbi_open(txn.get(), name.c_str(), 0, &dbi) != 0) return false;
    MDB_stat stat;
    if (mdb_stat(txn.get(), dbi, &stat) != 0 || !record_matches(record, stat)) return false;
    const bool graph_table = std::any_of(kTables.begin(), kTables.end(),
                                         [&](const TableSpec& t) { return t.name == name; });
    if (graph_table ? stat.ms_entries != 0 : name != kMetaTable) return false;
  }
  return true;
}

// Copies into state the meta page LMDB reads: of the two, the one with the
// larger transaction id. False when either is not a meta page of the
// verified format.
bool read_current_meta(BulkLoad::State& state) {
  std::vector<char> pages(2 * state.page_size);
  if (::pread(state.fd, pages.data(), pages.size(), 0) != static_cast<ssize_t>(pages.size())) {
    return false;
  }
  const char* chosen = nullptr;
  for (int i = 0; i < 2; ++i) {
    const char* page = pages.data() + i * state.page_size;
    const char* body = page + kPageHeader;
    if ((get16(page + 10) & kMetaPage) == 0 || get32(body + kMetaMagic) != kMagic ||
        get32(body + kMetaVersion) != kDataVersion) {
      return false;
    }
    if (chosen == nullptr || get64(body + kMetaTxnId) > get64(chosen + kMetaTxnId)) chosen = body;
  }
  state.meta.assign(chosen, kMetaSize);
  return true;
}

// The transaction that made the tables freed no page, and the main table is
// one leaf page: the page the load replaces, and so frees.
bool meta_is_fresh(const BulkLoad::State& state, const MDB_envinfo& info,
                   const MDB_stat& main_stat) {
  const char* m = state.meta.data();
  const char* free_db = m + kMetaFreeDb;
  const char* main_db = m + kMetaMainDb;
  return get64(m + kMetaTxnId) == info.me_last_txnid &&
         get64(m + kMetaLastPage) == info.me_last_pgno &&
         get32(free_db + kDbPad) == state.page_size && get64(free_db + kDbRoot) == kNoPage &&
         get64(free_db + kDbEntries) == 0 &&
         record_matches(std::string_view(main_db, kDbSize), main_stat) &&
         get16(main_db + kDbDepth) == 1 && get64(main_db + kDbLeaf) == 1 &&
         get64(main_db + kDbRoot) <= info.me_last_pgno;
}

}  // namespace

Result<std::optional<BulkLoad>> BulkLoad::begin(Database& db, const TableHandles& tables) {
  using None = std::optional<BulkLoad>;
  if (!db.was_empty() || !running_verified_lmdb()) return None();
  auto state = std::make_unique<State>();
  state->db = &db;
  state->tables = tables;
  MDB_envinfo info;
  MDB_stat env_stat;
  int rc = mdb_env_info(db.env(), &info);
  if (rc == 0) rc = mdb_env_stat(db.env(), &env_stat);
  if (rc == 0) rc = mdb_env_get_fd(db.env(), &state->fd);
  if (rc != 0) return lmdb_error(rc);
  state->page_size = env_stat.ms_psize;
  if (state->page_size < 1024 || state->page_size > 65536) return None();
  {
    VEXLIN_ASSIGN_OR_RETURN(Txn txn, Txn::begin(db, /*read_only=*/true));
    MDB_stat main_stat;
    VEXLIN_ASSIGN_OR_RETURN(bool tables_ok, read_table_records(txn, *state, main_stat));
    if (!tables_ok || !read_current_meta(*state) || !meta_is_fresh(*state, info, main_stat)) {
      return None();
    }
  }
  state->sink = std::make_unique<PageSink>(state->fd, state->page_size, info.me_last_pgno + 1);
  VEXLIN_TRY_STATUS(db.prepare_write());
  return std::optional<BulkLoad>(BulkLoad(std::move(state)));
}

TableBuilder& BulkLoad::table(MDB_dbi dbi) {
  size_t i = 0;
  while (i + 1 < kTables.size() && state_->tables[i] != dbi) ++i;
  if (!state_->builders[i]) state_->builders[i] = std::make_unique<TableBuilder>(*state_->sink);
  return *state_->builders[i];
}

namespace {

// The main table: one leaf page of the tables' records.
Result<uint64_t> append_main_page(BulkLoad::State& s) {
  PageImage main_page(s.page_size);
  for (const auto& [name, record] : s.records) {
    const size_t node_size = kNodeHeader + name.size() + record.size();
    if (!main_page.fits(node_size)) return EngineError::store("bulk load: main table too large");
    char* node = main_page.add(node_size);
    put16(node, static_cast<uint16_t>(record.size()));
    put16(node + 2, 0);
    put16(node + 4, kSubData);
    put16(node + 6, static_cast<uint16_t>(name.size()));
    std::memcpy(node + kNodeHeader, name.data(), name.size());
    std::memcpy(node + kNodeHeader + name.size(), record.data(), record.size());
  }
  main_page.seal_header(kLeafPage);
  return s.sink->append(main_page.bytes);
}

// The free table: the old main table page, freed by this load's transaction
// id as a commit would record it (key: the id; value: a count and the page
// numbers), so LMDB can reuse it and no page is unaccounted.
Result<uint64_t> append_free_page(BulkLoad::State& s, uint64_t txn_id) {
  PageImage free_page(s.page_size);
  char* node = free_page.add(kNodeHeader + 8 + 16);
  put16(node, 16);
  put16(node + 2, 0);
  put16(node + 4, 0);
  put16(node + 6, 8);
  put64(node + kNodeHeader, txn_id);
  put64(node + kNodeHeader + 8, 1);
  put64(node + kNodeHeader + 16, get64(s.meta.data() + kMetaMainDb + kDbRoot));
  free_page.seal_header(kLeafPage);
  return s.sink->append(free_page.bytes);
}

// A table record of one leaf page at root holding `entries` entries.
void put_single_leaf_record(char* db, uint64_t entries, uint64_t root) {
  put16(db + kDbDepth, 1);
  put64(db + kDbBranch, 0);
  put64(db + kDbLeaf, 1);
  put64(db + kDbOverflow, 0);
  put64(db + kDbEntries, entries);
  put64(db + kDbRoot, root);
}

}  // namespace

Status BulkLoad::finish() {
  State& s = *state_;
  for (size_t i = 0; i < kTables.size(); ++i) {
    if (!s.builders[i]) continue;
    for (auto& [name, record] : s.records) {
      if (name != kTables[i].name) continue;
      VEXLIN_ASSIGN_OR_RETURN(record, s.builders[i]->finish(record));
    }
  }
  VEXLIN_ASSIGN_OR_RETURN(uint64_t main_root, append_main_page(s));
  char* m = s.meta.data();
  const uint64_t txn_id = get64(m + kMetaTxnId) + 1;
  VEXLIN_ASSIGN_OR_RETURN(uint64_t free_root, append_free_page(s, txn_id));
  VEXLIN_TRY_STATUS(s.sink->write_out());
  if (::fdatasync(s.fd) != 0) return os_store_error(errno);

  // The new meta page, in the slot the next transaction id selects, as
  // LMDB's commit writes it.
  MDB_envinfo info;
  int rc = mdb_env_info(s.db->env(), &info);
  if (rc != 0) return lmdb_error(rc);
  put64(m + kMetaMapSize, std::max<uint64_t>(get64(m + kMetaMapSize), info.me_mapsize));
  put_single_leaf_record(m + kMetaFreeDb, 1, free_root);
  put_single_leaf_record(m + kMetaMainDb, s.records.size(), main_root);
  put64(m + kMetaLastPage, s.sink->next_page() - 1);
  put64(m + kMetaTxnId, txn_id);
  VEXLIN_TRY_STATUS(
      write_all(s.fd, s.meta.data(), s.meta.size(), (txn_id & 1) * s.page_size + kPageHeader));
  if (::fdatasync(s.fd) != 0) return os_store_error(errno);
  // The map must reach the new last page before the next transaction.
  VEXLIN_TRY_STATUS(s.db->reserve_map(0));
  return read_back(*s.db, s.tables, s.builders);
}

}  // namespace vexlin
