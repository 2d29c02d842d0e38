// entrymap on arbitrary files, one target per indexer kind (ENTRYMAP_KIND). The input is
//   byte 0: bit 0 keys, bit 1 contiguous, bits 2-3 offset width input (0, 1, 256, 255),
//           bits 4-5 outputs asked for (0, 1, 2, 2), bits 6-7 the file as given (0) or as BGZF
//           in blocks of 5 bytes (1), 64 bytes (2) or full blocks (3)
//   byte 1: key column
//   byte 2: field delimiter (one of tab, blank, comma, semicolon, bar, colon, newline; or the
//           byte itself from 0xE0 on)
//   byte 3: text lengths: bits 0-1 key marker, 2-3 comment prefix, 4-5 header prefix, 6-7
//           entry delimiter less 1
//   then those four texts, then the file itself.
// Checks the index against its format (header fields, key lines, table size), the offsets
// (nondecreasing, within the file, each entry on line bounds), and every offset, key and count
// against a plain model of the scan (entrymap_model.hpp). For BGZF the offsets are virtual ones:
// each must name a byte of the blocks written, and is checked as the text position it names.
#include <htslib/bgzf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/entrymap_model.hpp"
#include "tests/fuzz/fuzz_support.hpp"

#ifndef ENTRYMAP_KIND
#error "ENTRYMAP_KIND names the indexer kind"
#endif

