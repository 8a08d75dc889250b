/*
 * Finds the two ignore files git keeps outside the work tree, parsing git's config text itself
 * instead of running git. global_excludes_file picks the user's config files from the environment,
 * reads each through read_config_setting, excludes_file_setting and ConfigParser, lets the later
 * file's value win, and then expands "~" paths. repository_exclude_file resolves ".git" as a
 * directory or a "gitdir:" pointer, then follows "commondir" to the shared git directory. All
 * reads go through read_small_file_at with links followed, and no state is shared between calls.
 */
#include "core/walk/git_config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "core/walk/small_file.h"

namespace vexlin {
namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// ASCII case-insensitive equality, so a key written "ExcludesFile" matches "excludesfile"; strings
// of different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// A cursor over config text with git's line grammar.
class ConfigParser {
 public:
  explicit ConfigParser(std::string_view text) : s_(text) {}

  // Keeps the last value seen, so "[core]\nexcludesfile = a\nexcludesfile = b" gives "b". Any
  // malformed construct returns nullopt for the whole text, even after a value was found.
  std::optional<std::string> excludes_file() {
    std::optional<std::string> found;
    bool in_core = false;
    while (pos_ < s_.size()) {
      skip_blanks();
      if (pos_ >= s_.size()) break;
      char c = s_[pos_];
      if (c == '\n') {
        ++pos_;
      } else if (c == '#' || c == ';') {
        skip_line();
      } else if (c == '[') {
        auto section = parse_section_header();
        if (!section) return std::nullopt;
        // Each header resets the flag, so a later "[user]" stops core keys from counting.
        in_core = *section;
      } else if (std::isalpha(static_cast<unsigned char>(c))) {
        // Keys are letters, digits and '-'. A line starting with any other byte falls to the final
        // else and rejects the whole text.
        size_t start = pos_;
        while (pos_ < s_.size() &&
               (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '-'))
          ++pos_;
        std::string_view key = s_.substr(start, pos_ - start);
        skip_blanks();
        std::optional<std::string> value;
        if (pos_ < s_.size() && s_[pos_] == '=') {
          ++pos_;
          value = parse_value();
          if (!value) return std::nullopt;
        } else if (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '#' && s_[pos_] != ';') {
          return std::nullopt;  // junk after a key
        } else {
          skip_line();  // a key without '=' is boolean true: no path
        }
        // Only a key with '=' inside a plain [core] section counts; a bare key leaves value empty
        // and never replaces an earlier find.
        if (in_core && iequals(key, "excludesfile") && value) found = std::move(value);
      } else {
        return std::nullopt;
      }
    }
    return found;
  }

 private:
  void skip_blanks() {
    while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
  }
  void skip_line() {
    while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
  }

