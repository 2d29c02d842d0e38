// Turning zulrun's command-line arguments into host arrays.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "runtime/zulrt.hpp"

namespace seqseek::zulrun {

// A misuse of zulrun (exit status 2); what() is the one-line reason.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The deepest nesting of arrays and objects a value may have.
inline constexpr int kMaxDepth = 1000;

// Maps one ARG to a new array. The ARG is read as one JSON value: a string is a character row, a
// number a double scalar, true/false a logical scalar, an array of numbers a double row, any other
// array a cell row, and an object one of the explicit class forms ({"uint32": [[1, 2], [3, 4]]},
// {"cell": [...], "dims": [r, c]}, {"complex": [re, im]}, ...). An ARG that is not JSON is taken as
// text, except one that starts with '{', which was meant as an object form. Throws UsageError
// when an object form is malformed, a value does not fit its class or the value is nested deeper
// than kMaxDepth; std::bad_alloc when the array does not fit in memory.
rt::ArrayPtr argToArray(std::string_view arg);

// The same mapping for a text that must be JSON, such as a file's. Throws UsageError naming
// `name` when it is not one JSON value, as argToArray otherwise.
rt::ArrayPtr jsonToArray(std::string_view text, const std::string& name);

}  // namespace seqseek::zulrun