namespace seqseek::fuzz {
namespace {

constexpr std::string_view kKind = ENTRYMAP_KIND;
constexpr bool kFasta = kKind == "fasta";
constexpr bool kFastq = kKind == "fastq";

template <class T>
T littleEndian(std::string_view bytes, std::size_t at) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<T>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

Settings readSettings(Bytes& in) {
  Settings s;
  const std::uint8_t flags = in.byte();
  s.keys = flags & 1;
  s.contiguous = flags & 2;
  static constexpr double kWidths[] = {0, 1, 256, 255};
  s.width = kWidths[(flags >> 2) & 3];
  static constexpr int kOutputs[] = {0, 1, 2, 2};
  s.outputs = kOutputs[(flags >> 4) & 3];
  s.keyColumn = in.byte();
  const std::uint8_t d = in.byte();
  static constexpr char kDelimiters[] = "\t ,;|:\n";
  s.fieldDelimiter = d >= 0xE0 ? static_cast<char>(d) : kDelimiters[d % 7];
  const std::uint8_t lengths = in.byte();
  s.keyMarker = in.take(lengths & 3);
  s.commentPrefix = in.take((lengths >> 2) & 3);
  s.headerPrefix = in.take((lengths >> 4) & 3);
  s.entryDelimiter = in.take(((lengths >> 6) & 3) + 1);
  return s;
}

bool atLineStart(std::string_view file, std::uint64_t pos) {
  return pos == 0 || (pos <= file.size() && file[pos - 1] == '\n');
}

// The end of a line: just past a newline, or the end of the file.
bool atLineEnd(std::string_view file, std::uint64_t pos) {
  return pos == file.size() || atLineStart(file, pos);
}

// An index left by a failed call: nothing, or the zero header area and the key lines so far.
void checkUnfinished(std::string_view index, bool keys) {
  if (index.empty()) return;
  FUZZ_CHECK(index.size() >= 512, "unfinished index of %zu bytes", index.size());
  for (std::size_t i = 0; i < 512; ++i)
    FUZZ_CHECK(index[i] == 0, "unfinished index has header byte %zu set", i);
  if (!keys) {
    FUZZ_CHECK(index.size() == 512, "unfinished index without keys holds %zu bytes", index.size());
  } else {
    FUZZ_CHECK(index.size() == 512 || index.back() == '\n', "unfinished key list cut short");
  }
}

void checkIndex(std::string_view file, std::string_view index, const Settings& s,
                const std::string& delimiterSeen, const rt::CallResult& r) {
  FUZZ_CHECK(index.size() >= 512, "index of %zu bytes", index.size());
  FUZZ_CHECK(std::memcmp(index.data(), "ZQRidx\x01 2.0\0", 12) == 0, "bad magic or version");
  const std::uint32_t count = littleEndian<std::uint32_t>(index, 12);
  const std::uint64_t keyList = littleEndian<std::uint64_t>(index, 16);
  const std::uint64_t table = littleEndian<std::uint64_t>(index, 24);
  const bool contiguous = s.contiguous || kFasta || kFastq;
  FUZZ_CHECK(index[32] == (contiguous ? 1 : 0), "contiguity byte %d", index[32]);
  const auto widthByte = static_cast<std::uint8_t>(static_cast<int>(s.width) & 0xFF);
  FUZZ_CHECK(static_cast<std::uint8_t>(index[33]) == widthByte, "width byte %d", index[33]);
  const std::size_t n = delimiterSeen.size();
  FUZZ_CHECK(index.substr(34, n) == delimiterSeen && index[34 + n] == '\t',
             "entry delimiter not stored");
  for (std::size_t i = 35 + n; i < 512; ++i) FUZZ_CHECK(index[i] == 0, "header byte %zu set", i);

  if (s.outputs >= 1) {
    FUZZ_CHECK(r.outputs.size() >= 1 && kvGetScalar(r.outputs[0].get()) == count,
               "entry count output differs from the header's %u", count);
  }

  // Key lines.
  std::vector<std::string_view> keys;
  FUZZ_CHECK(keyList == (s.keys ? 512u : 0u), "key list offset %llu",
             static_cast<unsigned long long>(keyList));
  FUZZ_CHECK(table >= 512 && table <= index.size(), "table position %llu",
             static_cast<unsigned long long>(table));
  if (s.keys) {
    std::string_view list = index.substr(512, table - 512);
    FUZZ_CHECK(list.empty() || list.back() == '\n', "key list does not end in a newline");
    for (std::string_view line : linesOf(list)) {
      std::string_view key = line.substr(0, line.size() - 1);
      for (char c : key)
        FUZZ_CHECK(c != 0 && !isSpace(static_cast<unsigned char>(c)), "key holds white space");
      keys.push_back(key);
    }
    FUZZ_CHECK(keys.size() == count, "%zu key lines for %u entries", keys.size(), count);
  } else {
    FUZZ_CHECK(table == 512, "table at %llu without keys", static_cast<unsigned long long>(table));
  }

  // Offsets.
  const std::size_t w = widthByte == 0 ? 4 : 8;
  FUZZ_CHECK((index.size() - table) % w == 0, "table not a whole number of offsets");
  std::vector<std::uint64_t> offsets;
  for (std::size_t at = table; at < index.size(); at += w)
    offsets.push_back(w == 4 ? littleEndian<std::uint32_t>(index, at)
                             : littleEndian<std::uint64_t>(index, at));
  const std::size_t expected = contiguous ? std::size_t{count} + 1 : std::size_t{count} * 2;
  FUZZ_CHECK(offsets.size() == expected, "%zu offsets for %u entries", offsets.size(), count);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    FUZZ_CHECK(offsets[i] <= file.size(), "offset %zu past the file", i);
    FUZZ_CHECK(i == 0 || offsets[i - 1] <= offsets[i], "offset %zu decreases", i);
  }
  if (!contiguous) {
    for (std::size_t i = 0; i < offsets.size(); i += 2) {
      FUZZ_CHECK(offsets[i] < offsets[i + 1], "entry %zu is empty", i / 2);
      FUZZ_CHECK(atLineEnd(file, offsets[i + 1]), "entry %zu ends inside a line", i / 2);
      if (kKind != "flat")
        FUZZ_CHECK(atLineStart(file, offsets[i]), "entry %zu starts inside a line", i / 2);
    }
  } else {
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
      FUZZ_CHECK(offsets[i] < offsets[i + 1], "entry %zu is empty", i);
      if (kKind != "flat")
        FUZZ_CHECK(atLineStart(file, offsets[i]), "entry %zu starts inside a line", i);
    }
    FUZZ_CHECK(atLineEnd(file, offsets.back()), "the closing offset lies inside a line");
  }

