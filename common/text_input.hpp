// Decoding a text input of a call.
#pragma once

#include <cstddef>
#include <string>

#include "common/host_error.hpp"
#include "host/zul.h"

namespace seqseek {

// The text of input, kept up to its first zero byte. capacity counts the bytes of the text's
// UTF-8 form and its terminating zero, as kvGetString does. Raises invalid when the input is
// not text or needs more room than that.
inline std::string readText(const kvArray* input, std::size_t capacity, const HostError& invalid) {
  std::string text(capacity, '\0');
  if (kvGetString(input, text.data(), static_cast<kvSize>(capacity)) != 0) raise(invalid);
  text.resize(text.find('\0'));
  return text;
}

}  // namespace seqseek
