// seqseek get on an entry index: keys, numbers and regions resolved, and the entries printed as
// stored, or as samtools faidx and fqidx print sequences.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "index/region_text.hpp"
#include "tools/seqseek/get.hpp"

namespace seqseek::cli {
namespace {

using index::EntryIndex;
using index::RegionText;

// Prints text wrapped at a width, ending the last line; lines are assembled in a buffer so
// that each piece costs one write.
class Wrapped {
 public:
  explicit Wrapped(long width) : width_(static_cast<std::size_t>(width)) {}
  void operator()(std::string_view text) {
    if (width_ == 0) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      column_ += text.size();
      return;
    }
    text_.clear();
    while (!text.empty()) {
      std::size_t n = std::min(text.size(), width_ - column_);
      text_.append(text.substr(0, n));
      text.remove_prefix(n);
      column_ += n;
      if (column_ == width_) {
        text_.push_back('\n');
        column_ = 0;
      }
    }
    std::fwrite(text_.data(), 1, text_.size(), stdout);
  }
  void finish() {
    if (column_ > 0) std::fputc('\n', stdout);
    column_ = 0;
  }

 private:
  std::size_t width_;
  std::size_t column_ = 0;
  std::string text_;
};

// Lookups of the keys of what is asked for, made a batch at a time: the lookup table, the key
// list and the offset table are then read in order of position, each stretch once.
class Finder {
 public:
  explicit Finder(EntryIndex& ix) : ix_(ix) {}
  // Looks up together every key the batch may name: a NAME itself, and the KEY of a region
  // (before its last colon, or in braces).
  void prepare(std::span<const Wanted> batch, bool all) {
    found_.clear();
    std::vector<std::string_view> keys;
    for (const Wanted& w : batch) {
      const std::string_view name = w.name;
      keys.push_back(name);
      if (w.bed) continue;
      if (name.size() > 1 && name.front() == '{') {
        if (const std::size_t close = name.find('}'); close != std::string_view::npos)
          keys.push_back(name.substr(1, close - 1));
      } else if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
        keys.push_back(name.substr(0, colon));
      }
    }
    std::vector<std::vector<std::uint64_t>> entries = ix_.findMany(keys);
    std::vector<std::uint64_t> wanted;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      for (std::size_t j = 0; j < entries[k].size() && (all || j == 0); ++j)
        wanted.push_back(entries[k][j]);
      found_.emplace(std::string(keys[k]), std::move(entries[k]));
    }
    ix_.prepare(wanted);
  }
  const std::vector<std::uint64_t>& find(std::string_view key) {
    auto it = found_.find(std::string(key));
    if (it != found_.end()) return it->second;
    if (found_.size() >= 4096) found_.clear();
    return found_.emplace(std::string(key), ix_.find(key)).first->second;
  }

 private:
  EntryIndex& ix_;
  std::unordered_map<std::string, std::vector<std::uint64_t>> found_;
};

// What one Wanted resolved to: entries (one, or every one of a key) and the range of each.
struct Resolved {
  std::vector<std::uint64_t> entries;
  std::uint64_t begin = 0;
  std::uint64_t end = UINT64_MAX;
  bool whole = true;    // a key or #N, not a region: printed as stored unless asked otherwise
  bool byKey = false;   // found by key (so several entries may have it)
  std::string shown;    // the name printed
  std::string problem;  // why nothing was found, when it is not "not found"
};

class EntryPrinter {
 public:
  EntryPrinter(EntryIndex& ix, const GetOptions& o)
      : ix_(ix), o_(o), finder_(ix), fasta_(ix.kind() == "fasta"), fastq_(ix.kind() == "fastq") {}

  bool sequences() const { return fasta_ || fastq_; }
  Finder& finder() { return finder_; }

