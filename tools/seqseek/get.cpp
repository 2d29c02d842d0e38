// seqseek get: prints entries by key or number, and FASTA regions as samtools faidx does.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/seqseek/command.hpp"
#include "tools/seqseek/file_order.hpp"

namespace seqseek::cli {
namespace {

constexpr const char kUsage[] = R"(Usage: seqseek get [OPTIONS] INDEX_OR_FILE [NAME ...]

Prints the entries NAME of an indexed file, in the order given. A NAME is
  KEY               the entry with this key (the first, with a warning, when several have it)
  #N                the N-th entry, counted from 1, as stored
  KEY:BEGIN-END     FASTA: bases BEGIN to END of the entry, 1-based and inclusive
  KEY:BEGIN         FASTA: bases from BEGIN to the end of the entry
FASTA entries named by key or region are printed as >NAME and the bases wrapped at -l, as
samtools faidx prints them; a region past the end of an entry is cut at the end. Other entries
are printed byte for byte as stored.
Given a data file instead of an index, FILE.idx beside it is used, and built when missing.

Options:
  -l, --length WIDTH     FASTA line width (default 60; 0: one line)
  -r, --region-file FILE read NAMEs from FILE, one per line
      --all              print every entry of a key that several entries have
  -q, --quiet            no warnings or notes on stderr (errors are still reported)
  -h, --help             print this help

Exit status: 0 done, 1 a NAME was not found or a file could not be read (named on stderr; the
other NAMEs are still printed), 2 misuse.
)";

struct GetOptions {
  long width = 60;
  bool all = false;
  bool quiet = false;
  std::string index;
  std::vector<std::string> names;
};

// Prints bases wrapped at a width, ending the last line; lines are assembled in a buffer so
// that each piece of bases costs one write.
class Wrapped {
 public:
  Wrapped(long width, Output& out) : width_(static_cast<std::size_t>(width)), out_(out) {}
  void operator()(std::string_view bases) {
    if (width_ == 0) {
      out_.write(bases);
      column_ += bases.size();
      return;
    }
    text_.clear();
    while (!bases.empty()) {
      std::size_t n = std::min(bases.size(), width_ - column_);
      text_.append(bases.substr(0, n));
      bases.remove_prefix(n);
      column_ += n;
      if (column_ == width_) {
        text_.push_back('\n');
        column_ = 0;
      }
    }
    out_.write(text_);
  }
  void finish() {
    if (column_ > 0) out_.write("\n");
    column_ = 0;
  }

 private:
  std::size_t width_;
  Output& out_;
  std::size_t column_ = 0;
  std::string text_;
};

void printRaw(index::EntryIndex& ix, std::uint64_t i, Output& out) {
  ix.entry(i, [&out](std::string_view piece) { out.write(piece); });
}

void printFasta(index::EntryIndex& ix, std::uint64_t i, const std::string& name,
                std::uint64_t begin, std::uint64_t end, long width, Output& out) {
  out.write(">" + name + "\n");
  Wrapped wrapped(width, out);
  ix.fastaRegion(i, begin, end, [&wrapped](std::string_view bases) { wrapped(bases); });
  wrapped.finish();
}

// "123" or "1,234"; false when the text is not such a number.
bool parsePosition(std::string_view text, std::uint64_t& value) {
  value = 0;
  bool digits = false;
  for (char c : text) {
    if (c == ',') continue;
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    digits = true;
  }
  return digits;
}

// "BEGIN-END", "BEGIN", "BEGIN-" or "-END" (1-based, inclusive) as 0-based [begin, end), read
// as samtools reads them: an END of 0 means the end of the entry, and a BEGIN of 0 the start
// when no END follows but an empty region before an END.
bool parseRange(std::string_view text, std::uint64_t& begin, std::uint64_t& end) {
  std::size_t dash = text.find('-');
  std::uint64_t first = 1;
  if (!(dash == 0 && text.size() > 1) && !parsePosition(text.substr(0, dash), first)) return false;
  end = UINT64_MAX;
  if (dash != std::string_view::npos && dash + 1 < text.size()) {
    if (!parsePosition(text.substr(dash + 1), end)) return false;
    if (end == 0) end = UINT64_MAX;
  }
  begin = first > 0 ? first - 1 : end == UINT64_MAX ? 0 : UINT64_MAX;
  return true;
}

// Lookups of the keys already asked for: a names file of regions names a few keys many times.
class Finder {
 public:
  explicit Finder(index::EntryIndex& ix) : ix_(ix) {}
  const std::vector<std::uint64_t>& find(std::string_view key) {
    auto it = found_.find(std::string(key));
    if (it != found_.end()) return it->second;
    if (found_.size() >= 4096) found_.clear();
    return found_.emplace(std::string(key), ix_.find(key)).first->second;
  }

