// Where git keeps the ignore rules that do not live in the work tree: the
// repository's info/exclude (found through ".git", which may be a directory
// or a "gitdir:" pointer file as in linked work trees and submodules) and the
// user's global excludes file (core.excludesFile from the user's git config,
// else git's default location). git is never run; its config files are
// parsed here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexlin {

// The parts of the environment git consults for the user's files. Empty
// variables count as unset, as git treats XDG_CONFIG_HOME.
struct UserGitEnvironment {
  std::optional<std::string> home;
  std::optional<std::string> xdg_config_home;

  static UserGitEnvironment from_process();
};

// The last core.excludesFile value in one config file's text, unquoted and
// unescaped but not yet path-expanded; nullopt when the text does not set
// it, or when the text is malformed (git refuses such a file as a whole).
std::optional<std::string> excludes_file_setting(std::string_view config_text);

// The user's global excludes file: core.excludesFile from
// $XDG_CONFIG_HOME/git/config (or ~/.config/git/config) and then ~/.gitconfig
// (the later wins), with "~" and "~user" expanded; otherwise
// $XDG_CONFIG_HOME/git/ignore, otherwise ~/.config/git/ignore. A relative
// result is returned as written (git reads it from the work tree top).
// nullopt when there is no candidate at all.
std::optional<std::string> global_excludes_file(const UserGitEnvironment& env);

// The info/exclude path of the repository whose work tree top is
// `work_tree_dir` (a path ending in '/'), or nullopt when its ".git" is
// neither a directory nor a readable "gitdir:" file.
std::optional<std::string> repository_exclude_file(const std::string& work_tree_dir);

}  // namespace vexlin
