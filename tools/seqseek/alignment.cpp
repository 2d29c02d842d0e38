/*
 * Tells from a file's contents whether it holds SAM, BAM or CRAM, names the index that belongs to
 * it, and builds that index. Detection opens the path, or uses a remote source already at hand,
 * and yields kNone for whatever cannot be read or is another format. The format found then picks
 * the index extension and the wording of error messages. Building reports its own failures on
 * stderr and returns 0 or 1.
 */
#include "tools/seqseek/alignment.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <htslib/hfile.h>
#include <htslib/hts.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "alignport/hts/bam.hpp"
#include "common/same_file.hpp"
#include "common/unique_fd.hpp"
#include "front/interrupt_stop.hpp"
#include "hts/hfile_source.hpp"
#include "hts/source_hfile.hpp"
#include "tools/seqseek/progress.hpp"

namespace seqseek::cli {
namespace {

// PATH less its last extension, when it has one in its last component.
std::string withoutExtension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot counts only past the first character of the last component: "a.d/x.bam" gives "a.d/x",
  // while "a.d/x" and "a.d/.bam" come back whole.
  if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot < slash + 2))
    return path;
  return path.substr(0, dot);
}

bool exists(const std::string& path) {
  if (!hts::isRemote(path)) return ::access(path.c_str(), F_OK) == 0;
  try {
    // Opening is the test, and the result is dropped at once. Any RemoteError counts as absent,
    // whatever its cause.
    hts::openRemote(path);
    return true;
  } catch (const hts::RemoteError&) {
    return false;
  }
}

// An hFILE on the file at path: a local regular file (opened without blocking on a FIFO), or a
// remote one through its ranged reads; none when it cannot be read.
hts::HFile openToDetect(const std::string& path, std::shared_ptr<const hts::ByteSource> remote) {
  // A source handed in is used as it is, and the path is not opened again.
  if (remote) return hts::hopenSource(std::move(remote));
  if (hts::isRemote(path)) {
    try {
      return hts::hopenSource(std::make_shared<hts::HFileSource>(path));
    } catch (const hts::GzipError&) {
      return nullptr;  // the reader that opens it next reports why
    }
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // Tests the open descriptor, not the path, so the file judged is the one that will be read.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  hts::HFile h(hdopen(fd.get(), "r"));
  // Released only once hdopen has succeeded. On failure the UniqueFd still owns the descriptor and
  // closes it; giving it up earlier would leak it.
  if (h) (void)fd.release();  // the hFILE closes it
  return h;
}

}  // namespace

AlignmentFormat alignmentFormatOf(const std::string& path,
                                  std::shared_ptr<const hts::ByteSource> remote) {
  // Taken out of its owner because hclose frees the handle and its result is needed below.
  hFILE* h = openToDetect(path, std::move(remote)).release();
  if (!h) return AlignmentFormat::kNone;
  htsFormat format{};
  const int detected = hts_detect_format2(h, path.c_str(), &format);
  // Closed before the detection result is looked at, so no return leaves the handle open.
  if (hclose(h) != 0) return AlignmentFormat::kNone;
  if (detected < 0) return AlignmentFormat::kNone;
  switch (format.format) {
    case htsExactFormat::sam:
      return AlignmentFormat::kSam;
    case htsExactFormat::bam:
      return AlignmentFormat::kBam;
    case htsExactFormat::cram:
      return AlignmentFormat::kCram;
    default:
      return AlignmentFormat::kNone;
  }
}

const char* formatName(AlignmentFormat format) {
  switch (format) {
    case AlignmentFormat::kSam:
      return "SAM";
    case AlignmentFormat::kBam:
      return "BAM";
    case AlignmentFormat::kCram:
      return "CRAM";
    case AlignmentFormat::kNone:
      break;
  }
  return "neither SAM, BAM nor CRAM";
}