  const Model m = kFasta || kFastq  ? modelSequences(file, kFasta ? '>' : '@', kFastq)
                  : kKind == "flat" ? modelFlat(file, s)
                                    : modelTable(file, s, kKind == "mrtab");
  FUZZ_CHECK(!m.keyNotFound, "the model finds a key missing");
  FUZZ_CHECK(offsets == m.offsets, "offsets differ from the model's");
  if (s.keys) {
    for (std::size_t i = 0; i < keys.size(); ++i)
      FUZZ_CHECK(keys[i] == m.keys[i], "key %zu differs from the model's", i);
  }
  if (s.outputs >= 2) {
    FUZZ_CHECK(kvGetScalar(r.outputs[1].get()) == m.lines, "line count %g, model %u",
               kvGetScalar(r.outputs[1].get()), m.lines);
  }
}

// One BGZF block as written: its text position, compressed offset and text length. The last is
// the end-of-file block, at the end of the text.
struct WrittenBlock {
  std::uint64_t textStart;
  std::uint64_t address;
  std::size_t length;
};

// Writes file as BGZF in blocks of step bytes and returns the blocks.
std::vector<WrittenBlock> writeBgzf(const std::string& path, std::string_view file,
                                    std::size_t step) {
  std::vector<WrittenBlock> blocks;
  BGZF* out = bgzf_open(path.c_str(), "w");
  FUZZ_CHECK(out != nullptr, "cannot write %s", path.c_str());
  for (std::size_t at = 0; at < file.size(); at += step) {
    const std::size_t n = std::min(step, file.size() - at);
    blocks.push_back({at, static_cast<std::uint64_t>(bgzf_tell(out)) >> 16, n});
    FUZZ_CHECK(
        bgzf_write(out, file.data() + at, n) == static_cast<ssize_t>(n) && bgzf_flush(out) == 0,
        "BGZF write failed");
  }
  blocks.push_back({file.size(), static_cast<std::uint64_t>(bgzf_tell(out)) >> 16, 0});
  FUZZ_CHECK(bgzf_close(out) == 0, "BGZF close failed");
  return blocks;
}