  // "[core]" gives true; "[other]", "[core "sub"]" and "[core.sub]" false.
  // nullopt on a malformed header.
  std::optional<bool> parse_section_header() {
    // The name scan accepts '.', so "[core.sub]" yields the name "core.sub", which fails the
    // "core" comparison instead of being rejected.
    ++pos_;  // '['
    size_t start = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) ||
                                s_[pos_] == '-' || s_[pos_] == '.'))
      ++pos_;
    std::string_view name = s_.substr(start, pos_ - start);
    if (pos_ >= s_.size()) return std::nullopt;
    bool has_sub = false;
    // A subsection is blanks followed by a quoted string. A backslash skips the byte after it, so
    // an escaped quote does not end it, and a newline inside it rejects the text.
    if (is_blank(s_[pos_])) {
      skip_blanks();
      if (pos_ >= s_.size() || s_[pos_] != '"') return std::nullopt;
      ++pos_;
      while (pos_ < s_.size() && s_[pos_] != '"') {
        if (s_[pos_] == '\n') return std::nullopt;
        if (s_[pos_] == '\\') ++pos_;
        ++pos_;
      }
      // A backslash as the last byte moves pos_ past the end, and this check also catches that as
      // an unterminated quote.
      if (pos_ >= s_.size()) return std::nullopt;
      ++pos_;  // closing quote
      has_sub = true;
    }
    if (pos_ >= s_.size() || s_[pos_] != ']') return std::nullopt;
    ++pos_;
    // "[]" is rejected even though its brackets are well formed.
    if (name.empty()) return std::nullopt;
    return !has_sub && iequals(name, "core");
  }

  // The value after '=': blanks collapse only between words, trailing blanks
  // go, quotes group, ';' and '#' start a comment outside quotes, and a
  // backslash escapes \\ \" n t b or joins the next line.
  std::optional<std::string> parse_value() {
    std::string out;
    bool quoted = false;
    // Blanks after some output are only counted, and they are written out only when a later byte
    // arrives. So "= a  b  ;c" gives "a  b", leading blanks never count, and trailing ones are
    // dropped.
    size_t pending_space = 0;
    skip_blanks();
    while (true) {
      // A quote still open at the end of the line or text rejects the value. The newline is
      // consumed so the caller resumes on the next line.
      if (pos_ >= s_.size() || s_[pos_] == '\n') {
        if (quoted) return std::nullopt;
        if (pos_ < s_.size()) ++pos_;
        return out;
      }
      char c = s_[pos_++];
      // skip_line stops at the '\n', so the next iteration ends the value there.
      if (!quoted && (c == ';' || c == '#')) {
        skip_line();
        continue;
      }
      if (!quoted && is_blank(c)) {
        if (!out.empty()) ++pending_space;
        continue;
      }
      out.append(pending_space, ' ');
      pending_space = 0;
      // Backslash-newline continues the value on the next line without adding a byte. An unknown
      // escape, or a backslash at the end of the text, rejects the value.
      if (c == '\\') {
        if (pos_ >= s_.size()) return std::nullopt;
        char e = s_[pos_++];
        switch (e) {
          case '\n':
            break;
          case 't':
            out += '\t';
            break;
          case 'b':
            out += '\b';
            break;
          case 'n':
            out += '\n';
            break;
          case '\\':
          case '"':
            out += e;
            break;
          default:
            return std::nullopt;
        }
        continue;
      }
      // The quote bytes are not kept, so "\"a ; b\"" yields "a ; b".
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      out += c;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// A missing, non-regular or unreadable file gives nullopt, the same as a file that does not set
// the key.
std::optional<std::string> read_config_setting(const std::string& path) {
  SmallFile f = read_small_file_at(AT_FDCWD, path.c_str(), /*follow_links=*/true);
  if (f.state != SmallFile::State::kRead) return std::nullopt;
  return excludes_file_setting(f.contents);
}

// Uses a fixed 16384-byte buffer. An unknown user or any lookup error gives nullopt.
std::optional<std::string> user_home(const std::string& user) {
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  if (getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr)
    return std::nullopt;
  return std::string(pw.pw_dir);
}

// "~/x" and "~" use $HOME, "~user/x" that user's home directory.
std::optional<std::string> expand_user_path(const std::string& value,
                                            const UserGitEnvironment& env) {
  // A value not starting with '~' is returned unchanged, relative paths included. "~bob/x" takes
  // user "bob" and yields bob's home plus "/x". "~" and "~/x" use env.home, and without HOME they
  // give nullopt.
  if (value.empty() || value[0] != '~') return value;
  size_t slash = value.find('/');
  std::string user = value.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::optional<std::string> home = user.empty() ? env.home : user_home(user);
  if (!home) return std::nullopt;
  return *home + (slash == std::string::npos ? "" : value.substr(slash));
}

std::string first_line_trimmed(std::string_view s) {
  // Without a newline the whole text is kept. Trailing spaces, tabs and '\r' are removed.
  s = s.substr(0, s.find('\n'));
  while (!s.empty() && (is_blank(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

UserGitEnvironment UserGitEnvironment::from_process() {
  return {non_empty_env("HOME"), non_empty_env("XDG_CONFIG_HOME")};
}

std::optional<std::string> excludes_file_setting(std::string_view config_text) {
  return ConfigParser(config_text).excludes_file();
}

// With neither variable set there is no candidate. A "~" value that cannot be expanded yields
// nullopt rather than the default ignore path.
std::optional<std::string> global_excludes_file(const UserGitEnvironment& env) {
  std::optional<std::string> xdg_git_dir;
  if (env.xdg_config_home) {
    xdg_git_dir = *env.xdg_config_home + "/git/";
  } else if (env.home) {
    xdg_git_dir = *env.home + "/.config/git/";
  }
  std::optional<std::string> setting;
  if (xdg_git_dir) setting = read_config_setting(*xdg_git_dir + "config");
  if (env.home) {
    // ~/.gitconfig replaces the XDG value only when it yields one itself.
    if (auto v = read_config_setting(*env.home + "/.gitconfig")) setting = std::move(v);
  }
  if (setting) return expand_user_path(*setting, env);
  // The default path is returned without checking that it exists.
  if (xdg_git_dir) return *xdg_git_dir + "ignore";
  return std::nullopt;
}

std::optional<std::string> repository_exclude_file(const std::string& work_tree_dir) {
  // work_tree_dir ends in '/', so plain concatenation gives its ".git". stat follows links, and a
  // failed stat gives nullopt.
  std::string dot_git = work_tree_dir + ".git";
  struct stat st;
  if (stat(dot_git.c_str(), &st) != 0) return std::nullopt;
  std::string git_dir;
  if (S_ISDIR(st.st_mode)) {
    git_dir = dot_git;
  } else {
    SmallFile f = read_small_file_at(AT_FDCWD, dot_git.c_str(), /*follow_links=*/true);
    if (f.state != SmallFile::State::kRead) return std::nullopt;
    std::string line = first_line_trimmed(f.contents);
    constexpr std::string_view kPrefix = "gitdir: ";
    if (!line.starts_with(kPrefix)) return std::nullopt;
    git_dir = line.substr(kPrefix.size());
    if (git_dir.empty()) return std::nullopt;
    // A relative gitdir is joined to the work tree directory: "gitdir: ../m/.git/worktrees/w"
    // under "/r/w/" gives "/r/w/../m/.git/worktrees/w".
    if (git_dir[0] != '/') git_dir = work_tree_dir + git_dir;
  }
  // A linked work tree shares info/exclude with the main repository.
  SmallFile common =
      read_small_file_at(AT_FDCWD, (git_dir + "/commondir").c_str(), /*follow_links=*/true);
  if (common.state == SmallFile::State::kRead) {
    std::string dir = first_line_trimmed(common.contents);
    // A relative commondir is resolved against git_dir. When the file is absent or its first line
    // is empty, git_dir stays as it was.
    if (!dir.empty()) git_dir = dir[0] == '/' ? dir : git_dir + "/" + dir;
  }
  // The path is returned whether or not the file exists.
  return git_dir + "/info/exclude";
}

}  // namespace vexlin
