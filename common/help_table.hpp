// The shape of the input tables that `zulrun --help MODULE` shows. Each module's folder keeps its
// table (entrymap/inputs_table.hpp, traitsweep/inputs_table.hpp, alignport/services_table.hpp);
// the module's entry takes the position of every input it reads from the same table, so the
// help and the code cannot disagree.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace seqseek::help {

// One input, in the order zulFunction takes it.
struct Input {
  const char* name;
  const char* classes;  // what the input may be, in the words of zulrun's ARG mapping
  const char* meaning;
  const char* example;  // one zulrun ARG, exactly as typed after shell quoting is removed
};

// The position of the input called `name` in a table; a name the table lacks does not compile
// where a constant is asked for.
consteval std::size_t inputAt(std::span<const Input> inputs, std::string_view name) {
  for (std::size_t k = 0; k < inputs.size(); ++k)
    if (name == inputs[k].name) return k;
  throw "no input of that name";
}

struct Output {
  const char* name;
  const char* classes;
  const char* meaning;
};

// An alignport service: its inputs follow the service name.
struct Service {
  const char* name;
  const char* summary;
  std::span<const Input> inputs;
  std::span<const Output> outputs;
  const char* notes;  // coordinates, and which service's output feeds which input; may be ""
};

struct Module {
  const char* name;
  const char* summary;
  std::span<const Input> inputs;  // empty for alignport, whose inputs are per service
  std::span<const Output> outputs;
  std::span<const Service> services;
  const char* notes;
};

}  // namespace seqseek::help