// The index with its virtual offsets turned into the text positions they name.
std::string withTextPositions(std::string index, const std::vector<WrittenBlock>& blocks) {
  if (index.size() < 512) return index;
  const std::uint64_t table = littleEndian<std::uint64_t>(index, 24);
  FUZZ_CHECK(table <= index.size() && (index.size() - table) % 8 == 0, "table of a BGZF index");
  for (std::size_t at = table; at < index.size(); at += 8) {
    const std::uint64_t v = littleEndian<std::uint64_t>(index, at);
    const auto b = std::find_if(blocks.begin(), blocks.end(),
                                [&](const WrittenBlock& w) { return w.address == v >> 16; });
    FUZZ_CHECK(b != blocks.end(), "virtual offset %llx names no block",
               static_cast<unsigned long long>(v));
    const std::uint64_t inBlock = v & 0xFFFF;
    // Only the end-of-file block is named at offset 0 of no text; other blocks below their end.
    FUZZ_CHECK(inBlock < b->length || (b->length == 0 && inBlock == 0),
               "virtual offset %llx past its block", static_cast<unsigned long long>(v));
    const std::uint64_t pos = b->textStart + inBlock;
    for (std::size_t i = 0; i < 8; ++i) index[at + i] = static_cast<char>(pos >> (8 * i));
  }
  return index;
}

}  // namespace
}  // namespace seqseek::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace seqseek::fuzz;
  static const seqseek::rt::Module& entrymap = module("entrymap");
  static const std::string inputPath = scratchFile("input.txt");
  static const std::string indexPath = scratchFile("input.idx");

  Bytes bytes(data, size);
  const int wrap = size > 0 ? data[0] >> 6 : 0;
  Settings s = readSettings(bytes);
  const std::string_view file = bytes.rest();
  std::vector<WrittenBlock> blocks;
  if (wrap == 0)
    writeFile(inputPath, file);
  else
    blocks = writeBgzf(inputPath, file, wrap == 1 ? 5 : wrap == 2 ? 64 : 0xff00);
  removeFile(indexPath);
  removeFile(inputPath + ".gzx");

  using seqseek::rt::ArrayPtr;
  using seqseek::rt::createText;
  std::vector<ArrayPtr> inputs;
  inputs.emplace_back(createText(kKind));
  inputs.emplace_back(createText(inputPath));
  inputs.emplace_back(createText(indexPath));
  inputs.emplace_back(kvCreateDoubleScalar(s.width));
  inputs.emplace_back(kvCreateDoubleScalar(s.contiguous ? 1 : 0));
  inputs.emplace_back(kvCreateDoubleScalar(s.keys ? 1 : 0));
  inputs.emplace_back(kvCreateDoubleScalar(s.keyColumn));
  inputs.emplace_back(createText(s.keyMarker));
  inputs.emplace_back(createText(s.commentPrefix));
  inputs.emplace_back(createText(s.headerPrefix));
  inputs.emplace_back(createText(std::string_view(&s.fieldDelimiter, 1)));
  inputs.emplace_back(createText(s.entryDelimiter));
  std::vector<const kvArray*> raw;
  for (const ArrayPtr& a : inputs) raw.push_back(a.get());
  s.markerSeen = textSeen(raw[7]);
  s.commentSeen = textSeen(raw[8]);
  s.delimiterSeen = textSeen(raw[11]);
  s.headerSeen = textSeen(raw[9]);

  const seqseek::rt::CallResult r =
      call(entrymap, s.outputs, raw, {"input.txt", "input.idx", "input.txt.gzx"});
  const bool narrow = (static_cast<int>(s.width) & 0xFF) == 0;
  // Bytes that start as gzip are read as plain gzip, which the model (of the bytes as text)
  // does not follow: refused when narrow, else indexed or found damaged, with a checkpoint
  // index beside them only when indexed.
  if (wrap == 0 && file.size() >= 2 && file[0] == '\x1f' && file[1] == '\x8b') {
    expectOutcome(r,
                  {"zymbra:entrymap:CompressedNeedsWideOffsets", "zymbra:entrymap:CannotReadInFile",
                   "zymbra:entrymap:KeyNotFound", "zymbra:entrymap:InvalidEntryDelimiter"});
    FUZZ_CHECK(!narrow || r.error, "a narrow index of gzip input");
    FUZZ_CHECK(!r.error || !exists(inputPath + ".gzx"), "a checkpoint index of a failed call");
    return 0;
  }
  // A finished index of BGZF input is checked in text positions; an unfinished one has no table.
  const std::string index =
      wrap == 0 || r.error ? readFile(indexPath) : withTextPositions(readFile(indexPath), blocks);
  if (wrap != 0 && narrow) {
    FUZZ_CHECK(r.error.has_value(), "a narrow index of BGZF input");
    expectOutcome(r, {"zymbra:entrymap:CompressedNeedsWideOffsets"});
    FUZZ_CHECK(index.empty(), "an index file made for a refused input");
    return 0;
  }
  if (r.error) {
    // A key that cannot be found (with keys asked for, or always for "mrtab", whose entries
    // depend on keys) and a "flat" delimiter that a zero byte cut to nothing are the only
    // refusals.
    const bool keyed = kKind == "mrtab" || (s.keys && !kFasta && !kFastq);
    if (kKind == "flat")
      expectOutcome(r, {"zymbra:entrymap:KeyNotFound", "zymbra:entrymap:InvalidEntryDelimiter"});
    else
      expectOutcome(r, {"zymbra:entrymap:KeyNotFound"});
    FUZZ_CHECK(keyed || r.error->identifier != "zymbra:entrymap:KeyNotFound",
               "KeyNotFound without keys");
    if (r.error->identifier == "zymbra:entrymap:InvalidEntryDelimiter")
      FUZZ_CHECK(textSeen(raw[11]).empty(), "a delimiter of %zu bytes refused",
                 textSeen(raw[11]).size());
    if (r.error->identifier == "zymbra:entrymap:KeyNotFound" && kKind == "flat")
      FUZZ_CHECK(modelFlat(file, s).keyNotFound, "KeyNotFound for keys the model finds");
    if (r.error->identifier == "zymbra:entrymap:KeyNotFound" &&
        (kKind == "table" || kKind == "mrtab"))
      FUZZ_CHECK(modelTable(file, s, kKind == "mrtab").keyNotFound,
                 "KeyNotFound for keys the model finds");
    checkUnfinished(index, s.keys);
    return 0;
  }
  checkIndex(file, index, s, textSeen(raw[11]), r);
  return 0;
}
