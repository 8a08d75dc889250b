// Small pieces shared by the languages' fact codecs (each language's
// facts.cc writes its own layout): lists of texts, and counts checked
// against the bytes left before anything is reserved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/engine_error.h"
#include "core/base/result.h"
#include "core/store/byte_reader.h"

namespace vexlin::product {

// u32 count, then each text.
inline void write_texts(ByteWriter& w, const std::vector<std::string>& texts) {
  w.u32(static_cast<uint32_t>(texts.size()));
  for (const std::string& t : texts) w.text(t);
}

// A u32 count of elements that each take at least min_size bytes; more than
// the bytes left can hold is damage.
inline Result<uint32_t> read_count(ByteReader& r, size_t min_size, const EngineError& damaged) {
  VEXLIN_ASSIGN_OR_RETURN(uint32_t n, r.u32());
  if (static_cast<uint64_t>(n) * min_size > r.remaining()) return damaged;
  return n;
}

// What write_texts wrote.
inline Status read_texts(ByteReader& r, std::vector<std::string>* texts,
                         const EngineError& damaged) {
  VEXLIN_ASSIGN_OR_RETURN(uint32_t n, read_count(r, 8, damaged));
  texts->resize(n);
  for (std::string& t : *texts) VEXLIN_TRY_STATUS(r.text_into(&t));
  return Status();
}

}  // namespace vexlin::product