  // Prints one Wanted; false when it names nothing (reported by the caller).
  bool print(const Wanted& w, std::string& problem) {
    Resolved r = resolve(w);
    if (r.entries.empty()) {
      problem = r.problem;
      return false;
    }
    if (r.entries.size() > 1 && !o_.all && !o_.quiet) {
      std::fprintf(stderr,
                   "seqseek get: %s: %zu entries have this key; the first is printed (--all "
                   "prints every one)\n",
                   w.name.c_str(), r.entries.size());
    }
    const bool reverse = o_.reverse || w.minus;
    if (reverse) r.shown += "/rc";
    if (!w.label.empty()) r.shown += " " + w.label;
    for (std::uint64_t i : r.entries) {
      if (fasta_ && !(r.whole && !r.byKey && !reverse))
        printFasta(i, r, reverse);
      else if (fastq_ && (!r.whole || reverse || o_.fasta))
        printFastq(i, r, reverse);
      else
        ix_.entry(
            i, [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
      if (!o_.all) break;
    }
    return true;
  }

 private:
  Resolved resolve(const Wanted& w) {
    Resolved r;
    r.shown = w.bed ? bedRegionName(w) : w.name;
    if (w.bed) {
      r.entries = finder_.find(w.name);
      r.byKey = true;
      r.whole = false;
      r.begin = w.begin;
      r.end = w.end;
      return r;
    }
    if (sequences()) {
      const RegionText t = index::parseRegionText(w.name, [this](std::string_view name) {
        const std::vector<std::uint64_t>& found = finder_.find(name);
        return found.empty() ? std::int64_t{-1} : static_cast<std::int64_t>(found.front());
      });
      if (t.outcome == RegionText::Outcome::kMalformed) {
        r.problem = t.problem;
        return r;
      }
      if (t.outcome == RegionText::Outcome::kAmbiguous && !o_.quiet) {
        std::fprintf(stderr, "seqseek get: %s: %s; the entry %s is printed\n", w.name.c_str(),
                     t.problem.c_str(), w.name.c_str());
      }
      if (t.outcome != RegionText::Outcome::kNotFound) {
        r.entries = finder_.find(t.name);
        r.byKey = true;
        r.whole = t.name == w.name;
        r.begin = t.begin;
        r.end = t.end;
        return r;
      }
    } else {
      r.entries = finder_.find(w.name);
      r.byKey = true;
      if (!r.entries.empty()) return r;
    }
    r.byKey = false;
    const std::string& n = w.name;
    if (n.size() > 1 && n[0] == '#' && n.find_first_not_of("0123456789", 1) == std::string::npos) {
      const std::uint64_t number = std::strtoull(n.c_str() + 1, nullptr, 10);
      if (number > 0 && number <= ix_.count()) r.entries = {number - 1};
    }
    return r;
  }

  void printFasta(std::uint64_t i, const Resolved& r, bool reverse) {
    ix_.fastaLength(i);  // the entry's checks, before its header line is printed
    std::fputc('>', stdout);
    std::fwrite(r.shown.data(), 1, r.shown.size(), stdout);
    std::fputc('\n', stdout);
    Wrapped out(o_.width);
    auto sink = [&out](std::string_view bases) { out(bases); };
    if (reverse)
      ix_.fastaRegionReverseComplement(i, r.begin, r.end, sink);
    else
      ix_.fastaRegion(i, r.begin, r.end, sink);
    out.finish();
  }

  // A record as samtools fqidx prints it, the sequence and qualities cut to the range; as FASTA
  // with --fasta. An empty range still gives the four lines of a record.
  void printFastq(std::uint64_t i, const Resolved& r, bool reverse) {
    index::FastqRecord record = ix_.fastq(i);
    auto cut = [&r](std::string& text) {
      const std::size_t begin =
          static_cast<std::size_t>(std::min<std::uint64_t>(r.begin, text.size()));
      const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(r.end, text.size()));
      text = begin < end ? text.substr(begin, end - begin) : std::string();
    };
    cut(record.sequence);
    cut(record.quality);
    if (reverse) {
      index::reverseComplement(record.sequence);
      std::reverse(record.quality.begin(), record.quality.end());
    }
    std::fputc(o_.fasta ? '>' : '@', stdout);
    std::fwrite(r.shown.data(), 1, r.shown.size(), stdout);
    std::fputc('\n', stdout);
    Wrapped out(o_.width);
    out(record.sequence);
    out.finish();
    if (record.sequence.empty() && !o_.fasta) std::fputc('\n', stdout);
    if (o_.fasta) return;
    std::fputs("+\n", stdout);
    out(record.quality);
    out.finish();
    if (record.quality.empty()) std::fputc('\n', stdout);
  }

  EntryIndex& ix_;
  const GetOptions& o_;
  Finder finder_;
  bool fasta_;
  bool fastq_;
};

}  // namespace

int printEntries(EntryIndex& ix, const GetOptions& o) {
  EntryPrinter printer(ix, o);
  if ((o.reverse || o.fasta || !o.bedFiles.empty()) && !printer.sequences()) {
    std::fprintf(stderr, "seqseek get: %s: -i, --fasta and --bed are for FASTA and FASTQ files\n",
                 ix.path().c_str());
    return 1;
  }
  int status = 0;
  constexpr std::size_t kBatch = 1 << 16;  // what is looked up together
  for (std::size_t n = 0; n < o.wanted.size(); ++n) {
    const Wanted& w = o.wanted[n];
    if (n % kBatch == 0) {
      try {
        printer.finder().prepare(
            std::span<const Wanted>(o.wanted).subspan(n, std::min(kBatch, o.wanted.size() - n)),
            o.all);
      } catch (const index::Error&) {
        // Each one then meets the error on its own lookup, and is reported with it.
      }
    }
    const std::string shown = w.bed ? bedRegionName(w) : w.name;
    std::string problem;
    try {
      if (!printer.print(w, problem)) {
        std::fflush(stdout);
        if (problem.empty())
          std::fprintf(stderr, "seqseek get: %s: not found in %s\n", shown.c_str(),
                       ix.path().c_str());
        else
          std::fprintf(stderr, "seqseek get: %s: %s\n", shown.c_str(), problem.c_str());
        status = 1;
      }
    } catch (const index::Error& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "seqseek get: %s: %s\n", shown.c_str(), e.what());
      status = 1;
    }
  }
  return status;
}

}  // namespace seqseek::cli
