// The checks of every entry served: edits of the same size in the middle of a file, which the
// size and the ends cannot see, are found when the entry is read and by verify(); a damaged
// offset is told from an edited file; a call of the wrong kind says so.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "index/entry_index.hpp"
#include "index/text_hash.hpp"
#include "tests/index/index_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using index::EntryIndex;
using index::Error;
using index::Fault;

// 4000 four-line records of 50 bases, about 450 KiB: the middle lies far from both ends.
std::string manyReads() {
  std::string text;
  unsigned x = 1;
  for (int r = 0; r < 4000; ++r) {
    text += "@r" + std::to_string(r) + "\n";
    for (int b = 0; b < 50; ++b) text += "ACGT"[(x = x * 1103515245 + 12345) >> 30];
    text += "\n+\n" + std::string(50, 'I') + "\n";
  }
  return text;
}

std::uint64_t textHash(const std::string& text) {
  index::TextHash h;
  h.update(text);
  return h.digest();
}

// The source as seqseek index leaves it: the index, and the record of the source (its
// fingerprint, its whole hash, its records checked).
struct Indexed {
  TempDir dir;
  std::string fq;
  std::string idx;
  Indexed(const std::string& text, const std::string& indexBytes) {
    fq = dir.write("r.fq", text);
    idx = dir.write("r.fq.idx", indexBytes);
    index::recordSource(idx, fq, "fastq", {}, -1, textHash(text), true);
  }
};

