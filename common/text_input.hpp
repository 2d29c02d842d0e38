// Decoding a text input of a call.
#pragma once

#include <cstddef>
#include <string>

#include "common/host_error.hpp"
#include "host/zul.h"

namespace seqseek {

// Copies the text of input into buffer (capacity bytes, the terminating zero included, counted
// in the text's UTF-8 form as kvGetString counts them). Raises invalid when the input is not
// text or needs more room than that.
inline void readText(const kvArray* input, char* buffer, std::size_t capacity,
                     const HostError& invalid) {
  if (kvGetString(input, buffer, static_cast<kvSize>(capacity)) != 0) raise(invalid);
}

// The text of input, kept up to its first zero byte. capacity counts the bytes of the text's
// UTF-8 form and its terminating zero, as kvGetString does. Raises invalid when the input is
// not text or needs more room than that.
inline std::string readText(const kvArray* input, std::size_t capacity, const HostError& invalid) {
  std::string text(capacity, '\0');
  readText(input, text.data(), capacity, invalid);
  text.resize(text.find('\0'));
  return text;
}

}  // namespace seqseek
