/*
 * Prints usage help for the modules from constant tables, wrapping long texts and building a
 * sample command line that can be pasted into a shell. The module is looked up by name or path;
 * one with services is shown service by service, any other as a single list of inputs and outputs.
 * Printing goes straight to the given stream, and an unknown module or service throws before
 * anything is written.
 */
#include "tools/zulrun/module_help.hpp"

#include <cctype>
#include <string_view>

#include "alignport/services_table.hpp"
#include "entrymap/inputs_table.hpp"
#include "tools/zulrun/arg_json.hpp"
#include "traitsweep/inputs_table.hpp"

namespace seqseek::zulrun {
namespace {

// find returns pointers into this array and moduleTables a span over it; both stay valid because
// it has static storage.
constexpr help::Module kModules[] = {entrymap::help::kModule, traitsweep::help::kModule,
                                     alignport::help::kModule};
constexpr int kWidth = 100;

// Prints text wrapped at kWidth, every line after the first indented by `indent`.
void wrapped(std::FILE* out, std::string_view text, std::size_t indent, std::size_t used) {
  // used is the number of columns the caller has already written on the current line, so that the
  // first line breaks at the right place too.
  std::string pad(indent, ' ');
  std::size_t column = used;
  bool first = true;
  while (!text.empty()) {
    std::size_t space = text.find(' ');
    std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // The 1 is the joining space: at column 95 a four-letter word ends at exactly 100 and stays, a
    // five-letter one moves down. The first word never moves, and a word wider than the line is
    // printed whole.
    if (!first && column + 1 + word.size() > kWidth) {
      std::fprintf(out, "\n%s", pad.c_str());
      column = indent;
    } else if (!first) {
      std::fputc(' ', out);
      ++column;
    }
    std::fwrite(word.data(), 1, word.size(), out);
    column += word.size();
    first = false;
  }
  std::fputc('\n', out);
}

// One line per input: ARG number, name and classes, then the meaning and the example below.
void printInputs(std::FILE* out, std::span<const help::Input> inputs, int firstArg) {
  // firstArg is 1 for a plain module and 2 for a service, whose name takes ARG 1.
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const help::Input& in = inputs[k];
    std::fprintf(out, "  ARG %-2d %-16s %s\n", firstArg + static_cast<int>(k), in.name, in.classes);
    std::fputs("         ", out);
    wrapped(out, in.meaning, 9, 9);
    std::fprintf(out, "         example: %s\n", shellWord(in.example).c_str());
  }
}

void printOutputs(std::FILE* out, std::span<const help::Output> outputs) {
  if (outputs.empty()) {
    std::fputs("Outputs: none\n", out);
    return;
  }
  std::fputs("Outputs:\n", out);
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    // fprintf returns the characters written, which gives the true starting column even when a
    // name is longer than its 11-column field.
    int used =
        std::fprintf(out, "  out%-2zu %-11s %s: ", k + 1, outputs[k].name, outputs[k].classes);
    wrapped(out, outputs[k].meaning, 9, static_cast<std::size_t>(used));
  }
}

// A null service leaves that word out, and zero outputs leave out -n. With two outputs the line
// starts "zulrun -n 2".
std::string exampleCall(const std::string& module, const char* service,
                        std::span<const help::Input> inputs, std::size_t outputs) {
  std::string call = "zulrun";
  if (outputs) call += " -n " + std::to_string(outputs);
  call += " " + module;
  if (service) call += std::string(" ") + service;
  for (const help::Input& in : inputs) call += " " + shellWord(in.example);
  return call;
}

// The example names alignport outright, so this fits only services of that module.
void printService(std::FILE* out, const help::Service& s) {
  std::fprintf(out, "%s: %s\n", s.name, s.summary);
  std::fputs("  ARG 1  service          text\n         the service name\n", out);
  printInputs(out, s.inputs, 2);
  printOutputs(out, s.outputs);
  if (*s.notes) {
    std::fputs("Notes: ", out);
    // 7 is the width of "Notes: ", already on the line; later lines are indented by 2.
    wrapped(out, s.notes, 2, 7);
  }
  std::fprintf(out, "Example:\n  %s\n",
               exampleCall("alignport", s.name, s.inputs, s.outputs.size()).c_str());
}

// Drops any directory and a trailing .so, so lib/entrymap.so finds entrymap. The size test keeps a
// bare ".so" from shrinking to an empty name. Null when no table matches.
const help::Module* find(const std::string& name) {
  std::string_view base = name;
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  if (base.size() > 3 && base.substr(base.size() - 3) == ".so") base.remove_suffix(3);
  for (const help::Module& m : kModules)
    if (base == m.name) return &m;
  return nullptr;
}

}  // namespace

std::span<const help::Module> moduleTables() { return kModules; }

std::string shellWord(const std::string& arg) {
  constexpr std::string_view kPlain = "._/-:,+=@";
  // An empty argument must be quoted, or the shell would drop it and shift the ARGs after it.
  bool safe = !arg.empty();
  for (char c : arg)
    safe = safe && (std::isalnum(static_cast<unsigned char>(c)) ||
                    kPlain.find(c) != std::string_view::npos);
  if (safe) return arg;
  std::string quoted = "'";
  // A single quote cannot appear inside single quotes, so each one closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void printModuleHelp(std::FILE* out, const std::string& module, const std::string& service) {
  const help::Module* m = find(module);
  if (!m)
    throw UsageError("no help for '" + module +
                     "': zulrun --help entrymap, traitsweep or alignport");
  if (!service.empty()) {
    for (const help::Service& s : m->services)
      if (service == s.name) return printService(out, s);
    // A module without services also ends here when a service is named, since its loop finds
    // nothing.
    throw UsageError("'" + service + "' is not a service of " + m->name + " (zulrun --help " +
                     m->name + " lists them)");
  }
  std::fprintf(out, "%s: ", m->name);
  wrapped(out, m->summary, 0, std::string_view(m->name).size() + 2);
  // For a module with services the inputs and outputs come from each service's table; those of the
  // module itself are not printed.
  if (!m->services.empty()) {
    std::fprintf(out, "\nUsage: zulrun [-n N] %s SERVICE [ARG ...]\n", m->name);
    std::fputs("Notes: ", out);
    wrapped(out, m->notes, 2, 7);
    for (const help::Service& s : m->services) {
      std::fputc('\n', out);
      printService(out, s);
    }
    return;
  }
  std::fprintf(out, "\nUsage: zulrun [-n N] %s ARG ... (%zu inputs, in this order)\n", m->name,
               m->inputs.size());
  printInputs(out, m->inputs, 1);
  printOutputs(out, m->outputs);
  std::fputs("Notes: ", out);
  wrapped(out, m->notes, 2, 7);
  std::fprintf(out, "Example:\n  %s\n",
               exampleCall(m->name, nullptr, m->inputs, m->outputs.size()).c_str());
}

}  // namespace seqseek::zulrun