// The error of reading the entries with `key` (by key, so that the key is at hand).
Error readByKey(EntryIndex& ix, const std::string& key) {
  try {
    for (std::uint64_t i : ix.find(key)) ix.entry(i, [](std::string_view) {});
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << key << " was served";
  return Error("");
}

struct EditCase {
  const char* name;
  std::function<void(std::string&)> edit;  // of the same size, in the middle
  const char* key;
  const char* why;  // what follows "does not match its index at entry K: "
  std::uint64_t entry;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

const EditCase kEdits[] = {
    {"TwoEntriesSwapped",
     [](std::string& t) {
       const std::size_t a = t.find("@r2000\n"), b = t.find("@r2001\n"), c = t.find("@r2002\n");
       t = t.substr(0, a) + t.substr(b, c - b) + t.substr(a, b - a) + t.substr(c);
     },
     "r2000", "it is the record 'r2001', not 'r2000'", 2001},
    {"HeaderMergedWithItsSequence", [](std::string& t) { t[t.find("@r2000\n") + 6] = 'X'; },
     "r2000", "it is the record 'r2000X", 2001},
    {"NewlineBeforeAHeaderEdited", [](std::string& t) { t[t.find("\n@r2000\n")] = 'X'; }, "r1999",
     "51 quality characters for 50 bases", 2000},
};

class MiddleEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(MiddleEdits, FoundWhereTheyAreReadAndByVerify) {
  const EditCase& c = GetParam();
  std::string text = manyReads();
  Indexed f(text, sequenceIndex(text, '@'));
  c.edit(text);
  ASSERT_EQ(text.size(), manyReads().size());
  f.dir.write("r.fq", text);
  EntryIndex ix(f.idx, {"", [](const std::string&) {}});
  EXPECT_EQ(ix.sourceReport(), "ok");  // the size and the ends are as indexed
  const Error e = readByKey(ix, c.key);
  EXPECT_EQ(e.fault(), Fault::kStale);
  const std::string want =
      f.fq + " does not match its index at entry " + std::to_string(c.entry) + ": " + c.why;
  EXPECT_EQ(std::string(e.what()).substr(0, want.size()), want) << e.what();
  EXPECT_TRUE(std::string(e.what()).ends_with(": rebuild the index")) << e.what();
  // The one-key lookup, which tells an entry by its header, finds the same fault.
  EntryIndex fresh(f.idx, {"", [](const std::string&) {}});
  try {
    fresh.entryByKey(c.key, [](std::string_view) {});
    ADD_FAILURE() << c.key << " was served by entryByKey";
  } catch (const Error& one) {
    EXPECT_EQ(std::string(one.what()), std::string(e.what()));
  }
  try {
    ix.verify();
    FAIL() << "verify passed";
  } catch (const Error& v) {
    EXPECT_EQ(v.fault(), Fault::kStale);
    EXPECT_EQ(std::string(v.what()),
              f.fq +
                  " changed after it was indexed: its text differs from the one indexed, though "
                  "its size and its first and last 64 KiB are the same: rebuild the index");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MiddleEdits, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Verify, PassesTheFileIndexedAndSaysWhenNoHashWasRecorded) {
  const std::string text = manyReads();
  Indexed f(text, sequenceIndex(text, '@'));
  EXPECT_NO_THROW(EntryIndex(f.idx).verify());
  index::recordSource(f.idx, f.fq, "fastq");  // as an older build recorded it
  try {
    EntryIndex(f.idx).verify();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.fault(), Fault::kOther);
    EXPECT_EQ(std::string(e.what()),
              "no hash of the whole of " + f.fq +
                  " was recorded when it was indexed (an index built by the module, or by an "
                  "older seqseek): rebuild the index to verify it");
  }
}

struct DamageCase {
  const char* name;
  std::uint64_t value;  // the offset table value damaged
  std::uint64_t add;
  std::vector<std::uint64_t> entries;  // the entries (from 1) that report it
  const char* what;                    // after "is damaged at entry K: "
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

const DamageCase kDamage[] = {
    {"FirstOffset", 0, 3, {1}, "its offset 3 does not start a line of "},
    {"MiddleOffset", 500, 7, {500, 501}, ""},
};

class DamagedOffsets : public ::testing::TestWithParam<DamageCase> {};

// The index is damaged in place after its build: the record of the source is kept (the index
// has its header and size), the source's fingerprint is as indexed, so the index is to blame.
TEST_P(DamagedOffsets, AreTheIndexNotTheFile) {
  const DamageCase& c = GetParam();
  const std::string text = manyReads();
  IndexSpec s;
  s.table = markerBoundaries(text, '@');
  s.count = static_cast<std::uint32_t>(s.table.size() - 1);
  s.keyLines = markerKeys(text, s.table);
  Indexed f(text, indexBytes(s));
  s.table[c.value] += c.add;
  f.dir.write("r.fq.idx", indexBytes(s));
  EntryIndex ix(f.idx, {"", [](const std::string&) {}});
  for (std::uint64_t k : c.entries) {
    try {
      ix.entry(k - 1, [](std::string_view) {});
      FAIL() << "entry " << k << " was served";
    } catch (const Error& e) {
      EXPECT_EQ(e.fault(), Fault::kDamaged) << e.what();
      const std::string want = f.idx + " is damaged at entry " + std::to_string(k) + ": " + c.what;
      EXPECT_EQ(std::string(e.what()).substr(0, want.size()), want) << e.what();
      EXPECT_TRUE(std::string(e.what()).ends_with(": rebuild it")) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedOffsets, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a record (an index the module wrote), a first offset that misses its marker is still
// refused: the kind is told from the file's first byte.
TEST(DamagedOffsets, FirstOffsetWithoutARecordIsRefused) {
  TempDir dir;
  const std::string text = "@r1\nACGT\n+\nIIII\n@r2\nA\n+\nI\n";
  const std::string fq = dir.write("r.fq", text);
  IndexSpec s;
  s.table = {2, 16, text.size()};
  s.count = 2;
  s.keyLines = {"r1", "r2"};
  const std::string idx = dir.write("r.fq.idx", indexBytes(s));
  EntryIndex ix(idx);
  EXPECT_EQ(ix.kind(), "fastq");
  try {
    ix.entry(0, [](std::string_view) {});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              fq + " does not match its index at entry 1: it does not begin with '@': rebuild the "
                   "index");
  }
}

struct KindCase {
  const char* name;
  const char* file;
  const char* text;
  char marker;
  std::function<void(EntryIndex&)> call;
  const char* message;  // after "INDEX: "
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

const KindCase kKinds[] = {
    {"LengthOfFastq", "r.fq", "@r1\nAC\n+\nII\n", '@', [](EntryIndex& ix) { ix.fastaLength(0); },
     "entry 1 is a fastq entry, not a FASTA one: it has no bases to cut regions from"},
    {"FastqOfFasta", "s.fa", ">a\nAC\n", '>', [](EntryIndex& ix) { ix.fastq(0); },
     "entry 1 is a fasta entry, not a FASTQ record"},
    {"NumberPastTheEnd", "s.fa", ">a\nAC\n", '>', [](EntryIndex& ix) { ix.span(1); },
     "has no entry #2 (it holds 1)"},
};

class WrongCall : public ::testing::TestWithParam<KindCase> {};

TEST_P(WrongCall, SaysSo) {
  const KindCase& c = GetParam();
  TempDir dir;
  dir.write(c.file, c.text);
  const std::string idx = dir.write(std::string(c.file) + ".idx", sequenceIndex(c.text, c.marker));
  EntryIndex ix(idx);
  try {
    c.call(ix);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), idx + ": " + c.message);
    EXPECT_EQ(e.fault(),
              std::string(c.name) == "NumberPastTheEnd" ? Fault::kNotFound : Fault::kWrongKind);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WrongCall, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// An index whose build did not check the records (the module's, or --no-check) gets the whole
// entry checked before a region is cut: a line of two widths would shift every base after it.
TEST(Regions, OfAnUncheckedRaggedEntryAreRefused) {
  TempDir dir;
  const std::string text = ">s\nAAAA\nCCCCCCCCC\nGGGG\n";
  dir.write("s.fa", text);
  const std::string idx = dir.write("s.fa.idx", sequenceIndex(text, '>'));
  EntryIndex ix(idx);
  try {
    ix.fastaRegion(0, 13, 17, [](std::string_view bases) { FAIL() << "served " << bases; });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), dir.file("s.fa") +
                                         ": entry s has lines of different lengths: line 3 of "
                                         "the entry is not 4 bases long like its first sequence "
                                         "line");
  }
}

}  // namespace
}  // namespace seqseek::test
