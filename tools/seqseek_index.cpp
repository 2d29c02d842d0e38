// seqseek index: builds the entry index of a file by calling the entrymap module through the
// runtime, with a user's defaults (the kind from the content, keys on, 8-byte offsets).
#include <getopt.h>
#include <htslib/bgzf.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "index/bgzf_handle.hpp"
#include "index/pending_file.hpp"
#include "runtime/zulrt.hpp"
#include "tools/seqseek.hpp"
#include "tools/seqseek_progress.hpp"

namespace seqseek::cli {
namespace {

namespace rt = seqseek::rt;

// Builds an entry index by preparing the arguments of the entrymap module and guarding its one
// call. Parsing fills an IndexRequest; buildIndex then sniffs the input, fills in what the user
// left open and gives the module a temporary path. Only a call without error is followed by the
// commit that puts the index under its final name, after which the source is recorded and, for
// BGZF input, a .gzi is written. Ctrl-C is turned into a stop request to the runtime just for the
// length of the call. Build errors are printed here, so callers need only the status.
constexpr const char kUsage[] = R"(Usage: seqseek index [OPTIONS] FILE

Builds FILE.idx, the entry index of FILE: where every entry starts and ends, and its key.
The kind of file is told from its content unless -k says it: a first non-blank byte '>' is
fasta, '@' is fastq, a first line starting with LOCUS (GenBank) or ID (EMBL, UniProt) is flat
with entries ended by //, anything else is a table of tab-separated fields keyed by the first.
A BGZF-compressed FILE (bgzip) is indexed through its blocks, and FILE.gzi is written with it.

Options:
  -o, --output INDEX         write INDEX instead of FILE.idx
  -k, --kind KIND            fasta, fastq, table, mrtab (rows of one key form an entry) or flat
      --no-keys              store no keys (entries are then fetched by number only)
      --narrow               4-byte offsets (files under 4 GiB); the default is 8 bytes
      --contiguous           tables and flat files: store one boundary per entry, not a pair
      --key-column N         tables: the key is field N, counted from 1 as cut -f does (default 1)
  -d, --delimiter CHAR       tables: the field delimiter (default a tab; \t also means a tab)
      --comment-prefix TEXT  tables: skip lines starting with TEXT
      --header-prefix TEXT   tables and flat files: skip leading lines starting with TEXT
      --key-marker TEXT      flat files: the key is the word after TEXT (default LOCUS or ID
                             as told from the content, else the entry's first word)
      --entry-delimiter TEXT flat files: lines starting with TEXT end an entry (default //)
  -q, --quiet                no progress line
  -h, --help                 print this help

One summary line (entries, lines, seconds) goes to stderr; on a terminal a progress line is
redrawn while the file is read. Ctrl-C stops the build and leaves no index behind.
Exit status: 0 done, 1 the file could not be indexed, 2 misuse.
)";

constexpr std::size_t kMaxPath = 255;  // what the indexer accepts for each path

// Every Ctrl-C during the build only makes the stop pending: the indexer ends through its own
// stop path, and the temporary index is then removed.
extern "C" void onInterrupt(int) { rt::requestInterrupt(); }

// Restores the previous SIGINT handling when the build ends.
class InterruptScope {
 public:
  InterruptScope() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls cut short by the signal resume where they can, so a Ctrl-C
    // does not surface as a read or write failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptScope() {
    // The old handler comes back before the request is cleared; in the other order a late Ctrl-C
    // could set the request again and carry it into a later build.
    sigaction(SIGINT, &previous_, nullptr);
    rt::clearInterrupt();
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  struct sigaction previous_ {};
};

struct Sniffed {
  std::string kind;
  std::string keyMarker;
  bool compressed = false;
};

// The kind of a file from its first bytes (decompressed when it is BGZF).
Sniffed sniff(const std::string& path) {
  index::Bgzf fp(bgzf_open(path.c_str(), "r"));
  if (!fp) throw index::Error(path + ": cannot open: " + std::strerror(errno));
  Sniffed s;
  int compression = bgzf_compression(fp.get());
  // bgzf_compression gives 0 for a plain file, 1 for ordinary gzip and 2 for BGZF. Ordinary gzip
  // lacks the independent blocks that random access needs, so it is refused.
  if (compression == 1)
    throw index::Error(path + " is gzip-compressed but not BGZF: recompress it with bgzip");
  s.compressed = compression == 2;
  std::string head(64 * 1024, '\0');
  ssize_t got = bgzf_read(fp.get(), head.data(), head.size());
  if (got < 0) throw index::Error(path + ": cannot read: the file is damaged or truncated");
  head.resize(static_cast<std::size_t>(got));
  std::size_t first = head.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && head[first] == '>') {
    s.kind = "fasta";
  } else if (first != std::string::npos && head[first] == '@') {
    s.kind = "fastq";
  } else {
    std::size_t line = first == std::string::npos ? head.size() : head.rfind('\n', first);
    // line becomes the start of the line holding the first non-blank byte. For two newlines
    // followed by LOCUS, first is 2, rfind finds the newline at 1 and line becomes 2. With no
    // newline before that byte, or no non-blank byte at all, line is 0.
    line = line == std::string::npos || line >= head.size() ? 0 : line + (head[line] == '\n');
    std::string_view text = std::string_view(head).substr(std::min(line, head.size()));
    s.kind = "flat";
    // The marker must stand at the very start of the line: an indented LOCUS falls through to
    // table, as does an empty file. ID needs the space after it, so a header line of ID and a tab
    // stays a table.
    if (text.substr(0, 5) == "LOCUS") {
      s.keyMarker = "LOCUS";
    } else if (text.substr(0, 3) == "ID ") {
      s.keyMarker = "ID";
    } else {
      s.kind = "table";
    }
  }
  return s;
}

char parseDelimiter(const std::string& text) {
  // A quoted \t arrives as two characters, a backslash and a t, so it is matched before the length
  // check.
  if (text == "\\t") return '\t';
  if (text.size() != 1) throw UsageError("-d takes one character, not '" + text + "'");
  return text[0];
}

int parseKeyColumn(const char* text) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  // strtol returns its largest or smallest value on overflow, so huge numbers fail the range test
  // too, and *end catches trailing text such as 3x.
  if (*text == '\0' || *end != '\0' || n < 1 || n > 256)
    throw UsageError(std::string("--key-column takes a field number from 1 to 256, not '") + text + "'");
  return static_cast<int>(n);
}

IndexRequest parseIndex(int argc, char** argv, bool& help) {
  // Codes of options without a short letter start at 256, above any character code, so they cannot
  // clash with the letters in the switch.
  enum { kNoKeys = 256, kNarrow, kContiguous, kKeyColumn, kComment, kHeader, kMarker, kEntryDelim };
  static const option kOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"kind", required_argument, nullptr, 'k'},
      {"no-keys", no_argument, nullptr, kNoKeys},
      {"narrow", no_argument, nullptr, kNarrow},
      {"contiguous", no_argument, nullptr, kContiguous},
      {"key-column", required_argument, nullptr, kKeyColumn},
      {"delimiter", required_argument, nullptr, 'd'},
      {"comment-prefix", required_argument, nullptr, kComment},
      {"header-prefix", required_argument, nullptr, kHeader},
      {"key-marker", required_argument, nullptr, kMarker},
      {"entry-delimiter", required_argument, nullptr, kEntryDelim},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  IndexRequest r;
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, ":o:k:d:qh", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'o': r.output = optarg; break;
      case 'k': r.kind = optarg; break;
      case kNoKeys: r.keys = false; break;
      case kNarrow: r.narrow = true; break;
      case kContiguous: r.contiguous = true; break;
      case kKeyColumn: r.keyColumn = parseKeyColumn(optarg); break;
      case 'd': r.fieldDelimiter = parseDelimiter(optarg); break;
      case kComment: r.commentPrefix = optarg; break;
      case kHeader: r.headerPrefix = optarg; break;
      // The Given flags tell an empty value from an absent option: an empty --key-marker stays
      // empty and is not replaced by the sniffed one.
      case kMarker: r.keyMarker = optarg; r.keyMarkerGiven = true; break;
      case kEntryDelim: r.entryDelimiter = optarg; r.entryDelimiterGiven = true; break;
      case 'q': r.quiet = true; break;
      case 'h': help = true; return r;
      case ':': throw UsageError(std::string(argv[optind - 1]) + " needs a value");
      default: throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind + 1 != argc) throw UsageError(optind == argc ? "no FILE given" : "give one FILE");
  r.input = argv[optind];
  const char* kinds[] = {"fasta", "fastq", "table", "mrtab", "flat"};
  // An empty kind passes here, and buildIndex replaces it with the sniffed one.
  if (!r.kind.empty() && std::none_of(std::begin(kinds), std::end(kinds),
                                      [&](const char* k) { return r.kind == k; }))
    throw UsageError("unknown kind '" + r.kind + "' (fasta, fastq, table, mrtab or flat)");
  return r;
}

