#include "core/walk/dir_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vexlin {
namespace {

constexpr int kChildFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kRootFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

DirectoryNode::~DirectoryNode() {
  if (dir_ != nullptr) owner_->close(*this);
  // Release the chain of ancestors iteratively so that a deep tree cannot
  // exhaust the stack through nested destructors.
  std::shared_ptr<DirectoryNode> up = std::move(parent_);
  while (up && up.use_count() == 1) {
    std::shared_ptr<DirectoryNode> next = std::move(up->parent_);
    up.reset();
    up = std::move(next);
  }
}

DirectoryHandles::DirectoryHandles(size_t max_open) : max_open_(std::max<size_t>(max_open, 4)) {}

bool DirectoryHandles::attach(DirectoryNode& node, int fd, int* err) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    *err = errno;
    ::close(fd);
    return false;
  }
  node.dir_ = dir;
  lru_.push_front(&node);
  node.lru_pos_ = lru_.begin();
  // Evict from the cold end; the node just attached is at the hot end.
  while (lru_.size() > max_open_) close(*lru_.back());
  return true;
}

void DirectoryHandles::touch(DirectoryNode& node) {
  if (node.lru_pos_ != lru_.begin()) lru_.splice(lru_.begin(), lru_, node.lru_pos_);
}

void DirectoryHandles::close(DirectoryNode& node) {
  closedir(node.dir_);
  node.dir_ = nullptr;
  lru_.erase(node.lru_pos_);
}

// Wraps a freshly opened directory descriptor (or a failed open, fd < 0) in a
// node identified by its device and inode.
std::shared_ptr<DirectoryNode> DirectoryHandles::adopt(int fd,
                                                       std::shared_ptr<DirectoryNode> parent,
                                                       const std::string& name, int* err) {
  if (fd < 0) {
    *err = errno;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *err = errno;
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<DirectoryNode> node(new DirectoryNode());
  node->owner_ = this;
  node->parent_ = std::move(parent);
  node->name_ = name;
  node->dev_ = st.st_dev;
  node->ino_ = st.st_ino;
  if (!attach(*node, fd, err)) return nullptr;
  return node;
}

std::shared_ptr<DirectoryNode> DirectoryHandles::open_root(const std::string& path, int* err) {
  return adopt(open(path.c_str(), kRootFlags), nullptr, path, err);
}

std::shared_ptr<DirectoryNode> DirectoryHandles::open_child(
    const std::shared_ptr<DirectoryNode>& parent, const std::string& name, int* err) {
  DIR* parent_dir = stream(*parent, err);
  if (parent_dir == nullptr) return nullptr;
  return adopt(openat(dirfd(parent_dir), name.c_str(), kChildFlags), parent, name, err);
}

DIR* DirectoryHandles::stream(DirectoryNode& node, int* err) {
  if (node.dir_ != nullptr) {
    touch(node);
    return node.dir_;
  }
  // Closed to save descriptors: reopen from the nearest open ancestor down.
  std::vector<DirectoryNode*> chain;
  DirectoryNode* n = &node;
  while (n != nullptr && n->dir_ == nullptr) {
    chain.push_back(n);
    n = n->parent_.get();
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    DirectoryNode& c = **it;
    int fd = c.parent_ ? openat(dirfd(c.parent_->dir_), c.name_.c_str(), kChildFlags)
                       : open(c.name_.c_str(), kRootFlags);
    if (fd < 0) {
      *err = errno;
      return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != c.dev_ || st.st_ino != c.ino_) {
      // Replaced while the walk was away: refuse to read a different tree.
      *err = ESTALE;
      ::close(fd);
      return nullptr;
    }
    if (!attach(c, fd, err)) return nullptr;
    ++reopened_;
  }
  return node.dir_;
}

}  // namespace vexlin
