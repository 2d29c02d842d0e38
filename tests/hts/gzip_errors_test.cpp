// Damaged and cut gzip data: a clear error naming the file and the compressed position, never
// a short text that looks whole.
#include <gtest/gtest.h>

#include <string>

#include "hts/gzip_error.hpp"
#include "hts/gzip_index.hpp"
#include "hts/gzip_reader.hpp"
#include "hts/gzip_stream.hpp"
#include "tests/hts/gzip_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::gzip {
namespace {

using namespace seqseek::hts;

// The error the stream raises on the file, after all the text it gave.
std::string streamError(const std::string& path, std::string& text) {
  FileSource source(path);
  GzipStream stream(source, smallSpacing());
  try {
    text = streamAll(stream);
  } catch (const GzipError& e) {
    return e.what();
  }
  // Empty means that no GzipError was raised; the searches for the path and the message then find
  // nothing, and the test fails.
  return "";
}

// make gets one whole gzip member and returns the bytes of the bad file. message is only a part of
// the expected error, since the compressed position in it varies with the data.
struct Fault {
  const char* name;
  std::function<std::string(const std::string& good)> make;
  const char* message;
};

class GzipFault : public ::testing::TestWithParam<Fault> {};

TEST_P(GzipFault, IsReportedWithTheFileAndThePlace) {
  const std::string text = fastqText(200000, 3);
  const std::string good = gzipMember(text);
  TempDir dir;
  const std::string path = dir.write("bad.fq.gz", GetParam().make(good));
  std::string got;
  const std::string error = streamError(path, got);
  EXPECT_NE(error.find(path + ": "), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  EXPECT_NE(error.find("(compressed byte "), std::string::npos) << error;
  EXPECT_NE(got, text);
}

// A keep beyond the end gives the whole string, as substr clamps the length.
std::string cut(const std::string& s, std::size_t keep) { return s.substr(0, keep); }

// gzipMember writes a 10-byte header, the deflate data and an 8-byte trailer. So keeping 10 bytes
// leaves the header alone, dropping 3 leaves 5 bytes of the trailer, and dropping 8 leaves all the
// data without a trailer.
INSTANTIATE_TEST_SUITE_P(
    Faults, GzipFault,
    ::testing::Values(
        Fault{"cut_in_the_header", [](const std::string& g) { return cut(g, 5); }, "cut short"},
        Fault{"cut_after_the_header", [](const std::string& g) { return cut(g, 10); }, "cut short"},
        Fault{"cut_in_the_middle", [](const std::string& g) { return cut(g, g.size() / 2); },
              "cut short"},
        Fault{"cut_in_the_trailer", [](const std::string& g) { return cut(g, g.size() - 3); },
              "cut short"},
        Fault{"trailer_missing", [](const std::string& g) { return cut(g, g.size() - 8); },
              "cut short"},
        Fault{"second_member_cut", [](const std::string& g) { return g + cut(g, g.size() / 3); },
              "cut short"},
        Fault{"wrong_checksum",
              [](const std::string& g) {
                std::string s = g;
                // The trailer holds the CRC-32 in its first four bytes and the text length in its
                // last four, both lowest byte first. This changes the checksum and leaves the
                // deflate data as it was, so the text still inflates in full.
                s[s.size() - 8] ^= 1;
                return s;
              },
              "checksum"},
        Fault{"wrong_length",
              [](const std::string& g) {
                std::string s = g;
                // The third byte of the length field: flipping its lowest bit puts the length off
                // by 65536, while the checksum stays right.
                s[s.size() - 2] ^= 1;
                return s;
              },
              "checksum or length"},
        Fault{"invalid_block_type",
              [](const std::string& g) {
                std::string s = g;
                // The first deflate block starts right behind the 10-byte header. Bit 0 marks the
                // last block and bits 1 and 2 hold the type, so 0x06 sets both type bits; deflate
                // reserves type 3.
                s[10] = static_cast<char>(s[10] | 0x06);  // the first block's type becomes 3
                return s;
              },
              "damaged gzip data"},
        Fault{"bytes_flipped_in_the_data",
              [](const std::string& g) {
                std::string s = g;
                // Inverts 16 bytes from the middle on, well inside the deflate data, so the header
                // and the trailer stay intact.
                for (std::size_t i = s.size() / 2; i < s.size() / 2 + 16; ++i)
                  s[i] = static_cast<char>(~s[i]);
                return s;
              },
              "damaged gzip data"},
        Fault{"garbage_after_the_member", [](const std::string& g) { return g + "trailing"; },
              "bytes after a gzip member"},
        Fault{"not_gzip", [](const std::string&) { return std::string("@r1\nACGT\n+\nIIII\n"); },
              "not gzip data"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GzipFaults, AMissingSourceIsNamed) {
  TempDir dir;
  try {
    // The constructor itself must raise, before any read; FAIL is reached only if it does not.
    FileSource source(dir.file("none.gz"));
    FAIL();
  } catch (const GzipError& e) {
    EXPECT_EQ(std::string(e.what()),
              dir.file("none.gz") + ": cannot open: No such file or directory");
  }
}

// A source cut after its index was made fails the reads that reach the cut, with no text
// given for them.
TEST(GzipFaults, TheReaderReportsACutSource) {
  const std::string text = fastqText(300000, 4);
  const std::string good = gzipMember(text);
  TempDir dir;
  const std::string path = dir.write("r.fq.gz", good);
  FileSource source(path);
  GzipStream stream(source, smallSpacing());
  streamAll(stream);
  // The first half is the same as in the whole file, so the checkpoints taken from the whole file
  // still fit it up to the cut.
  const std::string cutPath = dir.write("cut.fq.gz", good.substr(0, good.size() / 2));
  FileSource cutSource(cutPath);
  GzipReader reader(cutSource, stream.checkpoints(), text.size());
  std::string buf(100, '\0');
  // A read near the start needs only compressed bytes before the cut, and must still succeed.
  EXPECT_EQ(reader.readAt(10, reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()), 100u);
  EXPECT_EQ(buf, text.substr(10, 100));
  try {
    // The last 200 bytes of text lie far behind the cut at half the compressed size. The error
    // must name the cut file that the reader uses, not the file the checkpoints came from.
    reader.readAt(text.size() - 200, reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
    FAIL() << "no error";
  } catch (const GzipError& e) {
    EXPECT_NE(std::string(e.what()).find(cutPath + ": cut short"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace seqseek::test::gzip