std::string alignmentIndexBeside(const std::string& path, AlignmentFormat format) {
  const std::string name = withoutExtension(path);
  // Tried in order, the first that exists wins. For x.bam: x.bam.bai, x.bai, x.bam.csi, x.csi.
  const std::vector<std::string> candidates =
      format == AlignmentFormat::kCram
          ? std::vector<std::string>{path + ".crai", name + ".crai"}
          : std::vector<std::string>{path + ".bai", name + ".bai", path + ".csi", name + ".csi"};
  for (const std::string& candidate : candidates) {
    // A path that itself ends in an index extension, such as x.bai, turns up among its own
    // candidates and must not be taken for its index.
    if (candidate != path && exists(candidate)) return candidate;
  }
  return {};
}

std::string defaultIndexOf(const std::string& path, AlignmentFormat format) {
  return path + (format == AlignmentFormat::kCram ? ".crai" : ".bai");
}

const char* unreadableRecords(AlignmentFormat format) {
  if (format == AlignmentFormat::kCram)
    return "the file is damaged, or the reference its sequences are stored against was not "
           "found: name its FASTA with --reference, or set REF_PATH";
  return "the file is damaged";
}

// The format parameter is not used: the text says SAM whatever is passed, so the caller must have
// established that. For x.sam it suggests writing x.bam.
std::string unreadableByPosition(const std::string& path, AlignmentFormat) {
  return path +
         " is SAM text, which cannot be read by position: sort it into a BAM first (seqseek sort "
         "-o " +
         withoutExtension(path) + ".bam " + path + ")";
}

std::string sortedName(const std::string& path) { return withoutExtension(path) + ".sorted.bam"; }

// The index name is both input and output: it changes when a CSI index is built instead, and the
// caller then holds the name used.
int indexAlignments(const std::string& bam, std::string& bai, bool quiet,
                    const std::string& command, bool orCsi) {
  const char* prefix = command.c_str();
  // Must come before the build, which would write over the alignments.
  if (sameFile(bam.c_str(), bai.c_str())) {
    std::fprintf(stderr, "%s: %s: is the input file: the index would replace it\n", prefix,
                 bai.c_str());
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  struct stat st {};
  ::stat(bam.c_str(), &st);
  int result;
  {
    // The stop and the progress display live only in this block, so both are gone before any
    // message below is printed.
    front::InterruptStop stop;
    Progress progress(bam, static_cast<std::uint64_t>(st.st_size), !quiet && ::isatty(2));
    // Captures nothing, so it can be passed as a plain function pointer; the stop object travels
    // through the void pointer.
    const auto ask = [](void* data) {
      return static_cast<front::InterruptStop*>(data)->takeStop();
    };
    result = hts::bam_index_build2(bam.c_str(), bai.c_str(), ask, &stop, orCsi);
    if (result == hts::kIndexNeedsCsi) {
      // Renamed before the second build so that messages also give the new name. It is formed from
      // the input's path: an index name chosen by the caller is dropped.
      bai = bam + ".csi";
      result = hts::bam_index_build2(bam.c_str(), bai.c_str(), ask, &stop);
    }
  }
  switch (result) {
    case 0:
      break;
    case hts::kIndexNotSorted:
      std::fprintf(stderr,
                   "%s: %s is not sorted by coordinate: sort it first (seqseek sort -o %s %s), "
                   "then index the sorted file\n",
                   prefix, bam.c_str(), sortedName(bam).c_str(), bam.c_str());
      return 1;
    case hts::kIndexStopped:
      std::fprintf(stderr, "%s: stopped; %s was not written\n", prefix, bai.c_str());
      return 1;
    case hts::kIndexWriteFailed:
      std::fprintf(stderr, "%s: cannot write %s\n", prefix, bai.c_str());
      return 1;
    // Takes every other code, including a second request for CSI from the retry.
    default:
      std::fprintf(stderr,
                   "%s: %s: cannot index: the file cannot be read as BAM or CRAM, or is "
                   "damaged\n",
                   prefix, bam.c_str());
      return 1;
  }
  if (!quiet) {
    // Counted from before the first attempt, so a retry as CSI is included.
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "seqseek index: %.2f s: %s\n", seconds.count(), bai.c_str());
  }
  return 0;
}

}  // namespace seqseek::cli
