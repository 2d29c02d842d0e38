// The stand-alone host, driven through the test module zulprobe and the loader every module uses.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/zulrt.hpp"
#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

// Exercises the host interface in two ways: through the probe module, where the text in the first
// input selects a command, and by calling the kv functions and the runtime's constructors
// directly. Tables of cases cover layout, text conversion and zero filling, while plain tests
// cover cells, scalars, oversized requests and complex values. Inputs for a probe call are built
// in a lambda that runs on the spot, since an initializer list would have to copy the owning
// pointers. The Outcome owns the outputs, so pointers taken from out() are good only while it
// lives.
constexpr const char* kProbe = "zulprobe";

std::vector<std::uint16_t> units(const kvArray* a) {
  const std::uint16_t* u = kvGetChars(a);
  // Goes by the element count instead of stopping at a zero unit, so the raw UTF-16 units are
  // compared in full.
  return std::vector<std::uint16_t>(u, u + kvGetNumberOfElements(a));
}

Outcome probe(int outputCount, std::vector<ArrayPtr> inputs) {
  return call(kProbe, outputCount, std::move(inputs));
}

// --- Inspection: class, counts, dimensions, complex, kvGetScalar ---

struct InfoCase {
  std::string name;
  std::function<ArrayPtr()> make;
  kvClassID classID;
  // The dimensions the array reports, which can differ from those it was made with: {2, 3, 1, 1}
  // comes back as {2, 3}.
  std::vector<double> dims;
  bool complex;
  // The first element as a double, so "AB" gives 65. A complex value gives its real part; an empty
  // array or a cell gives 0.
  double scalar;
  bool text;  // kvGetString succeeds
};

class InfoTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoTest, ReportsLayoutAndScalar) {
  const InfoCase& c = GetParam();
  ArrayPtr a = c.make();
  Outcome o = probe(2, [&] {
    std::vector<ArrayPtr> in;
    in.push_back(str("info"));
    // Ownership moves into the vector and leaves a null, so the checks below use only the case and
    // the outputs.
    in.emplace_back(a.release());
    return in;
  }());
  ASSERT_TRUE(o.ok()) << o.identifier;
  // The indexes below follow the order in which the module's info command fills its row.
  std::vector<double> info = values<double>(o.out(0));
  double columns = 1;  // kvGetN: every dimension after the first
  for (std::size_t k = 1; k < c.dims.size(); ++k) columns *= c.dims[k];
  // For {2, 3, 4} this gives 12 columns and 24 elements; for {0, 3, 2} it gives 6 columns and no
  // elements.
  double count = c.dims[0] * columns;
  EXPECT_EQ(info[0], c.classID);
  EXPECT_EQ(info[1], count);
  EXPECT_EQ(info[2], static_cast<double>(c.dims.size()));
  EXPECT_EQ(info[3], c.dims[0]);
  EXPECT_EQ(info[4], columns);
  EXPECT_EQ(info[5], c.complex ? 1 : 0);
  EXPECT_EQ(info[6], c.scalar);
  // No capacity is passed, so the module uses 4000 and a refusal here comes from the class, not
  // from lack of room.
  EXPECT_EQ(info[7] == 0, c.text);
  EXPECT_EQ(values<double>(o.out(1)), c.dims);
}

INSTANTIATE_TEST_SUITE_P(
    Arrays, InfoTest,
    ::testing::Values(
        InfoCase{
            "double_scalar", [] { return num(2.5); }, kvDOUBLE_CLASS, {1, 1}, false, 2.5, false},
        InfoCase{"empty_double", [] { return empty(); }, kvDOUBLE_CLASS, {0, 0}, false, 0.0, false},
        InfoCase{"char_row", [] { return str("AB"); }, kvCHAR_CLASS, {1, 2}, false, 65, true},
        InfoCase{"empty_char", [] { return str(""); }, kvCHAR_CLASS, {1, 0}, false, 0.0, true},
        InfoCase{"cell",
                 [] {
                   return cellOfStrings({"a", "b"});
                 },
                 kvCELL_CLASS,
                 {1, 2},
                 false,
                 0.0,
                 false},
        InfoCase{"logical", [] { return logical(true); }, kvLOGICAL_CLASS, {1, 1}, false, 1, false},
        InfoCase{"uint64",
                 [] {
                   // A power of two this large still converts to double exactly, so the scalar can
                   // be compared for equality.
                   return column<std::uint64_t>({1ull << 60, 2});
                 },
                 kvUINT64_CLASS,
                 {2, 1},
                 false,
                 static_cast<double>(1ull << 60),
                 false},
        InfoCase{"int32_negative",
                 [] {
                   return row<std::int32_t>({-7, 3});
                 },
                 kvINT32_CLASS,
                 {1, 2},
                 false,
                 -7,
                 false},
        InfoCase{"uint8_three_dims",
                 [] {
                   // Made by the runtime's constructor, because kvCreateNumericMatrix takes only
                   // rows and columns.
                   return ArrayPtr(rt::createArray(kvUINT8_CLASS, {2, 3, 4}));
                 },
                 kvUINT8_CLASS,
                 {2, 3, 4},
                 false,
                 0,
                 false},
        InfoCase{"empty_three_dims",
                 [] {
                   return ArrayPtr(rt::createArray(kvUINT16_CLASS, {0, 3, 2}));
                 },
                 kvUINT16_CLASS,
                 {0, 3, 2},
                 false,
                 0,
                 false},
        InfoCase{"trailing_singletons_dropped",
                 [] {
                   return ArrayPtr(rt::createArray(kvUINT32_CLASS, {2, 3, 1, 1}));
                 },
                 kvUINT32_CLASS,
                 {2, 3},
                 false,
                 0,
                 false},
        InfoCase{"complex",
                 [] { return ArrayPtr(rt::createComplexScalar(1.5, -2)); },
                 kvDOUBLE_CLASS,
                 {1, 1},
                 true,
                 1.5,
                 false}),
    [](const auto& info) { return info.param.name; });

