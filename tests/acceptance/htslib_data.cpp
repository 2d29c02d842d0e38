/*
 * Finds alignment and sequence files in an unpacked data folder, has samtools convert, index and
 * print them, and splits the printed text into values tests can compare. An absent folder shows up
 * as an empty path, from which the file search returns an empty list. The alignment preparation
 * builds on that search: it writes BAM and BAI files to a temporary folder, then captures header
 * and records as text. The line, field, reference and CIGAR helpers work on such text alone and
 * run no program.
 */
#include "tests/acceptance/htslib_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "tests/alignport/fixtures.hpp"

namespace seqseek::test::acceptance {

namespace fs = std::filesystem;
using alignport::shell;

std::string dataFolder() {
  // With an error code passed, a path that cannot be examined counts as no directory instead of
  // throwing.
  std::error_code error;
  const std::string folder = SEQSEEK_HTSLIB_TEST_DATA;
  return fs::is_directory(folder + "/test", error) ? folder : std::string();
}

std::string missingDataMessage() {
  return "htslib's test data is not in " SEQSEEK_HTSLIB_TEST_DATA
         ": scripts/setup fetches it (apt-get download htslib-test) and could not, or was not run";
}

std::vector<std::string> dataFiles(const std::vector<std::string>& suffixes) {
  std::vector<std::string> found;
  const std::string folder = dataFolder();
  if (folder.empty()) return found;
  std::error_code error;
  // A failure to open or advance ends the walk and keeps what was found so far; it does not throw.
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string path = it->path().string();
    for (const std::string& suffix : suffixes) {
      if (path.size() > suffix.size() && path.ends_with(suffix)) {
        found.push_back(fs::relative(it->path(), folder).string());
        // Stops at the first matching suffix, so a path that matches two of them is listed once.
        break;
      }
    }
  }
  // Directory iteration has no specified order; sorting gives every run the same sequence.
  std::sort(found.begin(), found.end());
  return found;
}

std::string samtools(std::initializer_list<std::string> arguments) {
  std::string command = "samtools";
  for (const std::string& a : arguments) command += " " + alignport::shellQuote(a);
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run: " << command;
    return out;
  }
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // pclose waits for the command and returns its wait status, which is 0 only after a normal exit
  // with code 0. The check is not fatal, so the output read so far is still returned.
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// Empty fields are kept, so columns stay at their index: "a\t\tb" gives "a", "" and "b", and an
// empty line gives one empty field.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t tab = line.find('\t', from);
    out.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
    if (tab == std::string::npos) return out;
    from = tab + 1;
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<AlignmentFile> alignmentFiles(const TempDir& dir, std::vector<std::string>& rejected) {
  std::vector<AlignmentFile> files;
  const std::string folder = dataFolder();
  const std::string quiet = " >/dev/null 2>&1";
  for (const std::string& name : dataFiles({".sam", ".bam"})) {
    AlignmentFile f;
    f.name = name;
    const std::string source = folder + "/" + name;
    // Each file ends up in exactly one of the two lists, so their summed size grows by one per
    // file and no two files share a stem.
    const std::string stem = dir.file("f" + std::to_string(files.size() + rejected.size()));
    if (name.ends_with(".bam")) {
      f.bam = source;
    } else {
      f.bam = stem + ".bam";
      if (run(shell({"samtools", "view", "--no-PG", "-b", "-o", f.bam, source}) + quiet) != 0) {
        rejected.push_back(name);
        continue;
      }
    }
    f.sorted = f.bam;
    f.bai = stem + ".bai";
    // Indexing needs coordinate order, so a failure here leads to a sorted copy and a second
    // attempt. The BAI path is given explicitly, which keeps the index out of the data folder.
    if (run(shell({"samtools", "index", f.bam, f.bai}) + quiet) != 0) {
      f.sorted = stem + ".sorted.bam";
      if (run(shell({"samtools", "sort", "--no-PG", "-T", stem + ".tmp", "-o", f.sorted, f.bam}) +
              quiet) != 0 ||
          run(shell({"samtools", "index", f.sorted, f.bai}) + quiet) != 0) {
        rejected.push_back(name);
        continue;
      }
    }
    // Both texts come from bam, not sorted, so the records keep the file's own order.
    f.header = samtools({"view", "-H", "--no-PG", f.bam});
    f.records = samtools({"view", "--no-PG", f.bam});
    files.push_back(f);
  }
  return files;
}

std::vector<Reference> references(const std::string& headerText) {
  std::vector<Reference> refs;
  for (const std::string& line : lines(headerText)) {
    if (!line.starts_with("@SQ\t")) continue;
    Reference r;
    for (const std::string& field : fields(line)) {
      if (field.starts_with("SN:")) r.name = field.substr(3);
      if (field.starts_with("LN:")) r.length = std::stoull(field.substr(3));
    }
    refs.push_back(r);
  }
  return refs;
}

std::string samtoolsWholeRegion(const std::string& name) { return "{" + name + "}:1-536870912"; }

std::int64_t cigarSpan(const std::string& cigar) {
  std::int64_t span = 0, length = 0;
  for (char ch : cigar) {
    if (ch >= '0' && ch <= '9') {
      length = length * 10 + (ch - '0');
      continue;
    }
    if (ch == 'M' || ch == 'D' || ch == 'N' || ch == '=' || ch == 'X') span += length;
    length = 0;
  }
  return span;
}

}  // namespace seqseek::test::acceptance
