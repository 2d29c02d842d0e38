// FASTQ records as a reader needs them. The scan finds the faults (it alone knows where a
// record ends); this says them in a user's words.
#include <cstdio>

#include "front/error.hpp"
#include "front/validate.hpp"

namespace seqseek::front {
namespace {

// Bytes that would be invisible or confusing in a message get a name after their hex value: 9
// gives "0x09 (a tab)", 127 just "0x7F".
std::string byteName(int byte) {
  char hex[8];
  // The mask keeps the output at two digits even for a negative int: -1 prints as 0xFF, not
  // 0xFFFFFFFF.
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(byte) & 0xFF);
  if (byte == '\t') return std::string(hex) + " (a tab)";
  if (byte == ' ') return std::string(hex) + " (a blank)";
  if (byte == 0) return std::string(hex) + " (a NUL byte)";
  if (byte == '\r') return std::string(hex) + " (a carriage return)";
  return hex;
}

}  // namespace

void RecordChecks::refuse(std::uint64_t entry, std::string_view key, std::uint64_t line,
                          const std::string& what) const {
  // Entries are numbered from 0 in the scan but from 1 for the user, so entry 0 reads "#1"; the
  // line number is printed as given.
  throw Error(path_ + ": entry #" + std::to_string(entry + 1) + " (" + std::string(key) +
              "), line " + std::to_string(line) + ": " + what);
}

void RecordChecks::fastqProblem(const entrymap::FastqProblem& p) {
  using entrymap::FastqFault;
  // No case needs a break: refuse is [[noreturn]] and the stray-line case throws on both paths, so
  // none falls into the next one's message.
  switch (p.fault) {
    case FastqFault::kNoSeparator:
      refuse(p.entry, p.key, p.line, "a record's header comes before this record's '+' line");
    case FastqFault::kCutShort:
      refuse(p.entry, p.key, p.line, "the file ends inside the record (it was cut short)");
    case FastqFault::kQualityLength:
      refuse(p.entry, p.key, p.line,
             std::to_string(p.quality) + " quality characters for " + std::to_string(p.bases) +
                 " bases");
    case FastqFault::kQualityByte:
      refuse(p.entry, p.key, p.line,
             "quality character " + byteName(p.byte) + " is outside '!' to '~'");
    case FastqFault::kStrayLine:
      if (p.entry == 0)
        throw Error(path_ + ": line " + std::to_string(p.line) +
                    ": text before the first record (FASTQ records begin with '@')");
      // Here p.entry is printed without adding 1, unlike in refuse: it serves as the count of
      // records before the stray line, so 3 reads "after entry #3".
      throw Error(path_ + ": line " + std::to_string(p.line) + ": after entry #" +
                  std::to_string(p.entry) + " (" + std::string(p.key) +
                  "), a line that starts no record (FASTQ records begin with '@')");
  }
  // Reached only by a fault value that no case above lists.
  throw Error(path_ + ": line " + std::to_string(p.line) + ": malformed record");
}

}  // namespace seqseek::front