std::string moduleMessage(const rt::CallError& e) {
  return e.message + " (" + e.identifier + ")";
}

}  // namespace

int buildIndex(IndexRequest r) {
  if (r.output.empty()) r.output = r.input + ".idx";
  Sniffed sniffed;
  try {
    // This runs even when -k names the kind, because it also finds out whether the file is BGZF
    // and refuses ordinary gzip.
    sniffed = sniff(r.input);
  } catch (const index::Error& e) {
    std::fprintf(stderr, "%s: %s\n", r.command.c_str(), e.what());
    return kDataError;
  }
  if (r.kind.empty()) {
    r.kind = sniffed.kind;
    // The sniffed marker goes only with the sniffed kind: with -k flat and no --key-marker, the
    // marker stays empty.
    if (!r.keyMarkerGiven) r.keyMarker = sniffed.keyMarker;
  }
  if (r.kind == "flat" && !r.entryDelimiterGiven) r.entryDelimiter = "//";

  // The indexer writes under a temporary name: a stopped or failed build leaves nothing, and an
  // older index of the same name stays whole until the new one replaces it.
  index::PendingFile pending(r.output);
  if (!pending.ok()) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", r.command.c_str(), r.output.c_str(),
                 std::strerror(pending.error()));
    return kDataError;
  }
  // The temporary path is measured, not the final name, because it is the one the indexer
  // receives. The cast gives both list elements the same pointer type, which the braced list
  // needs.
  for (const std::string* p : {static_cast<const std::string*>(&r.input), &pending.path()}) {
    if (p->size() > kMaxPath) {
      std::fprintf(stderr, "%s: the path %s is longer than %zu bytes: use a shorter one\n",
                   r.command.c_str(), p->c_str(), kMaxPath);
      return kDataError;
    }
  }
  std::vector<rt::ArrayPtr> inputs;
  auto text = [&](const std::string& t) { inputs.emplace_back(rt::createText(t)); };
  auto number = [&](double v) { inputs.emplace_back(kvCreateDoubleScalar(v)); };
  // The module takes these twelve inputs by position, so their order must match what it expects.
  // Flags travel as 0 or 1, and narrow is inverted: 1 asks for the wide offsets.
  text(r.kind);
  text(r.input);
  text(pending.path());
  number(r.narrow ? 0 : 1);
  number(r.contiguous ? 1 : 0);
  number(r.keys ? 1 : 0);
  // Field 1 on the command line is field 0 for the module.
  number(r.keyColumn - 1);
  text(r.keyMarker);
  text(r.commentPrefix);
  text(r.headerPrefix);
  text(std::string(1, r.fieldDelimiter));
  text(r.entryDelimiter);
  // raw only borrows the arrays held in inputs, so inputs must stay alive and unchanged until the
  // call returns.
  std::vector<const kvArray*> raw;
  for (const auto& a : inputs) raw.push_back(a.get());

  // The optional lets the module be loaded inside the try block and still be there for the call
  // after it.
  std::optional<rt::Module> module;
  try {
    module.emplace(rt::Module::load("entrymap"));
  } catch (const rt::LoadError& e) {
    std::fprintf(stderr, "%s: %s\n", r.command.c_str(), e.what());
    return kDataError;
  }
  // st starts zeroed, so the progress display gets a size of 0 if stat fails.
  struct stat st {};
  ::stat(r.input.c_str(), &st);
  auto start = std::chrono::steady_clock::now();
  rt::CallResult result;
  {
    // Progress is declared second and so destroyed first, while the Ctrl-C handler is still in
    // place. The braces end both before any result is reported.
    InterruptScope interrupts;
    Progress progress(r.input, static_cast<std::uint64_t>(st.st_size), !r.quiet && ::isatty(2));
    result = module->call(2, raw);
  }
  std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (result.error) {
    // Only the end of the identifier is compared, so a stop is recognised whatever prefix comes
    // before it.
    if (result.error->identifier.ends_with(":IterruptedByUser")) {
      std::fprintf(stderr, "%s: stopped; %s was not written\n", r.command.c_str(), r.output.c_str());
    } else {
      std::fprintf(stderr, "%s: %s: %s\n", r.command.c_str(), r.input.c_str(),
                   moduleMessage(*result.error).c_str());
    }
    return kDataError;
  }
  // The commit must come before recordSource, which is given the final name.
  if (!pending.commit()) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", r.command.c_str(), r.output.c_str(),
                 std::strerror(pending.error()));
    return kDataError;
  }
  try {
    index::recordSource(r.output, r.input, r.kind);
    // A .gzi left from an earlier version of the file would misplace regions: the file was just
    // read whole, so one more pass writes a fresh one.
    if (sniffed.compressed) index::buildGzi(r.input);
  } catch (const index::Error& e) {
    std::fprintf(stderr, "%s: %s\n", r.command.c_str(), e.what());
    return kDataError;
  }
  // An output the module did not return counts as 0, so the summary is printed either way.
  double entries = result.outputs.size() > 0 ? kvGetScalar(result.outputs[0].get()) : 0;
  double lines = result.outputs.size() > 1 ? kvGetScalar(result.outputs[1].get()) : 0;
  std::fprintf(stderr, "seqseek index: %.0f entries, %.0f lines, %.2f s: %s\n", entries, lines,
               seconds.count(), r.output.c_str());
  return kDone;
}

int indexMain(int argc, char** argv) {
  IndexRequest request;
  if (std::optional<int> answered =
          readCommandLine("index", kUsage, parseIndex, argc, argv, request))
    return *answered;
  return buildIndex(std::move(request));
}

}  // namespace seqseek::cli
