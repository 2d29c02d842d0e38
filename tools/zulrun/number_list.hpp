// The big values users pass through @PATH, read without a document tree.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/zulrt.hpp"

namespace seqseek::zulrun {

// A flat JSON array of numbers, bare ([1, 2.5]: a double row) or in a numeric class form
// ({"uint64": [0, 7]}: a row of that class), or in a class form an array of equal-length arrays
// of numbers (a matrix, one row per inner array), read straight into its host array: one pass
// counts, one fills, and no number takes more than its element's bytes (a matrix adds 16 bytes a
// row). Gives nothing for any other value, and for any number the general mapping would refuse or
// reword (out of range, not JSON), so that the result is always the one argToArray's mapping gives.
std::optional<rt::ArrayPtr> numberListToArray(std::string_view text);

}  // namespace seqseek::zulrun
