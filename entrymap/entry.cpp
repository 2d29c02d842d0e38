// The indexer's module entry: the twelve inputs decoded and checked in order, between the
// steps of the core that open the two files and scan. The only file that reads host arrays.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "common/text_input.hpp"
#include "entrymap/entrymap.hpp"
#include "entrymap/errors.hpp"
#include "entrymap/inputs_table.hpp"
#include "host/zul.h"

namespace seqseek::entrymap {
namespace {

// The position of an input, from the table that `zulrun --help entrymap` prints.
consteval std::size_t at(std::string_view name) {
  return seqseek::help::inputAt(help::kInputs, name);
}

// Capacities of the text inputs, their terminating zero included.
constexpr std::size_t kKindCapacity = 128;
constexpr std::size_t kPathCapacity = 256;
constexpr std::size_t kTextCapacity = 32768;

// The low 8 bits of the scalar truncated toward zero to a 32-bit integer. Values beyond the
// range of an integer (and NaN) have no truncation; they are reduced modulo 2^32 where they
// fit 64 bits and read as 0 otherwise, so no conversion is ever undefined.
std::uint8_t lowByte(const kvArray* array) {
  double v = kvGetScalar(array);
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}

bool flag(const kvArray* array) { return kvGetScalar(array) != 0.0; }

// The low 8 bits of the first character; a zero character when the input has none.
char firstChar(const kvArray* array) {
  const std::uint16_t* chars = kvGetChars(array);
  if (!chars || kvGetNumberOfElements(array) == 0) return 0;
  return static_cast<char>(chars[0] & 0xFF);
}

void run(int outputCount, kvArray* outputs[], const kvArray* inputs[]) {
  IndexerArguments args;
  args.offsetWidth = lowByte(inputs[at("wideOffsets")]);
  const std::optional<Kind> kind =
      kindNamed(readText(inputs[at("kind")], kKindCapacity, kInvalidIndexerType));
  if (!kind) raise(kUnknownIndexerType);
  args.kind = *kind;
  args.inputPath = readText(inputs[at("input")], kPathCapacity, kInvalidInputFileName);
  Indexer indexer(args.inputPath, args.offsetWidth);
  args.indexPath = readText(inputs[at("index")], kPathCapacity, kInvalidIndexFileName);
  indexer.openIndex(args.indexPath);

  args.contiguous = flag(inputs[at("contiguous")]);
  args.writeKeys = flag(inputs[at("writeKeys")]);
  args.keyColumn = lowByte(inputs[at("keyColumn")]);
  args.keyMarker = readText(inputs[at("keyMarker")], kTextCapacity, kInvalidCommentPrefix);
  args.commentPrefix = readText(inputs[at("commentPrefix")], kTextCapacity, kInvalidCommentPrefix);
  args.headerPrefix = readText(inputs[at("headerPrefix")], kTextCapacity, kInvalidHeaderPrefix);
  args.fieldDelimiter = firstChar(inputs[at("fieldDelimiter")]);
  args.entryDelimiter =
      readText(inputs[at("entryDelimiter")], kTextCapacity, kInvalidEntryDelimiter);

  HostStopPoll stop;
  const ScanCounts counts = indexer.run(std::move(args), stop);
  if (outputCount >= 1) outputs[0] = kvCreateDoubleScalar(counts.entryCount);
  if (outputCount >= 2) outputs[1] = kvCreateDoubleScalar(counts.lineCount);
}

}  // namespace
}  // namespace seqseek::entrymap

extern "C" ZUL_EXPORT void zulFunction(int outputCount, kvArray* outputs[], int inputCount,
                                       const kvArray* inputs[]) {
  using namespace seqseek::entrymap;
  seqseek::asHostCall([&] {
    if (inputCount != static_cast<int>(std::size(help::kInputs))) raise(kInvalidNumInputArg);
    if (outputCount > static_cast<int>(std::size(help::kOutputs))) raise(kInvalidNumOutputArg);
    run(outputCount, outputs, inputs);
  });
}
