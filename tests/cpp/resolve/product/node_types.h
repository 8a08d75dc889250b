// A grammar's node-types.json read as the table tests need it: every named
// node kind, with the names of its fields. A small reader of the JSON that
// tree-sitter writes there (objects, arrays, strings, booleans), enough for
// tests; any other input is an error.
#pragma once

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace vexlin::testing_util {

// kind -> field names; a kind with no fields maps to an empty set.
using NodeTypes = std::map<std::string, std::set<std::string>>;

class NodeTypesReader {
 public:
  explicit NodeTypesReader(std::string_view text) : s_(text) {}

  std::optional<NodeTypes> read() {
    NodeTypes out;
    ws();
    if (!eat('[')) return std::nullopt;
    ws();
    if (eat(']')) return out;
    do {
      ws();
      if (!entry(out)) return std::nullopt;
      ws();
    } while (eat(','));
    if (!eat(']')) return std::nullopt;
    return out;
  }

 private:
  // One node type: {"type": ..., "named": ..., "fields": {...}, ...}.
  bool entry(NodeTypes& out) {
    std::string type;
    bool named = false;
    std::set<std::string> fields;
    if (!eat('{')) return false;
    do {
      ws();
      std::optional<std::string> key = string();
      ws();
      if (!key || !eat(':')) return false;
      ws();
      if (*key == "type") {
        std::optional<std::string> t = string();
        if (!t) return false;
        type = *t;
      } else if (*key == "named") {
        named = s_.substr(i_).starts_with("true");
        if (!skip_value()) return false;
      } else if (*key == "fields") {
        if (!eat('{')) return false;
        ws();
        if (!eat('}')) {
          do {
            ws();
            std::optional<std::string> f = string();
            ws();
            if (!f || !eat(':')) return false;
            ws();
            if (!skip_value()) return false;
            fields.insert(*f);
            ws();
          } while (eat(','));
          if (!eat('}')) return false;
        }
      } else if (!skip_value()) {
        return false;
      }
      ws();
    } while (eat(','));
    if (!eat('}')) return false;
    if (named) out[type].insert(fields.begin(), fields.end());
    return true;
  }

  bool skip_value() {
    ws();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') return string().has_value();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i_;
      ws();
      if (eat(close)) return true;
      do {
        ws();
        if (c == '{') {
          if (!string()) return false;
          ws();
          if (!eat(':')) return false;
        }
        if (!skip_value()) return false;
        ws();
      } while (eat(','));
      return eat(close);
    }
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_).starts_with(word)) {
        i_ += word.size();
        return true;
      }
    }
    return false;
  }

  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
      out.push_back(s_[i_++]);
    }
    if (!eat('"')) return std::nullopt;
    return out;
  }

  void ws() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// The node types of a node-types.json file; none when unreadable.
inline std::optional<NodeTypes> read_node_types(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  return NodeTypesReader(s).read();
}

}  // namespace vexlin::testing_util
