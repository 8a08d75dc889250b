// Directory handles for a walk of unbounded depth and breadth.
//
// Every directory below the root is opened relative to its parent's open
// descriptor (openat with O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), so the walk
// never resolves a long path and never follows a link that appears under it.
// A directory keeps its descriptor while some subdirectory of it still waits
// to be opened; to stay within a fixed budget of descriptors however deep or
// wide the tree, the least recently used ones are closed and reopened on
// demand, one component at a time from the nearest open ancestor, checking
// that each is still the same directory (device and inode) as before.
//
// A DirectoryNode is shared by its pending children and closes its
// descriptor when the last of them is done. Single-threaded: one walk owns
// its DirectoryHandles and every node made by it, and the handles object
// must outlive the nodes.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>

namespace vexlin {

class DirectoryHandles;

class DirectoryNode {
 public:
  DirectoryNode(const DirectoryNode&) = delete;
  DirectoryNode& operator=(const DirectoryNode&) = delete;
  ~DirectoryNode();

 private:
  friend class DirectoryHandles;
  DirectoryNode() = default;

  DirectoryHandles* owner_ = nullptr;
  std::shared_ptr<DirectoryNode> parent_;
  std::string name_;  // the component; for the root, the path as given
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  DIR* dir_ = nullptr;  // non-null while open
  std::list<DirectoryNode*>::iterator lru_pos_;
};

class DirectoryHandles {
 public:
  explicit DirectoryHandles(size_t max_open);
  DirectoryHandles(const DirectoryHandles&) = delete;
  DirectoryHandles& operator=(const DirectoryHandles&) = delete;

  // The root follows a link: the caller named it. On failure returns null and
  // sets *err to the errno.
  std::shared_ptr<DirectoryNode> open_root(const std::string& path, int* err);
  std::shared_ptr<DirectoryNode> open_child(const std::shared_ptr<DirectoryNode>& parent,
                                            const std::string& name, int* err);
  // The open stream of `node`, reopened if it was closed to save descriptors.
  DIR* stream(DirectoryNode& node, int* err);

  size_t open_count() const { return lru_.size(); }
  size_t reopen_count() const { return reopened_; }

 private:
  friend class DirectoryNode;
  bool attach(DirectoryNode& node, int fd, int* err);  // takes fd
  std::shared_ptr<DirectoryNode> adopt(int fd, std::shared_ptr<DirectoryNode> parent,
                                       const std::string& name, int* err);  // takes fd
  void touch(DirectoryNode& node);
  void close(DirectoryNode& node);

  size_t max_open_;
  size_t reopened_ = 0;
  std::list<DirectoryNode*> lru_;  // front = most recently used
};

}  // namespace vexlin