// --- Text: kvGetString's capacity rule and UTF-8 both ways ---

struct TextCase {
  std::string name;
  std::string text;  // UTF-8
  // Bytes offered to kvGetString, the closing zero included. It is a double because it travels to
  // the module as a numeric input.
  double capacity;
  bool fits;
};

class GetStringTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(GetStringTest, CopiesOnlyWhenTheZeroByteFits) {
  const TextCase& c = GetParam();
  // Four outputs are requested because the module reports the text read back in the third and the
  // state of the byte after the capacity in the fourth.
  Outcome o = probe(4, [&] {
    std::vector<ArrayPtr> in;
    in.push_back(str("info"));
    in.push_back(str(c.text));
    in.push_back(num(c.capacity));
    return in;
  }());
  ASSERT_TRUE(o.ok()) << o.identifier;
  EXPECT_EQ(values<double>(o.out(0))[7] == 0, c.fits);
  // The module stores the third output only when kvGetString succeeded, so it may be read only in
  // this branch.
  if (c.fits) {
    EXPECT_EQ(text(o.out(2)), c.text);  // read with kvGetString, made again with kvCreateString
  }
  // The module fills its buffer with a marker first and looks at the byte at index capacity. For
  // "abc" with capacity 4, indexes 0 to 3 may change and index 4 must not.
  EXPECT_EQ(scalar(o.out(3)), 1) << "wrote past the capacity";
}

// Room is counted in UTF-8 bytes, not in UTF-16 units: a two-byte letter is one unit but needs 3,
// and a four-byte character is two units but needs 5. Empty text still needs 1 for its zero, so
// capacity 0 fails even there.
INSTANTIATE_TEST_SUITE_P(
    Capacity, GetStringTest,
    ::testing::Values(TextCase{"ascii_fits", "abc", 4, true},
                      TextCase{"ascii_no_room_for_zero", "abc", 3, false},
                      TextCase{"capacity_zero", "", 0, false}, TextCase{"empty_fits", "", 1, true},
                      TextCase{"two_byte_fits", "\xc3\xa9", 3, true},
                      TextCase{"two_byte_counts_bytes", "\xc3\xa9", 2, false},
                      TextCase{"three_byte_fits", "\xe2\x82\xac", 4, true},
                      TextCase{"surrogate_pair_fits", "\xf0\x9f\x98\x80", 5, true},
                      TextCase{"surrogate_pair_counts_bytes", "\xf0\x9f\x98\x80", 4, false},
                      TextCase{"path_with_letters", "/tmp/m\xc3\xbcller/\xe5\xba\x8f.fa", 64,
                               true}),
    [](const auto& info) { return info.param.name; });

TEST(GetString, RefusesEveryOtherClass) {
  char buffer[16];
  // The vector returned by the lambda lives until the loop ends, which keeps the references valid.
  for (const ArrayPtr& a : [] {
         std::vector<ArrayPtr> v;
         v.push_back(num(1));
         v.push_back(logical(true));
         v.push_back(cellOfStrings({"a"}));
         // Holds the same 16-bit value as the text "A", so only the class can cause the refusal.
         v.push_back(row<std::uint16_t>({65}));
         return v;
       }()) {
    EXPECT_NE(kvGetString(a.get(), buffer, sizeof buffer), 0) << kvGetClassID(a.get());
  }
}

struct DecodeCase {
  std::string name;
  // Handed over as a C string, so a case cannot contain a zero byte, and it has to stay below the
  // 64 bytes of the test's buffer.
  std::string bytes;
  std::vector<std::uint16_t> units;
};

class CreateStringTest : public ::testing::TestWithParam<DecodeCase> {};

