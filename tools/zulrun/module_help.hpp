// `zulrun --help MODULE [SERVICE]`: every input of a module (of each alignport service) in order.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "common/help_table.hpp"

namespace seqseek::zulrun {

// The tables of the three modules.
std::span<const help::Module> moduleTables();

// Prints the help of MODULE (a name, or a path whose file name is MODULE.so), or of one
// alignport service. Throws UsageError when there is no table for it.
void printModuleHelp(std::FILE* out, const std::string& module, const std::string& service);

// One ARG as the shell needs it typed: bare when it holds only safe characters, otherwise in
// single quotes.
std::string shellWord(const std::string& arg);

}  // namespace seqseek::zulrun
