// The patterns use \s and \w in the sense of Unicode-aware engines. RE2's own
// \s and \w are ASCII-only, so the patterns are spelled with explicit Unicode
// classes instead:
//   \s -> [\t-\r\x{85}\p{Z}]   (the White_Space property)
//   \w -> [\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}]
// Everything else is the pattern text as written; RE2 applies an inline (?i)
// from its position to the end of the pattern, with leftmost-first choice.
#include "core/extract/route_patterns.h"

#include <re2/re2.h>

#include <array>
#include <cstring>

#include "core/base/text.h"
#include "core/extract/ts_handles.h"

namespace vexlin {
namespace {

#define VEXLIN_SPACE R"re([\t-\r\x{85}\p{Z}])re"
#define VEXLIN_WORD R"re([\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])re"

constexpr const char* kMethodDecorator =
    R"re(\.(?i)(get|post|put|delete|patch|head|options|all))re" VEXLIN_SPACE
    R"re(*\()re" VEXLIN_SPACE R"re(*["']([^"']+)["'])re";
constexpr const char* kRouteDecorator =
    R"re(\.route)re" VEXLIN_SPACE R"re(*\()re" VEXLIN_SPACE R"re(*["']([^"']+)["'])re";
constexpr const char* kMethodsList =
    R"re(methods)re" VEXLIN_SPACE R"re(*=)re" VEXLIN_SPACE R"re(*\[([^\]]+)\])re";
constexpr const char* kQuotedWord = R"re(["']()re" VEXLIN_WORD R"re(+)["'])re";
constexpr const char* kControllerDecorator =
    R"re(@(?i)(Get|Post|Put|Delete|Patch|Head|Options|All))re" VEXLIN_SPACE
    R"re(*\()re" VEXLIN_SPACE R"re(*(?:["']([^"']*?)["'])?)re" VEXLIN_SPACE R"re(*\))re";

#undef VEXLIN_SPACE
#undef VEXLIN_WORD

struct RoutePatterns {
  RE2 method_decorator{kMethodDecorator, RE2::Quiet};
  RE2 route_decorator{kRouteDecorator, RE2::Quiet};
  RE2 methods_list{kMethodsList, RE2::Quiet};
  RE2 quoted_word{kQuotedWord, RE2::Quiet};
  RE2 controller_decorator{kControllerDecorator, RE2::Quiet};
};

// Process-wide: the first caller compiles, concurrent first callers wait for
// it (static initialisation is thread-safe), and RE2 objects are safe to share
// for matching. Never destroyed, so no thread can outlive them.
const RoutePatterns& patterns() {
  static const RoutePatterns* compiled = new RoutePatterns();
  return *compiled;
}

std::string_view as_view(re2::StringPiece piece) { return {piece.data(), piece.size()}; }

constexpr std::array<std::string_view, 8> kRouteMethods = {"get",   "post", "put",     "delete",
                                                           "patch", "head", "options", "all"};

bool kind_is(TSNode node, const char* kind) { return std::strcmp(ts_node_type(node), kind) == 0; }

}  // namespace

std::vector<RouteMatch> match_decorator_routes(std::string_view text) {
  const RoutePatterns& p = patterns();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece method, path;
  if (RE2::PartialMatch(input, p.method_decorator, &method, &path)) {
    return {RouteMatch{to_upper_unicode(as_view(method)), std::string(as_view(path))}};
  }
  if (!RE2::PartialMatch(input, p.route_decorator, &path)) return {};
  re2::StringPiece list;
  if (!RE2::PartialMatch(input, p.methods_list, &list)) {
    return {RouteMatch{"GET", std::string(as_view(path))}};
  }
  std::vector<RouteMatch> out;
  re2::StringPiece word;
  while (RE2::FindAndConsume(&list, p.quoted_word, &word)) {
    out.push_back(RouteMatch{to_upper_unicode(as_view(word)), std::string(as_view(path))});
  }
  return out;
}

std::optional<RouteMatch> match_controller_decorator(std::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece method, path;
  if (!RE2::PartialMatch(input, patterns().controller_decorator, &method, &path)) {
    return std::nullopt;
  }
  // An absent group and an empty one both mean the controller's root.
  std::string route_path = path.empty() ? std::string("/") : std::string(as_view(path));
  return RouteMatch{to_upper_unicode(as_view(method)), std::move(route_path)};
}

bool is_route_method(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;  // longer than any lower-cased method
  std::string lower = to_lower_unicode(name);
  for (std::string_view m : kRouteMethods) {
    if (lower == m) return true;
  }
  return false;
}

std::optional<CallRoute> match_call_route(TSNode call, std::string_view source) {
  TSNode arguments = ts_node_child_by_field_name(call, "arguments", 9);
  if (ts_node_is_null(arguments)) return std::nullopt;

  std::optional<std::string> path;
  std::string handler;
  TreeCursor cursor(arguments);
  int index = 0;
  if (cursor.first_child()) {
    do {
      TSNode child = cursor.node();
      if (kind_is(child, "(") || kind_is(child, ")") || kind_is(child, ",")) continue;
      if (index == 0) {
        if (kind_is(child, "string") || kind_is(child, "string_fragment") ||
            kind_is(child, "template_string")) {
          std::string_view text = node_text(child, source);
          if (is_valid_utf8(text)) {
            constexpr std::string_view kQuotes = "\"'`";
            size_t first = text.find_first_not_of(kQuotes);
            if (first != std::string_view::npos) {
              size_t last = text.find_last_not_of(kQuotes);
              std::string_view stripped = text.substr(first, last - first + 1);
              if (stripped.front() == '/') path = std::string(stripped);
            }
          }
        }
      } else {
        TSNode name_node = {};
        bool has_name = false;
        if (kind_is(child, "identifier")) {
          name_node = child;
          has_name = true;
        } else if (kind_is(child, "member_expression")) {
          name_node = ts_node_child_by_field_name(child, "property", 8);
          has_name = !ts_node_is_null(name_node);
        }
        if (has_name) {
          std::string_view text = node_text(name_node, source);
          if (is_valid_utf8(text)) handler = std::string(text);
        }
        break;  // arguments after the second are never read
      }
      ++index;
    } while (cursor.next_sibling());
  }
  if (!path) return std::nullopt;
  return CallRoute{std::move(*path), std::move(handler)};
}

}  // namespace vexlin