// Valid UTF-8 becomes its code units; any other byte the reserved unit U+DC00 + byte, which
// kvGetString turns back into that byte, so every byte string comes back unchanged.
TEST_P(CreateStringTest, DecodesUtf8AndCarriesOtherBytesBack) {
  const std::string& bytes = GetParam().bytes;
  ArrayPtr a(kvCreateString(bytes.c_str()));
  EXPECT_EQ(units(a.get()), GetParam().units);
  // Text is a single row, and empty text is 1 by 0 rather than 0 by 0.
  EXPECT_EQ(dims(a.get()), (std::vector<kvSize>{1, GetParam().units.size()}));
  char buffer[64];
  // The capacity has no slack, so even one byte too many on the way back makes the call fail.
  ASSERT_EQ(kvGetString(a.get(), buffer, bytes.size() + 1), 0) << "the bytes fit exactly";
  EXPECT_EQ(std::string(buffer), bytes);
}

// Refused bytes become one unit each: the cut-off e2 82 gives 0xdc00 + 0xe2 = 0xdce2 and 0xdc00 +
// 0x82 = 0xdc82. The encoded escape unit has to be refused too: ed b3 bf spells U+DCFF, and
// decoding it to that unit would bring it back as the single byte ff. The stray_byte literal is
// split because b is a hex digit and would otherwise be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Utf8, CreateStringTest,
    ::testing::Values(
        DecodeCase{"ascii", "Az", {0x41, 0x7a}}, DecodeCase{"two_bytes", "\xc3\xa9", {0xe9}},
        DecodeCase{"three_bytes", "\xe2\x82\xac", {0x20ac}},
        DecodeCase{"four_bytes_as_pair", "\xf0\x9f\x98\x80", {0xd83d, 0xde00}},
        DecodeCase{"stray_byte",
                   "a\xff"
                   "b",
                   {0x61, 0xdcff, 0x62}},
        DecodeCase{"continuation_alone", "\x80", {0xdc80}},
        DecodeCase{"truncated_sequence", "\xe2\x82", {0xdce2, 0xdc82}},
        DecodeCase{"overlong", "\xc0\xaf", {0xdcc0, 0xdcaf}},
        DecodeCase{"encoded_surrogate", "\xed\xa0\x80", {0xdced, 0xdca0, 0xdc80}},
        DecodeCase{"encoded_escape_unit", "\xed\xb3\xbf", {0xdced, 0xdcb3, 0xdcbf}},
        DecodeCase{"past_unicode", "\xf4\x90\x80\x80", {0xdcf4, 0xdc90, 0xdc80, 0xdc80}},
        DecodeCase{"mixed", "\xc3\xa9\xff\xf0\x9f\x98\x80", {0xe9, 0xdcff, 0xd83d, 0xde00}},
        DecodeCase{"empty", "", {}}),
    [](const auto& info) { return info.param.name; });

// Units a module or a caller made: an escape unit is its byte, any other lone surrogate its
// three-byte form.
TEST(GetString, EscapeUnitsAreBytesAndOtherLoneSurrogatesTheirThreeBytes) {
  // Escape units start at 0xdc80, as bytes below 0x80 are plain ASCII, so 0xdc7f is an ordinary
  // lone surrogate and becomes ed b1 bf. The last two units form a valid pair, U+10100, and become
  // the four bytes f0 90 84 80.
  ArrayPtr a = row<std::uint16_t>({0x61, 0xdcff, 0xdc7f, 0xd800, 0xdd00});
  ArrayPtr text(rt::createArray(kvCHAR_CLASS, {1, 5}));
  // The units are copied in directly because kvCreateString does not produce a lone 0xdc7f. Five
  // units of two bytes make the 10.
  std::memcpy(kvGetChars(text.get()), kvGetData(a.get()), 10);
  char buffer[64];
  ASSERT_EQ(kvGetString(text.get(), buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), "a\xff\xed\xb1\xbf\xf0\x90\x84\x80");
}

// --- Creating arrays ---

struct ZerosCase {
  std::string name;
  kvClassID classID;
  // Bytes per element. It sets how much the test copies out of the array, so too large a value
  // would read past the data.
  std::size_t elementSize;
};

class ZerosTest : public ::testing::TestWithParam<ZerosCase> {};

TEST_P(ZerosTest, NewMatricesAreZeroFilled) {
  Outcome o = probe(1, [&] {
    std::vector<ArrayPtr> in;
    in.push_back(str("zeros"));
    // The case name is also the class name the module looks up, so it has to be one the runtime
    // knows.
    in.push_back(str(GetParam().name));
    return in;
  }());
  ASSERT_TRUE(o.ok()) << o.identifier;
  EXPECT_EQ(kvGetClassID(o.out(0)), GetParam().classID);
  EXPECT_EQ(dims(o.out(0)), (std::vector<kvSize>{2, 3}));
  EXPECT_FALSE(kvIsComplex(o.out(0)));
  // Six elements, from 2 by 3. Comparing raw bytes lets one check serve all the element types.
  std::vector<unsigned char> bytes(6 * GetParam().elementSize);
  std::vector<unsigned char> zeros(bytes.size(), 0);
  std::memcpy(bytes.data(), kvGetData(o.out(0)), bytes.size());
  EXPECT_EQ(bytes, zeros);
}

