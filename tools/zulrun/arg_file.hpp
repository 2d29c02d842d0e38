// Where each ARG's value comes from: the argument itself, a file or standard input.
#pragma once

#include <string>
#include <vector>

#include "runtime/zulrt.hpp"

namespace seqseek::zulrun {

// Maps the ARGs in order. "@PATH" is the JSON value in the file PATH, "@-" the one on standard
// input (at most one ARG may read it), "@@TEXT" the text "@TEXT"; any other ARG goes through
// argToArray. Throws UsageError prefixed "ARG k: " (k from 1) when an ARG cannot be read or
// mapped.
std::vector<rt::ArrayPtr> argsToArrays(const std::vector<std::string>& args);

}  // namespace seqseek::zulrun
