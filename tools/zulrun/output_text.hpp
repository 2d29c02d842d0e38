// zulrun's answer for a reader (the default) and for the next tool in a pipe (--format tsv).
#pragma once

#include <cstdio>
#include <vector>

#include "runtime/zulrt.hpp"

namespace seqseek::zulrun {

// Each output as "outN = CLASS RxC" followed by its values, indented.
void printReadable(std::FILE* out, const std::vector<rt::ArrayPtr>& outputs);

// Each output on its own, outputs separated by a blank line: numbers one per line (a matrix as
// tab-separated rows), text as it is (a character matrix one row per line; a text that already
// ends in a newline gets no second one), a cell one element per line (text as it is, numbers
// tab-separated in column-major order, a nested cell's elements tab-separated, an empty element
// as an empty line).
void printTsv(std::FILE* out, const std::vector<rt::ArrayPtr>& outputs);

}  // namespace seqseek::zulrun
