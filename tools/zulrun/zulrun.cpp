// zulrun: calls one module's zulFunction from the command line and shows its answer.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/same_file.hpp"
#include "common/version.hpp"
#include "runtime/zulrt.hpp"
#include "tools/zulrun/answer_file.hpp"
#include "tools/zulrun/arg_file.hpp"
#include "tools/zulrun/arg_json.hpp"
#include "tools/zulrun/module_help.hpp"
#include "tools/zulrun/output_json.hpp"
#include "tools/zulrun/output_text.hpp"

namespace {

using seqseek::zulrun::UsageError;
namespace rt = seqseek::rt;

constexpr int kOk = 0;
constexpr int kHostError = 1;
// Also the status when memory runs out or standard output cannot be flushed, so a caller can tell
// these from an error the module raised.
constexpr int kUsage = 2;

// Printed with fputs, not as a format, so a percent sign needs no doubling. The raw literal ends
// at the first closing parenthesis followed by a double quote, so the text must not contain that
// pair. The option names, the limits and the exit statuses described here are set in the code
// below and have to change together with it.
constexpr const char kHelp[] = R"(Usage: zulrun [OPTION ...] MODULE [ARG ...]
       zulrun --help MODULE [SERVICE]    every input of MODULE (of an alignport SERVICE)

Calls MODULE's zulFunction with N outputs asked for (default 0) and one input per ARG, in order,
and shows the outputs. MODULE is a name (entrymap, traitsweep, alignport), looked up beside
zulrun, in its lib folder, in the install folder and then in the folders of ZUL_MODULE_PATH
(colon-separated); a MODULE with a slash is a path to the library.

Options:
  -n, --nargout N   outputs asked for (a module may still answer one when N is 0)
  --json            print one JSON object: {"outputs": [...], "console": "...", "error": ...}
  --format FORM     text (the default, for reading), json (as --json) or tsv (for the next
                    tool: numbers one per line, a matrix as tab-separated rows, text as it is,
                    a cell one element per line; outputs separated by a blank line)
  --out PATH        write the answer to PATH instead of standard output; PATH appears only
                    once the whole answer is written
  -h, --help        print this help; with MODULE, the module's inputs, outputs and examples
                    (also MODULE --help, alignport SERVICE --help)
      --version     print the version

Each ARG is one JSON value; an ARG that is not JSON is text, so reads.fa is the text "reads.fa",
0 is the number 0 and '""' the empty text. @PATH is the JSON value in the file PATH and @- the
one on standard input (one ARG at most), of any size: '@offsets.json'. @@TEXT is the text @TEXT.
Values nest at most 1000 deep.
  JSON                              host value
  "text"                            character row 1xN (1x0 when empty)
  3.5                               double scalar
  true, false                       logical scalar
  [1, 2, 3]                         double row 1xN ([] is a 0x0 double)
  ["a", 2, [1, 2]]                  cell row 1xN, each element mapped by these rules
  {"CLASS": V}                      V a number, an array of numbers or an array of equal-length
                                    rows: that class and shape ({"uint32": [[1, 2], [3, 4]]})
  {"CLASS": V, "dims": [r, c, ...]} the values reshaped, column-major
                                    ({"uint32": [], "dims": [0, 1]} is a 0x1 array)
  {"cell": [...]}, {"char": "text"}, {"logical": [true, false]}
                                    explicit cell, character, logical (null: an empty element)
  {"complex": [re, im]}             complex double scalar
CLASS is one of double, logical, char, uint8, uint16, uint32, uint64, int32, cell.

Output with --json: each output is {"class": C, "dims": [...], "data": D}. D is an array of
numbers in column-major order (uint64 exact; NaN and infinities as "NaN", "Inf", "-Inf"), a
string of the code units for char (a lone surrogate as \uXXXX), an array of such objects for a
cell (null for an empty element); a complex array also has "imag". On a host error "outputs" is
[] and "error" is {"identifier": ..., "message": ...}.

Exit status: 0 success; 1 the module raised a host error (without --json, stderr gets the line
IDENTIFIER: MESSAGE); 2 zulrun was misused (unknown module, bad ARG, bad option) or could not
write its answer.
Ctrl-C asks the module to stop: it closes and removes its files and raises its stop error
(exit 1). A second Ctrl-C before it has stopped changes nothing; Ctrl-\ ends zulrun at once.
ZUL_INTERRUPT_AFTER=N makes the stop pending at the N-th poll of the call.

Examples:
  zulrun -n 2 entrymap fasta reads.fa reads.idx 0 0 1 0 '""' '""' '""' '"\t"' '""'
      index the records of reads.fa with their keys; answers entries and lines read
  zulrun traitsweep sam Position uint32 reads.sam reads.idx 0 '{"uint32": 3}' 0 \
      '{"uint32": [0, 120, 245]}'
      append the positions of the three records at those offsets to reads.idx
  zulrun -n 1 alignport getnumberofreferences reads.bam
      the number of references in the header of reads.bam
  zulrun --json -n 2 build/bin/zulprobe.so echo '{"uint64": 18446744073709551615}' '["a", 2]'
      the test module hands its inputs back
)";

