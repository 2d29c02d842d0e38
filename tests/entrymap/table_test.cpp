// Delimited tables ("table", "mrtab"): line classes, key fields, grouping, counts and offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/entrymap/entrymap_call.hpp"
#include "tests/entrymap/entrymap_case.hpp"

// The case tables below name only the members that differ from the defaults; g++ 12 warns on
// designated initializers that leave the others to their default member initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace seqseek::test {
namespace {

// One case of the parameterised scan: the input with its settings, then the expected result.
// Members left out of an initializer keep the defaults given here, so changing a default changes
// every case that relies on it. With C++20 designated initializers the cases must name members in
// this declaration order.
struct TableCase {
  const char* name;
  const char* kind = "table";
  std::string content;
  // Counted from zero: column 2 of "a\tb\tc" is "c".
  double keyColumn = 0;
  // A blank as delimiter folds runs, so in "a   b" column 1 is "b". A tab does not fold: column 1
  // of "a\t\tc" is an empty field and gives an empty key.
  std::string delimiter = "\t";
  std::string comment;
  // Has effect only while comment is empty. With comment ";" and header "#", the line "#a" is an
  // ordinary entry with key "#a".
  std::string header;
  // When false, a "table" row too short for keyColumn is still an entry. "mrtab" needs the key to
  // group rows, so there the same row fails with or without a key list.
  bool keys = true;
  // Expected: either an error identifier, or the counts, entries and keys.
  const char* error = nullptr;
  // Counts every line read, not just data rows: header, comment and blank lines are included, and
  // so is a last line without a newline. "a\n   \n\r\n \r\nb\n  " counts 6 lines for 2 entries.
  double lines = 0;
  // Each pair holds the text an entry opens with and the text it closes with. For the rows "k1\ta"
  // and "k1\tb" grouped by "mrtab" the pair is "k1\ta", "k1\tb\n".
  std::vector<Span> entries;
  // One key per entry, in file order and with repeats kept. Stays empty for cases that switch keys
  // off.
  std::vector<std::string> keyList;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TableCase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

// Writes the case's content to disk and points the call at it. Both paths lie under dir, so the
// caller has to keep dir for as long as the call is used.
IndexCall tableCall(const TableCase& c, const TempDir& dir) {
  IndexCall call;
  call.kind = c.kind;
  call.input = dir.write("in.tsv", c.content);
  call.index = dir.file("in.idx");
  call.keys = c.keys;
  call.keyColumn = c.keyColumn;
  call.fieldDelimiter = c.delimiter;
  call.commentPrefix = c.comment;
  call.headerPrefix = c.header;
  return call;
}

// The cases fix the line classes first, then the grouping. With header "#", the input "#h1\n\n
// #h2\nd1\n#d2\n" has a header block that runs through the blank line and the indented "#h2"; "d1"
// ends it, so "#d2" is data. In "mrtab", a row with an empty key joins the entry already open, and
// before the first key it belongs to no entry.
std::vector<TableCase> tableCases() {
  const std::string longField = repeat('A', 70000);    // longer than a 65534-byte read
  const std::string hugeField = repeat('q', 1500000);  // longer than the reader's head
  return {
      {.name = "TabKeyColumnTwo",
       .content = "a\tb\tc\nd\te\tf g\n",
       .keyColumn = 2,
       .lines = 2,
       .entries = {{"a\t", "c\n"}, {"d\t", "g\n"}},
       .keyList = {"c", "f"}},
      {.name = "TabTwoFieldsLackTheKey",
       .content = "a\tb\tc\na\tb\n",
       .keyColumn = 2,
       .error = "zymbra:entrymap:KeyNotFound"},
      {.name = "TabTwoFieldsWithoutKeysIsAnEntry",
       .content = "a\tb\tc\na\tb\n",
       .keyColumn = 2,
       .keys = false,
       .lines = 2,
       .entries = {{"a\tb\tc\n", "a\tb\tc\n"}, {"a\tb\n", "a\tb\n"}}},
      {.name = "BlankSeparatorFoldsRuns",
       .content = "a   b\n  x y\n",
       .keyColumn = 1,
       .delimiter = " ",
       .lines = 2,
       .entries = {{"a", "b\n"}, {"  x", "y\n"}},
       .keyList = {"b", "y"}},
      {.name = "CommaKeyEndsAtBlankOrComma",
       .content = "x,y\nx y,z\n",
       .delimiter = ",",
       .lines = 2,
       .entries = {{"x,y\n", "x,y\n"}, {"x y", "z\n"}},
       .keyList = {"x", "x"}},
      {.name = "EmptyKeyFieldGivesEmptyKey",
       .content = "a\t\tc\nk1\tv\nk2\t\n",
       .keyColumn = 1,
       .lines = 3,
       .entries = {{"a", "c\n"}, {"k1", "v\n"}, {"k2", "k2\t\n"}},
       .keyList = {"", "v", ""}},
      {.name = "SemicolonKeyEndsAtItsField",
       .content = "a;b c;d\nx;k;rest;more\n",
       .keyColumn = 1,
       .delimiter = ";",
       .lines = 2,
       .entries = {{"a;", "d\n"}, {"x;", "more\n"}},
       .keyList = {"b", "k"}},
      {.name = "HeaderPrefixEndsAtFirstDataLine",
       .content = "#h1\n\n  #h2\nd1\n#d2\n",
       .header = "#",
       .lines = 5,
       .entries = {{"d1\n", "d1\n"}, {"#d2\n", "#d2\n"}},
       .keyList = {"d1", "#d2"}},
      {.name = "CommentPrefixDisablesHeaderTest",
       .content = "#a\n;c\n #b\n",
       .comment = ";",
       .header = "#",
       .lines = 3,
       .entries = {{"#a\n", "#a\n"}, {" #b\n", " #b\n"}},
       .keyList = {"#a", "#b"}},
      {.name = "CommentShorterThanPrefixSkipped",
       .content = "//\n/\nk\n",
       .comment = "//",
       .lines = 3,
       .entries = {{"k\n", "k\n"}},
       .keyList = {"k"}},
      {.name = "BlankAndCarriageReturnLinesSkipped",
       .content = "a\n   \n\r\n \r\nb\n  ",
       .lines = 6,
       .entries = {{"a\n", "a\n"}, {"b\n", "b\n"}},
       .keyList = {"a", "b"}},
      {.name = "CrLfKeyStopsAtCarriageReturn",
       .content = "k1\tv\r\nk2\tw\r\n",
       .keyColumn = 1,
       .lines = 2,
       .entries = {{"k1", "v\r\n"}, {"k2", "w\r\n"}},
       .keyList = {"v", "w"}},
      {.name = "LastLineWithoutNewline",
       .content = "a\nb",
       .lines = 2,
       .entries = {{"a\n", "a\n"}, {"b", "b"}},
       .keyList = {"a", "b"}},
      {.name = "EmptyFile", .content = "", .lines = 0},
      {.name = "OnlyCommentsWithKeys", .content = "#x\n#y\n", .comment = "#", .lines = 2},
      {.name = "LongLinesAreOneEntryEach",
       .content = "r1\t0\t" + longField + "\nr2\t16\t" + longField + "\n",
       .lines = 2,
       .entries = {{"r1", "A\n"}, {"r2", "A\n"}},
       .keyList = {"r1", "r2"}},
      {.name = "KeyFieldPastTheLineHeadFound",
       .content = hugeField + "\tfar" + repeat('k', 20) + "\tx\nn\tnear\n",
       .keyColumn = 1,
       .lines = 2,
       .entries = {{"q", "x\n"}, {"n\t", "near\n"}},
       .keyList = {"far" + repeat('k', 20), "near"}},
      {.name = "LongLineLacksTheKeyField",
       .content = "k\tv\n" + hugeField + "\n",
       .keyColumn = 1,
       .error = "zymbra:entrymap:KeyNotFound"},
      {.name = "KeyFieldAfterManyShortFields",
       .content =
           "a\tb\tc\td\te\tf\tg\th\ti\tkey9\tz\n" + repeat('w', 20) + "\t\t\t\t\t\t\t\tx\tk\n",
       .keyColumn = 9,
       .lines = 2,
       .entries = {{"a\t", "z\n"}, {"w", "k\n"}},
       .keyList = {"key9", "k"}},
      {.name = "ZeroByteInsideFieldIsContent",
       .content = std::string("a\0b\tk1\n", 7),
       .keyColumn = 1,
       .lines = 1,
       .entries = {{"a", "k1\n"}},
       .keyList = {"k1"}},

      // "mrtab": consecutive rows with one key.
      {.name = "MrtabGroupsEqualKeys",
       .kind = "mrtab",
       .content = "k1\ta\nk1\tb\nk2\tc\n",
       .lines = 3,
       .entries = {{"k1\ta", "k1\tb\n"}, {"k2", "c\n"}},
       .keyList = {"k1", "k2"}},
      {.name = "MrtabCommentInsideSpan",
       .kind = "mrtab",
       .content = "k1\t1\n#c\n\nk1\t2\nk2\t3\n",
       .comment = "#",
       .lines = 5,
       .entries = {{"k1\t1", "k1\t2\n"}, {"k2", "3\n"}},
       .keyList = {"k1", "k2"}},
      {.name = "MrtabPrefixOfKeyStartsNewEntry",
       .kind = "mrtab",
       .content = "abc\t1\nab\t2\nabcd\t3\nabcd\t4\nchr10\t5\nchr1\t6\n",
       .lines = 6,
       .entries = {{"abc\t", "1\n"},
                   {"ab\t", "2\n"},
                   {"abcd\t3", "abcd\t4\n"},
                   {"chr10", "5\n"},
                   {"chr1\t", "6\n"}},
       .keyList = {"abc", "ab", "abcd", "chr10", "chr1"}},
      {.name = "MrtabKeysComparedWhole",
       .kind = "mrtab",
       .content = "sample_0001\t1\nsample_0001\t2\nsample_1001\t3\n"
                  "sample_100\t4\nsample_1001x\t5\n sample_1001x\t6\n",
       .lines = 6,
       .entries = {{"sample_0001\t1", "2\n"},
                   {"sample_1001\t", "3\n"},
                   {"sample_100\t", "4\n"},
                   {"sample_1001x\t", "6\n"}},
       .keyList = {"sample_0001", "sample_1001", "sample_100", "sample_1001x"}},
      {.name = "MrtabEmptyKeyFieldContinues",
       .kind = "mrtab",
       .content = "x\tk1\ny\t\nz\t  \t\nw\tk2\n",
       .keyColumn = 1,
       .lines = 4,
       .entries = {{"x", "z\t  \t\n"}, {"w", "k2\n"}},
       .keyList = {"k1", "k2"}},
      {.name = "MrtabRowsWithoutKeyBeforeFirstEntry",
       .kind = "mrtab",
       .content = "\tv\n\tw\nk\tx\n",
       .lines = 3,
       .entries = {{"k\t", "x\n"}},
       .keyList = {"k"}},
      {.name = "MrtabOnlyRowsWithoutKey", .kind = "mrtab", .content = "\tv\n\tw\n", .lines = 2},
      {.name = "MrtabKeyNotFoundEvenWithoutKeys",
       .kind = "mrtab",
       .content = "a\tb\tc\na\tb\n",
       .keyColumn = 2,
       .keys = false,
       .error = "zymbra:entrymap:KeyNotFound"},
      {.name = "MrtabBlankSeparatorAndCrLf",
       .kind = "mrtab",
       .content = "1  k a\r\n2 k b\r\n3   j\r\n",
       .keyColumn = 1,
       .delimiter = " ",
       .lines = 3,
       .entries = {{"1", "b\r\n"}, {"3", "j\r\n"}},
       .keyList = {"k", "j"}},
      {.name = "MrtabLongLinesOneKey",
       .kind = "mrtab",
       .content = "k\t" + hugeField + "\nk\t" + longField + "\nm\t" + longField,
       .lines = 3,
       .entries = {{"k\tq", "A\n"}, {"m\t", longField}},
       .keyList = {"k", "m"}},
      {.name = "MrtabEmptyFile", .kind = "mrtab", .content = "", .lines = 0},
  };
}

class TableScan : public ::testing::TestWithParam<TableCase> {};

// An error case checks the identifier, the message and the unfinished index; any other case goes
// on to the full comparison of entries, keys and counts.
TEST_P(TableScan, EntriesKeysAndOffsets) {
  const TableCase& c = GetParam();
  TempDir dir;
  IndexCall call = tableCall(c, dir);
  if (c.error) {
    Outcome r = call.run();
    EXPECT_EQ(r.identifier, c.error);
    // The text is fixed because every error case in the table is KeyNotFound. A case with another
    // error would need its own expected message.
    EXPECT_EQ(r.message, "Cannot find key.");
    // Left as written so far: the header area still zero.
    EXPECT_EQ(readFile(call.index).substr(0, 512), std::string(512, '\0'));
    // The lines, entries and keyList of an error case are not looked at.
    return;
  }
  expectIndexedEveryWay(call, c.content, c.entries, c.keys, c.keyList, c.lines);
}

// The case names become test names, so they must be unique and hold only characters GoogleTest
// accepts there, with no blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, TableScan, ::testing::ValuesIn(tableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A GFF-style annotation table with comment lines, written by hand.
const char kGff[] =
    "##gff-version 3\n"
    "##sequence-region ctg123 1 1497228\n"
    "ctg123\t.\tgene\t1000\t9000\t.\t+\t.\tID=gene00001;Name=EDEN\n"
    "ctg123\t.\tTF_binding_site\t1000\t1012\t.\t+\t.\tParent=gene00001\n"
    "# a comment inside the ctg123 rows\n"
    "ctg123\t.\tmRNA\t1050\t9000\t.\t+\t.\tID=mRNA00001;Parent=gene00001\n"
    "ctg1\t.\texon\t1300\t1500\t.\t+\t.\tParent=mRNA00003\n"
    "ctg1\t.\texon\t1050\t1500\t.\t+\t.\tParent=mRNA00001\n";

// "ctg1" is a prefix of "ctg123", so this also shows that a shorter key opens a new entry. The
// comment among the ctg123 rows must not split their entry.
TEST(TableGff, MrtabGroupsRowsBySequenceName) {
  const std::string gff = kGff;
  TempDir dir;
  IndexCall call;
  call.kind = "mrtab";
  call.input = dir.write("a.gff3", gff);
  call.index = dir.file("a.idx");
  call.commentPrefix = "#";
  Outcome r = call.run();
  ASSERT_TRUE(r.ok()) << r.identifier << " " << r.message;
  EXPECT_EQ(scalar(r.out(0)), 2);
  // Five data rows plus the two "##" lines and the "#" line.
  EXPECT_EQ(scalar(r.out(1)), 8);
  IndexFile f = readIndex(call.index);
  EXPECT_EQ(f.keys, (std::vector<std::string>{"ctg123", "ctg1"}));
  // The tab matters: "ctg123" followed by a blank appears earlier, in the "##sequence-region"
  // line.
  const std::uint64_t first = gff.find("ctg123\t");
  const std::uint64_t second = gff.find("ctg1\t");
  // "ID=" picks the mRNA row itself and not a later "Parent=mRNA00001"; adding 1 steps past its
  // newline, since an entry's end is exclusive.
  const std::uint64_t mrnaEnd = gff.find('\n', gff.find("ID=mRNA00001")) + 1;
  EXPECT_EQ(mrnaEnd, second);
  // Without contiguous each entry stores its own start and end, so two entries give four offsets,
  // even where one ends at the start of the next.
  EXPECT_EQ(f.offsets, (std::vector<std::uint64_t>{first, mrnaEnd, second, gff.size()}));
}

TEST(TableGff, TableKeysFromTypeAndAttributeColumns) {
  const std::string gff = kGff;
  TempDir dir;
  IndexCall call;
  call.kind = "table";
  call.input = dir.write("a.gff3", gff);
  call.index = dir.file("a.idx");
  call.commentPrefix = "#";
  // Entries now share their bounds: five entries give six offsets, each start followed by the end
  // of the file. The comment line therefore falls inside the span of the row before it.
  call.contiguous = 1;
  call.keyColumn = 2;
  ASSERT_TRUE(call.run().ok());
  IndexFile f = readIndex(call.index);
  // "exon" appears twice because "table" makes one entry per row and does not merge equal keys.
  EXPECT_EQ(f.keys, (std::vector<std::string>{"gene", "TF_binding_site", "mRNA", "exon", "exon"}));
  std::vector<std::uint64_t> starts;
  // The first hit is a row start itself; later hits are the newline before a row, hence the
  // adjustment by 1 below. Comment lines begin with "#", so "\nctg" passes over them.
  for (std::size_t at = gff.find("ctg123\t"); at != std::string::npos;
       at = gff.find("\nctg", at + 1))
    starts.push_back(gff[at] == '\n' ? at + 1 : at);
  starts.push_back(gff.size());
  EXPECT_EQ(f.offsets, starts);

  // The last column: ";" and "=" do not end a key here, so the whole attribute text is the key.
  // The run reuses the index path, and only the new keys may be found there.
  call.keyColumn = 8;
  ASSERT_TRUE(call.run().ok());
  EXPECT_EQ(readIndex(call.index).keys,
            (std::vector<std::string>{"ID=gene00001;Name=EDEN", "Parent=gene00001",
                                      "ID=mRNA00001;Parent=gene00001", "Parent=mRNA00003",
                                      "Parent=mRNA00001"}));
}

// One poll per line, header lines included (a stop at the last line's poll still stops the
// call); a stop leaves the index unfinished.
TEST(TableStop, PollsOncePerLine) {
  for (const char* kind : {"table", "mrtab"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    IndexCall call;
    call.kind = kind;
    // Four lines, so four polls: the header line and three rows.
    call.input = dir.write("in.tsv", "#h\na\t1\na\t2\nb\t3\n");
    call.index = dir.file("in.idx");
    call.headerPrefix = "#";
    {
      // The fourth poll belongs to the last line. The inner block ends this setting before the
      // next one is made.
      ScopedEnv stop("ZUL_INTERRUPT_AFTER", "4");
      Outcome r = call.run();
      EXPECT_EQ(r.identifier, "zymbra:entrymap:IterruptedByUser");
      EXPECT_EQ(r.message, "Operation terminated by user.");
      EXPECT_EQ(readFile(call.index).substr(0, 512), std::string(512, '\0'));
    }
    // One more than the polls made, so the call must finish. An extra poll at the end of the file
    // would reach 5 and fail it.
    ScopedEnv late("ZUL_INTERRUPT_AFTER", "5");
    Outcome r = call.run();
    ASSERT_TRUE(r.ok()) << r.identifier;
    EXPECT_EQ(scalar(r.out(1)), 4);
  }
}

}  // namespace
}  // namespace seqseek::test
