/*
 * Builds the immutable chain of IgnoreLevel values and decides a path against it.
 * make_ignore_level precomputes flags that decide_ignore reads to cut its climbs short. Levels are
 * reached through shared parent pointers, and the destructor releases long chains without
 * recursion.
 */
#include "core/walk/ignore_stack.h"

namespace vexlin {

IgnoreLevel::~IgnoreLevel() {
  std::shared_ptr<const IgnoreLevel> up = std::move(parent);
  // The loop stops at the first ancestor that is still shared, because that level and everything
  // above it stay alive. The const_cast is needed because parents are held as const.
  while (up && up.use_count() == 1) {
    // Sole owner: detach its parent before it dies, then continue upwards.
    std::shared_ptr<const IgnoreLevel> next = std::move(const_cast<IgnoreLevel&>(*up).parent);
    up.reset();
    up = std::move(next);
  }
}

std::shared_ptr<const IgnoreLevel> make_ignore_level(std::shared_ptr<const IgnoreLevel> parent,
                                                     size_t prefix_len, bool has_git,
                                                     IgnoreRules dot_ignore, IgnoreRules gitignore,
                                                     IgnoreRules git_exclude) {
  auto level = std::make_shared<IgnoreLevel>();
  level->prefix_len = prefix_len;
  level->has_git = has_git;
  // Derived from the parent so decide_ignore can test a single level instead of climbing. A child
  // of "/r/" holding ".git" keeps in_git true and git_top_prefix_len 3.
  level->in_git = has_git || (parent && parent->in_git);
  // Stays 0 outside any work tree.
  level->git_top_prefix_len = has_git ? prefix_len : (parent ? parent->git_top_prefix_len : 0);
  level->any_rules = !dot_ignore.empty() || !gitignore.empty() || !git_exclude.empty() ||
                     (parent && parent->any_rules);
  level->dot_ignore = std::move(dot_ignore);
  level->gitignore = std::move(gitignore);
  level->git_exclude = std::move(git_exclude);
  level->parent = std::move(parent);
  return level;
}

IgnoreMatch decide_ignore(const IgnoreLevel& level, const IgnoreRules& global,
                          const std::string& abs_path, bool is_dir) {
  const char* path = abs_path.c_str();
  const size_t len = abs_path.size();
  // This is the offset of the last component: for "/r/a/b.c" the base is 5.
  const size_t base = abs_path.rfind('/') + 1;
  auto match_at = [&](const IgnoreRules& rules, size_t prefix_len) {
    // The path relative to the level is a suffix of abs_path. With prefix_len 3 ("/r/"),
    // "/r/a/b.c" becomes "a/b.c" with its basename at offset 2.
    return rules.match(path + prefix_len, len - prefix_len, base - prefix_len, is_dir);
  };

  if (level.any_rules) {
    for (const IgnoreLevel* l = &level; l != nullptr; l = l->parent.get()) {
      if (!l->dot_ignore.empty()) {
        if (IgnoreMatch m = match_at(l->dot_ignore, l->prefix_len); m.decided()) return m;
      }
      // No level above this one has rules, so the climb can end.
      if (!l->any_rules) break;
    }
  }
  if (!level.in_git) return {};
  const IgnoreLevel* top = nullptr;
  for (const IgnoreLevel* l = &level; l != nullptr && l->any_rules; l = l->parent.get()) {
    if (!l->gitignore.empty()) {
      if (IgnoreMatch m = match_at(l->gitignore, l->prefix_len); m.decided()) return m;
    }
    // The climb stops at the nearest repository top, so ".gitignore" files above a nested
    // repository are never consulted.
    if (l->has_git) {
      top = l;
      break;
    }
  }
  if (top != nullptr && !top->git_exclude.empty()) {
    if (IgnoreMatch m = match_at(top->git_exclude, top->prefix_len); m.decided()) return m;
  }
  // Global rules are matched relative to the work tree top, not the deciding directory.
  if (!global.empty()) return match_at(global, level.git_top_prefix_len);
  return {};
}

}  // namespace vexlin
