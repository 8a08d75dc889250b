// Result<T>: a value or an EngineError. Status: success or an EngineError.
// Both are [[nodiscard]] so that a failure cannot be dropped silently.
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "core/base/engine_error.h"

namespace vexlin {

template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit, so a function returning Result<T> can return a plain T; in_place_index picks the
  // alternative by position, so a T that converts to or from EngineError cannot make the variant
  // choose the wrong one.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  // Implicit, so a failing path can return an EngineError, or the result of take_error(),
  // directly.
  Result(EngineError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // std::get throws std::bad_variant_access when this holds an error, so check ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // On an rvalue Result this moves the value out, which is how VEXLIN_ASSIGN_OR_RETURN takes it.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Requires !ok(); on success std::get throws std::bad_variant_access.
  const EngineError& error() const { return std::get<1>(v_); }
  EngineError take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, EngineError> v_;
};

class [[nodiscard]] Status {
 public:
  // A default Status is success, because error_ starts empty.
  Status() = default;
  Status(EngineError error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose
  static Status ok_status() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Requires !ok(): the optional is dereferenced without a check.
  const EngineError& error() const { return *error_; }
  EngineError take_error() && { return std::move(*error_); }

 private:
  std::optional<EngineError> error_;
};

}  // namespace vexlin

// Propagates a failed Result/Status out of the enclosing function.
#define VEXLIN_TRY_STATUS(expr)                                                      \
  do {                                                                               \
    auto vexlin_try_status_ = (expr);                                                \
    if (!vexlin_try_status_.ok()) return std::move(vexlin_try_status_).take_error(); \
  } while (0)

// The two levels make __LINE__ expand to its number before pasting, so each use on a different
// line gets its own temporary name.
#define VEXLIN_CONCAT_INNER_(a, b) a##b
#define VEXLIN_CONCAT_(a, b) VEXLIN_CONCAT_INNER_(a, b)
// Expands to several statements, not one, so it needs braces around it as the body of an if; on
// failure it returns the error, which converts to the enclosing function's Result or Status.
#define VEXLIN_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                  \
  if (!tmp.ok()) return std::move(tmp).take_error();  \
  lhs = std::move(tmp).value()
// VEXLIN_ASSIGN_OR_RETURN(auto x, compute());
#define VEXLIN_ASSIGN_OR_RETURN(lhs, expr) \
  VEXLIN_ASSIGN_OR_RETURN_IMPL_(VEXLIN_CONCAT_(vexlin_result_, __LINE__), lhs, expr)
