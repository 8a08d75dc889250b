// The one error type of the engine. Every operation returns its result or an
// EngineError; the Python boundary turns the error into a RuntimeError whose
// text is display(). Nothing throws across a module boundary.
#pragma once

#include <string>
#include <string_view>

namespace vexlin {

class EngineError {
 public:
  enum class Kind {
    kIoError,       // "IO error: {}"
    kStoreError,    // "Store error: {}"
    kParseError,    // "Parse error: {}"
    kPipelineBusy,  // fixed text
    kMessage,       // the payload alone (walker texts, raw OS error texts)
    // The caller asked the call to stop (for example Ctrl-C in the host); the
    // boundary raises whatever the host's own poll left pending.
    kInterrupted,
  };

  EngineError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  static EngineError io(std::string payload) { return {Kind::kIoError, std::move(payload)}; }
  // An IoError carrying an operating-system error number.
  static EngineError io_errno(int errnum) { return io(os_error_text(errnum)); }
  static EngineError store(std::string payload) { return {Kind::kStoreError, std::move(payload)}; }
  static EngineError parse(std::string payload) { return {Kind::kParseError, std::move(payload)}; }
  static EngineError busy() { return {Kind::kPipelineBusy, {}}; }
  static EngineError message(std::string payload) { return {Kind::kMessage, std::move(payload)}; }
  static EngineError interrupted() { return {Kind::kInterrupted, "interrupted"}; }

  // "{description} (os error {n})", the operating system's description of an
  // error number followed by the number, e.g. "Permission denied (os error 13)".
  static std::string os_error_text(int errnum);

  Kind kind() const { return kind_; }
  const std::string& payload() const { return payload_; }
  std::string display() const;

 private:
  Kind kind_;
  std::string payload_;
};

}  // namespace vexlin
