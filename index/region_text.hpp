// Region texts as samtools reads them: NAME, NAME:BEGIN, NAME:BEGIN-END, NAME:-END and NAME:
// (1-based, inclusive; commas and k/M/G allowed in numbers), {NAME} and {NAME}:BEGIN-END for
// names that hold a colon, tried against the names of a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace seqseek::index {

// The number of the entry or reference called `name`, or -1 when there is none. May raise;
// the parse then raises the same.
using NameLookup = std::function<std::int64_t(std::string_view name)>;

struct RegionText {
  enum class Outcome {
    kFound,      // `id` and [begin, end)
    kNotFound,   // neither the whole text nor the part before its last colon is a name
    kMalformed,  // the name is known but what follows its colon is no range; `problem` says why
    kAmbiguous,  // the whole text is a name, and so is the part before its last colon: `id`
                 // is the whole text's, the whole entry; `problem` says how to choose
  };
  Outcome outcome = Outcome::kNotFound;
  std::int64_t id = -1;
  std::string name;  // the name `id` was found for (without braces)
  std::uint64_t begin = 0;
  std::uint64_t end = UINT64_MAX;  // UINT64_MAX: to the end
  std::string problem;
};

// Parses `text` with htslib's region parser and samtools' conventions. A BEGIN of 0 before an
// END gives an empty range, as samtools gives it.
RegionText parseRegionText(const std::string& text, const NameLookup& lookup);

}  // namespace seqseek::index
