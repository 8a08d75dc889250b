/*
 * Builds the text the Python boundary shows for an EngineError: a fixed prefix per kind before the
 * payload, a fixed busy text, or the payload alone; and builds an operating-system error's text
 * with strerror_r.
 */
#include "core/base/engine_error.h"

#include <cstring>

namespace vexlin {

std::string EngineError::os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string EngineError::display() const {
  switch (kind_) {
    case Kind::kIoError:
      return "IO error: " + payload_;
    case Kind::kStoreError:
      return "Store error: " + payload_;
    case Kind::kParseError:
      return "Parse error: " + payload_;
    case Kind::kPipelineBusy:
      return "Pipeline busy \u2014 another index is running";
    case Kind::kMessage:
    case Kind::kInterrupted:
      return payload_;
  }
  // The switch names every Kind, so control reaches here only for a kind_ value outside the enum;
  // it falls back to the bare payload.
  return payload_;
}

}  // namespace vexlin