INSTANTIATE_TEST_SUITE_P(Classes, ZerosTest,
                         ::testing::Values(ZerosCase{"double", kvDOUBLE_CLASS, 8},
                                           ZerosCase{"uint8", kvUINT8_CLASS, 1},
                                           ZerosCase{"uint16", kvUINT16_CLASS, 2},
                                           ZerosCase{"uint32", kvUINT32_CLASS, 4},
                                           ZerosCase{"uint64", kvUINT64_CLASS, 8},
                                           ZerosCase{"int32", kvINT32_CLASS, 4},
                                           ZerosCase{"logical", kvLOGICAL_CLASS, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(Create, ScalarsAndCharacterArrays) {
  // The module fills the second and third slots only when that many outputs are requested.
  Outcome s = probe(3, [] {
    std::vector<ArrayPtr> in;
    in.push_back(str("scalars"));
    return in;
  }());
  ASSERT_EQ(s.outputs.size(), 3u);
  EXPECT_EQ(kvGetClassID(s.out(0)), kvDOUBLE_CLASS);
  EXPECT_EQ(scalar(s.out(0)), -2.5);
  EXPECT_EQ(kvGetClassID(s.out(1)), kvLOGICAL_CLASS);
  EXPECT_EQ(values<std::uint8_t>(s.out(1)), std::vector<std::uint8_t>{1});
  EXPECT_EQ(values<std::uint8_t>(s.out(2)), std::vector<std::uint8_t>{0});

  Outcome c = probe(1, [] {
    std::vector<ArrayPtr> in;
    in.push_back(str("chars"));
    return in;
  }());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(dims(c.out(0)), (std::vector<kvSize>{2, 3}));
  EXPECT_EQ(text(c.out(0)), "adbecf");  // column-major: rows "abc" and "def"
}

TEST(Create, CellElementsAreSetReplacedAndEmptied) {
  // Taken outside the inner block, so the last check runs after the Outcome and its arrays are
  // gone.
  std::size_t before = rt::liveArrayCount();
  {
    Outcome o = probe(2, [] {
      std::vector<ArrayPtr> in;
      in.push_back(str("cells"));
      return in;
    }());
    ASSERT_TRUE(o.ok()) << o.identifier;
    const kvArray* c = o.out(0);
    EXPECT_EQ(dims(c), (std::vector<kvSize>{2, 2}));
    EXPECT_EQ(text(kvGetCell(c, 0)), "replaced");
    EXPECT_EQ(scalar(kvGetCell(c, 1)), 7);
    EXPECT_EQ(kvGetCell(c, 2), nullptr);
    EXPECT_EQ(kvGetCell(c, 3), nullptr);
    EXPECT_EQ(scalar(o.out(1)), 1) << "kvGetCell past the end is not null";
    // The cell with its two elements, and the logical: the replaced and emptied ones are gone.
    EXPECT_EQ(rt::liveArrayCount(), before + 4);
  }
  EXPECT_EQ(rt::liveArrayCount(), before);
}

// The module asks for 2^40 by 2^40 doubles. The product, 2^80, does not fit in 64 bits, and an
// unchecked multiplication would wrap to 0 and pass for an empty array.
TEST(Create, OversizedArrayIsOutOfMemory) {
  Outcome o = probe(1, [] {
    std::vector<ArrayPtr> in;
    in.push_back(str("huge"));
    return in;
  }());
  EXPECT_EQ(o.identifier, "zymbra:zulprobe:OutOfMemory");
}

TEST(Create, ComplexScalarCarriesBothParts) {
  ArrayPtr a(rt::createComplexScalar(3, -4));
  EXPECT_TRUE(kvIsComplex(a.get()));
  EXPECT_EQ(scalar(a.get()), 3);
  // Stops the test here on null, since the next line reads through the pointer.
  ASSERT_NE(rt::imaginaryData(a.get()), nullptr);
  EXPECT_EQ(rt::imaginaryData(a.get())[0], -4);
  ArrayPtr real(kvCreateDoubleScalar(3));
  EXPECT_FALSE(kvIsComplex(real.get()));
  // A real array has no imaginary part to point at, so callers have to check for null before
  // reading one.
  EXPECT_EQ(rt::imaginaryData(real.get()), nullptr);
}

}  // namespace
}  // namespace seqseek::test
