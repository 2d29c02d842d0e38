// An index path that names the input, however spelled or linked, is refused before anything is
// opened for writing: the input keeps its bytes and no file appears beside it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "tests/entrymap/bgzf_fixture.hpp"
#include "tests/entrymap/entrymap_call.hpp"

namespace seqseek::test {
namespace {

// Gathers names only, without sizes or contents, and the set makes the order that readdir returns
// them irrelevant. A folder that cannot be opened gives an empty set.
std::set<std::string> filesIn(const std::string& path) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// The name becomes the suffix of the generated test name, so it must be unique and hold only
// characters GoogleTest accepts there.
struct IndexIsInputCase {
  const char* name;
  const char* kind;
  const char* index;  // the index path, in the test's folder
  bool bgzf = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type; without it a failure would show the struct as raw bytes.
void PrintTo(const IndexIsInputCase& c, std::ostream* os) { *os << c.name; }

class IndexIsInput : public testing::TestWithParam<IndexIsInputCase> {};

TEST_P(IndexIsInput, RefusedWithTheInputUntouched) {
  const IndexIsInputCase& c = GetParam();
  TempDir dir;
  const std::string text = ">a x\nACGT\n>b\nGG\n";
  IndexCall call;
  call.kind = c.kind;
  call.wide = 1;
  call.keyColumn = 0;
  call.entryDelimiter = "//";
  call.input = c.bgzf ? writeBgzf(dir, "in.fa", text) : dir.write("in.fa", text);
  ASSERT_EQ(::symlink(call.input.c_str(), dir.file("soft").c_str()), 0);
  ASSERT_EQ(::link(call.input.c_str(), dir.file("hard").c_str()), 0);
  // The folder has to exist for "sub/../in.fa" to resolve, since the system walks through each
  // component of the path.
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  const std::string before = readFile(call.input);
  // Taken once the links and the folder are in place, so that only what the call itself adds or
  // removes can differ.
  const std::set<std::string> filesBefore = filesIn(dir.path());
  call.index = dir.file(c.index);

  const Outcome out = call.run();
  EXPECT_EQ(out.identifier, "zymbra:entrymap:IdxFileIsInFile");
  EXPECT_EQ(out.message, "Index file is the input file.");
  // Each index path leads to the input, so truncating it would add no name to the folder; only
  // comparing the bytes shows that damage.
  EXPECT_EQ(readFile(call.input), before);
  EXPECT_EQ(filesIn(dir.path()), filesBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexIsInput,
                         testing::Values(IndexIsInputCase{"SamePath", "fasta", "in.fa"},
                                         IndexIsInputCase{"OtherSpelling", "table", "sub/../in.fa"},
                                         IndexIsInputCase{"SymbolicLink", "flat", "soft"},
                                         IndexIsInputCase{"HardLink", "fastq", "hard"},
                                         IndexIsInputCase{"CompressedInput", "fasta", "soft",
                                                          true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test