 private:
  index::EntryIndex& ix_;
  std::unordered_map<std::string, std::vector<std::uint64_t>> found_;
};

// What a NAME names: its entries (all that have its key), and for FASTA a region of them.
struct Target {
  std::vector<std::uint64_t> entries;
  bool byNumber = false;  // #N: printed as stored
  std::uint64_t begin = 0;
  std::uint64_t end = UINT64_MAX;
};

// The entries of NAME; none when it names nothing.
std::optional<Target> resolve(index::EntryIndex& ix, Finder& finder, const std::string& name) {
  Target t;
  if (name.size() > 1 && name[0] == '#' && name.find_first_not_of("0123456789", 1) == std::string::npos) {
    std::uint64_t n = std::strtoull(name.c_str() + 1, nullptr, 10);
    if (n == 0 || n > ix.count()) return std::nullopt;
    t.entries = {n - 1};
    t.byNumber = true;
    return t;
  }
  t.entries = finder.find(name);
  std::size_t colon = name.rfind(':');
  if (t.entries.empty() && ix.kind() == "fasta" && colon != std::string::npos &&
      parseRange(std::string_view(name).substr(colon + 1), t.begin, t.end)) {
    t.entries = finder.find(std::string_view(name).substr(0, colon));
  }
  if (t.entries.empty()) return std::nullopt;
  return t;
}

// Where NAME reads in the file: its first entry's offset and its region's first base.
Place placeOf(index::EntryIndex& ix, Finder& finder, const std::string& name) {
  try {
    std::optional<Target> t = resolve(ix, finder, name);
    if (t) return {ix.span(t->entries[0]).begin, t->begin};
  } catch (const index::Error&) {
    // Reported when the name is printed.
  }
  return {0, 0};
}

// Prints one NAME; false when it names nothing. A warning for the user goes to `message`.
bool printName(index::EntryIndex& ix, Finder& finder, const std::string& name, const GetOptions& o,
               Output& out, std::string& message) {
  std::optional<Target> t = resolve(ix, finder, name);
  if (!t) return false;
  if (t->byNumber) {
    printRaw(ix, t->entries[0], out);
    return true;
  }
  bool fasta = ix.kind() == "fasta";
  if (t->entries.size() > 1 && !o.all && !o.quiet) {
    message += "seqseek get: " + name + ": " + std::to_string(t->entries.size()) +
               " entries have this key; the first is printed (--all prints every one)\n";
  }
  for (std::uint64_t i : t->entries) {
    if (fasta && t->end < t->begin + 1 && t->begin != UINT64_MAX) {
      out.write(">" + name + "\n");
      throw index::Error("the region ends before it begins");
    }
    if (fasta)
      printFasta(ix, i, name, t->begin, t->end, o.width, out);
    else
      printRaw(ix, i, out);
    if (!o.all) break;
  }
  return true;
}

GetOptions parseGet(int argc, char** argv, bool& help) {
  enum { kAll = 256 };
  static const option kOptions[] = {{"length", required_argument, nullptr, 'l'},
                                    {"region-file", required_argument, nullptr, 'r'},
                                    {"all", no_argument, nullptr, kAll},
                                    {"quiet", no_argument, nullptr, 'q'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  GetOptions o;
  std::vector<std::string> files;
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, ":l:r:qh", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'l': {
        char* end = nullptr;
        o.width = std::strtol(optarg, &end, 10);
        if (*optarg == '\0' || *end != '\0' || o.width < 0)
          throw UsageError(std::string("-l takes a line width of 0 or more, not '") + optarg + "'");
        break;
      }
      case 'r': files.emplace_back(optarg); break;
      case kAll: o.all = true; break;
      case 'q': o.quiet = true; break;
      case 'h': help = true; return o;
      case ':': throw UsageError(std::string(argv[optind - 1]) + " needs a value");
      default: throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind >= argc) throw UsageError("no INDEX_OR_FILE given");
  o.index = argv[optind++];
  for (; optind < argc; ++optind) o.names.emplace_back(argv[optind]);
  for (const std::string& file : files) {
    std::ifstream in(file);
    if (!in) throw UsageError("cannot read the names file " + file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) o.names.push_back(std::move(line));
    }
  }
  if (o.names.empty()) throw UsageError("no NAME given");
  return o;
}

}  // namespace

int getMain(int argc, char** argv) {
  GetOptions o;
  if (std::optional<int> answered = readCommandLine("get", kUsage, parseGet, argc, argv, o))
    return *answered;
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  int status = kDone;
  try {
    std::optional<index::EntryIndex> ix = openIndexOrFile(o.index, o.quiet, "seqseek get");
    if (!ix) return kDataError;
    ix->checkSource();
    Finder finder(*ix);
    OrderedPrint how;
    how.place = [&](const std::string& name) { return placeOf(*ix, finder, name); };
    how.print = [&](const std::string& name, Output& out) {
      Printed p;
      try {
        p.failed = !printName(*ix, finder, name, o, out, p.message);
        if (p.failed) p.message += "seqseek get: " + name + ": not found in " + ix->path() + "\n";
      } catch (const index::Error& e) {
        p.message += "seqseek get: " + name + ": " + e.what() + "\n";
        p.failed = true;
      }
      return p;
    };
    if (!printInFileOrder(o.names, how)) status = kDataError;
  } catch (const index::Error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "seqseek get: %s\n", e.what());
    status = kDataError;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("seqseek get: writing the output");
    return kDataError;
  }
  return status;
}

}  // namespace seqseek::cli