enum class Format { kText, kJson, kTsv };

// What parseOptions found. When version or help is set, main answers without a call, and module
// and args may then be empty.
struct Options {
  bool version = false;
  int outputCount = 0;
  Format format = Format::kText;
  std::string out;  // empty: standard output
  bool help = false;
  std::string helpModule;  // --help MODULE [SERVICE], or MODULE --help
  std::string helpService;
  std::string module;
  std::vector<std::string> args;
};

int parseCount(const std::string& text) {
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so "3x" leaves end on the x and is refused.
  // Empty text needs its own test because end then already points at the terminator. A number too
  // big for long comes back as the largest or smallest long and fails the range test.
  if (text.empty() || *end != '\0' || n < 0 || n > 65535)
    throw UsageError("-n takes a number of outputs from 0 to 65535, not '" + text + "'");
  return static_cast<int>(n);
}

Format parseFormat(const std::string& text) {
  if (text == "text") return Format::kText;
  if (text == "json") return Format::kJson;
  if (text == "tsv") return Format::kTsv;
  throw UsageError("--format takes text, json or tsv, not '" + text + "'");
}

// Options come before MODULE; everything after it is an ARG, so an ARG may start with '-'.
// An option that takes a value has it in the next argument or after '='.
Options parseOptions(int argc, char** argv) {
  Options o;
  int i = 1;
  // Call it only after is() has matched: a longer than name then means the "=" form, so "--out=x"
  // gives "x" and "--out=" gives empty text. In the other form it moves i onto the value, and the
  // loop's own increment then steps past it.
  auto valueOf = [&](const std::string& a, const std::string& name) -> std::string {
    if (a.size() > name.size()) return a.substr(name.size() + 1);
    if (i + 1 >= argc) throw UsageError(name + " needs a value (see zulrun --help)");
    return argv[++i];
  };
  auto is = [](const std::string& a, const std::string& name) {
    return a == name || a.rfind(name + "=", 0) == 0;
  };
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--version") {
      // Returns at once, so later arguments are not checked and no MODULE is needed.
      o.version = true;
      return o;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
      // The next two arguments are taken as they stand, without being checked as options; with
      // neither, main prints the general help.
      if (i + 1 < argc) o.helpModule = argv[i + 1];
      if (i + 2 < argc) o.helpService = argv[i + 2];
      return o;
    } else if (a == "--json") {
      o.format = Format::kJson;
    } else if (a == "-n" || a == "--nargout") {
      if (i + 1 >= argc) throw UsageError(a + " needs a number of outputs");
      o.outputCount = parseCount(argv[++i]);
    } else if (a.rfind("--nargout=", 0) == 0) {
      // 10 is the length of "--nargout=". The short form has no "=" variant: "-n=2" ends as an
      // unknown option.
      o.outputCount = parseCount(a.substr(10));
    } else if (is(a, "--format")) {
      o.format = parseFormat(valueOf(a, "--format"));
    } else if (is(a, "--out")) {
      o.out = valueOf(a, "--out");
      if (o.out.empty()) throw UsageError("--out needs a PATH");
    } else if (a == "--") {
      // Steps past the "--" itself, so that a MODULE starting with '-' can follow it.
      ++i;
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short to match here and is taken as MODULE.
      throw UsageError("unknown option '" + a + "' (see zulrun --help)");
    } else {
      break;
    }
  }
  if (i >= argc) throw UsageError("no MODULE given (see zulrun --help)");
  o.module = argv[i++];
  for (; i < argc; ++i) o.args.emplace_back(argv[i]);
  // MODULE --help, and alignport SERVICE --help.
  const auto& args = o.args;
  // Looks at the first two ARGs only, so a --help further on reaches the module as ordinary text,
  // and so does -h anywhere after MODULE.
  if (!args.empty() && (args[0] == "--help" || (args.size() > 1 && args[1] == "--help"))) {
    o.help = true;
    o.helpModule = o.module;
    if (args[0] != "--help") o.helpService = args[0];
  }
  return o;
}

// Ctrl-C makes a stop pending for the module to see at its next poll. Every Ctrl-C does only
// that, a second one included: a module that has not yet answered the first is still on its way
// out, closing and removing its files, and killing it then would leave them behind. The handler
// stays for the rest of the run, so that a Ctrl-C while the answer is written cannot leave a
// half-written --out file either.
extern "C" void onInterrupt(int) { rt::requestInterrupt(); }

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // Lets system calls that can be restarted resume after a Ctrl-C instead of failing with EINTR.
  // Without SA_RESETHAND the handler also stays in place after the first signal.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

// The file an ARG may name: the PATH of @PATH, or the ARG's own text (unquoted when it is a JSON
// string).
std::string namedFile(const std::string& arg) {
  // @@TEXT is literal text and @- is standard input, so neither names a file; the empty result
  // makes refuseOutputOverInputs pass over them.
  if (arg.rfind("@@", 0) == 0 || arg == "@-") return {};
  if (arg.rfind('@', 0) == 0) return arg.substr(1);
  // The size test keeps out a lone quote, whose front and back are the same character.
  if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"')
    return arg.substr(1, arg.size() - 2);
  return arg;
}

// --out must not name a file the call reads: the answer would replace it.
void refuseOutputOverInputs(const Options& o) {
  // With no --out the answer goes to standard output and there is no file to compare.
  if (o.out.empty()) return;
  for (std::size_t k = 0; k < o.args.size(); ++k) {
    const std::string path = namedFile(o.args[k]);
    if (!path.empty() && seqseek::sameFile(o.out.c_str(), path.c_str()))
      throw UsageError("--out " + o.out + " is ARG " + std::to_string(k + 1) +
                       ", an input of the call: give another PATH");
  }
}

int runCall(const Options& o) {
  // Comes before the inputs are read and the module is loaded, so a refused --out costs no work
  // and leaves the files as they are.
  refuseOutputOverInputs(o);
  std::vector<rt::ArrayPtr> inputs = seqseek::zulrun::argsToArrays(o.args);
  rt::Module module = [&] {
    try {
      return rt::Module::load(o.module);
    } catch (const rt::LoadError& e) {
      // Turned into a UsageError so that main reports it and exits with 2, the status for an
      // unknown module, not 1.
      throw UsageError(e.what());
    }
  }();
  // Installed only now, when the inputs are read and the module is loaded: until then no call
  // could see a pending stop, and Ctrl-C keeps the effect it had, for instance while @- waits for
  // input.
  installInterruptHandler();

  bool json = o.format == Format::kJson;
  std::string console;
  // The sink holds a reference to console, so it has to be taken away before console goes out of
  // scope. In the other formats no sink is set and the text is not collected.
  if (json) rt::setConsoleSink([&console](std::string_view text) { console.append(text); });
  // Plain pointers for the call; inputs still owns the arrays and must outlive it.
  std::vector<const kvArray*> raw;
  for (const auto& a : inputs) raw.push_back(a.get());
  rt::CallResult result = module.call(o.outputCount, raw);
  rt::setConsoleSink({});

  // Points into result, so it is valid only as long as result is.
  const rt::CallError* error = result.error ? &*result.error : nullptr;
  if (error && !json) {
    // Sends out what stdout still buffers before the error line, so the two keep their order on a
    // shared terminal. Returning here, before Answer is made, means a failed call in text or tsv
    // form writes no answer. With JSON the error is part of the answer, so the code goes on and
    // returns kHostError at the end.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", error->identifier.c_str(), error->message.c_str());
    return kHostError;
  }
  seqseek::zulrun::Answer answer(o.out);
  if (json) {
    std::string text = seqseek::zulrun::resultJson(result.outputs, console, error);
    // resultJson ends without a newline and escapes those inside strings, so the whole answer is
    // one line.
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), answer.stream());
  } else if (o.format == Format::kTsv) {
    seqseek::zulrun::printTsv(answer.stream(), result.outputs);
  } else {
    seqseek::zulrun::printReadable(answer.stream(), result.outputs);
  }
  // Has to follow the last write: PATH is to appear only once the answer is complete.
  answer.commit();
  return error ? kHostError : kOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options o = parseOptions(argc, argv);
    if (o.version) {
      std::printf("zulrun %s\n", seqseek::kVersion);
      // The text may sit in the buffer until now, so a full disk or a closed output can first show
      // in this flush; the status then is 2.
      return std::fflush(stdout) == 0 ? kOk : kUsage;
    }
    if (o.help) {
      if (o.helpModule.empty())
        std::fputs(kHelp, stdout);
      else
        seqseek::zulrun::printModuleHelp(stdout, o.helpModule, o.helpService);
      return std::fflush(stdout) == 0 ? kOk : kUsage;
    }
    return runCall(o);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "zulrun: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zulrun: out of memory\n");
  }
  // Reached only from the two handlers above, as each path through the try block returns its own
  // status.
  return kUsage;
}
