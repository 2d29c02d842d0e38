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
#include "tools/seqseek/file_order.hpp"
#include "tools/seqseek/get.hpp"

namespace seqseek::cli {
namespace {

using index::EntryIndex;
using index::RegionText;

// Prints text wrapped at a width, ending the last line; lines are assembled in a buffer so
// that each piece costs one write.
class Wrapped {
 public:
  Wrapped(long width, Output& out) : width_(static_cast<std::size_t>(width)), out_(out) {}
  void operator()(std::string_view text) {
    if (width_ == 0) {
      out_.write(text);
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

// Lookups of the keys of what is asked for, made a batch at a time: the lookup table, the key
// list and the offset table are then read in order of position, each stretch once. What a
// Wanted of the batch names is found again by its place in the batch.
class Finder {
 public:
  explicit Finder(EntryIndex& ix) : ix_(ix) {}
  // Looks up together every key the batch may name: a NAME itself, and the KEY of a region
  // (before its last colon, or in braces).
  void prepare(std::span<const Wanted> batch, bool all) {
    found_.clear();
    batch_ = batch;
    keys_.clear();
    named_.assign(batch.size(), Named{});
    for (std::size_t k = 0; k < batch.size(); ++k) {
      const std::string_view name = batch[k].name;
      named_[k].name = keys_.size();
      keys_.push_back(name);
      if (batch[k].bed) continue;
      std::string_view key;
      if (name.size() > 1 && name.front() == '{') {
        if (const std::size_t close = name.find('}'); close != std::string_view::npos)
          key = name.substr(1, close - 1);
        else
          continue;
      } else if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
        key = name.substr(0, colon);
      } else {
        continue;
      }
      named_[k].region = keys_.size();
      keys_.push_back(key);
    }
    entries_ = ix_.findMany(keys_);
    std::vector<std::uint64_t> wanted;
    for (const std::vector<std::uint64_t>& found : entries_)
      for (std::size_t j = 0; j < found.size() && (all || j == 0); ++j) wanted.push_back(found[j]);
    ix_.prepare(wanted);
  }
  // The entries of `key`: w's name or the key of its region, for a Wanted of the batch.
  const std::vector<std::uint64_t>& find(const Wanted& w, std::string_view key) {
    if (!batch_.empty() && &w >= batch_.data() && &w < batch_.data() + batch_.size()) {
      const Named& n = named_[static_cast<std::size_t>(&w - batch_.data())];
      if (keys_[n.name] == key) return entries_[n.name];
      if (n.region != kNone && keys_[n.region] == key) return entries_[n.region];
    }
    auto it = found_.find(std::string(key));
    if (it != found_.end()) return it->second;
    if (found_.size() >= 4096) found_.clear();
    return found_.emplace(std::string(key), ix_.find(key)).first->second;
  }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  struct Named {
    std::size_t name = kNone;    // in keys_
    std::size_t region = kNone;  // the key of its region, when it reads as one
  };

  EntryIndex& ix_;
  std::span<const Wanted> batch_;
  std::vector<Named> named_;
  std::vector<std::string_view> keys_;
  std::vector<std::vector<std::uint64_t>> entries_;
  std::unordered_map<std::string, std::vector<std::uint64_t>> found_;  // other keys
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

  // Where a Wanted reads in the file, for the order of a batch: its first entry's offset and
  // its region's first base (nothing found sorts first, and is reported when printed).
  Place placeOf(const Wanted& w) {
    try {
      std::string warnings;
      const Resolved r = resolve(w, warnings);
      if (!r.entries.empty()) return {ix_.span(r.entries.front()).begin, r.begin};
    } catch (const index::Error&) {
    }
    return {0, 0};
  }

  // Prints one Wanted to out; false when it names nothing. Lines for stderr (warnings, and why
  // nothing was printed) go to `message`.
  bool print(const Wanted& w, Output& out, std::string& message, std::string& problem) {
    Resolved r = resolve(w, message);
    if (r.entries.empty()) {
      problem = r.problem;
      return false;
    }
    if (r.entries.size() > 1 && !o_.all && !o_.quiet) {
      message += "seqseek get: " + w.name + ": " + std::to_string(r.entries.size()) +
                 " entries have this key; the first is printed (--all prints every one)\n";
    }
    const bool reverse = o_.reverse || w.minus;
    if (reverse) r.shown += "/rc";
    if (!w.label.empty()) r.shown += " " + w.label;
    for (std::uint64_t i : r.entries) {
      if (fasta_ && !(r.whole && !r.byKey && !reverse))
        printFasta(i, r, reverse, out);
      else if (fastq_ && (!r.whole || reverse || o_.fasta))
        printFastq(i, r, reverse, out);
      else
        ix_.entry(i, [&out](std::string_view piece) { out.write(piece); });
      if (!o_.all) break;
    }
    return true;
  }

 private:
  Resolved resolve(const Wanted& w, std::string& warnings) {
    Resolved r;
    r.shown = w.bed ? bedRegionName(w) : w.name;
    if (w.bed) {
      r.entries = finder_.find(w, w.name);
      r.byKey = true;
      r.whole = false;
      r.begin = w.begin;
      r.end = w.end;
      return r;
    }
    if (sequences()) {
      const RegionText t = index::parseRegionText(w.name, [this, &w](std::string_view name) {
        const std::vector<std::uint64_t>& found = finder_.find(w, name);
        return found.empty() ? std::int64_t{-1} : static_cast<std::int64_t>(found.front());
      });
      if (t.outcome == RegionText::Outcome::kMalformed) {
        r.problem = t.problem;
        return r;
      }
      if (t.outcome == RegionText::Outcome::kAmbiguous && !o_.quiet) {
        warnings +=
            "seqseek get: " + w.name + ": " + t.problem + "; the entry " + w.name + " is printed\n";
      }
      if (t.outcome != RegionText::Outcome::kNotFound) {
        r.entries = finder_.find(w, t.name);
        r.byKey = true;
        r.whole = t.name == w.name;
        r.begin = t.begin;
        r.end = t.end;
        return r;
      }
    } else {
      r.entries = finder_.find(w, w.name);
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

  void printFasta(std::uint64_t i, const Resolved& r, bool reverse, Output& out) {
    ix_.fastaLength(i);  // the entry's checks, before its header line is printed
    out.write(">" + r.shown + "\n");
    Wrapped wrapped(o_.width, out);
    auto sink = [&wrapped](std::string_view bases) { wrapped(bases); };
    if (reverse)
      ix_.fastaRegionReverseComplement(i, r.begin, r.end, sink);
    else
      ix_.fastaRegion(i, r.begin, r.end, sink);
    wrapped.finish();
  }

  // A record as samtools fqidx prints it, the sequence and qualities cut to the range; as FASTA
  // with --fasta. An empty range still gives the four lines of a record.
  void printFastq(std::uint64_t i, const Resolved& r, bool reverse, Output& out) {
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
    out.write((o_.fasta ? ">" : "@") + r.shown + "\n");
    Wrapped wrapped(o_.width, out);
    wrapped(record.sequence);
    wrapped.finish();
    if (record.sequence.empty() && !o_.fasta) out.write("\n");
    if (o_.fasta) return;
    out.write("+\n");
    wrapped(record.quality);
    wrapped.finish();
    if (record.quality.empty()) out.write("\n");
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
  // In batches: their keys looked up together, then read in the order they lie in the file,
  // and printed in the order given.
  OrderedPrint how;
  how.prepare = [&](std::size_t from, std::size_t to) {
    try {
      printer.finder().prepare(std::span<const Wanted>(o.wanted).subspan(from, to - from), o.all);
    } catch (const index::Error&) {
      // Each one then meets the error on its own lookup, and is reported with it.
    }
  };
  how.place = [&](std::size_t k) { return printer.placeOf(o.wanted[k]); };
  how.print = [&](std::size_t k, Output& out) {
    const Wanted& w = o.wanted[k];
    const std::string shown = w.bed ? bedRegionName(w) : w.name;
    Printed p;
    std::string problem;
    try {
      if (!printer.print(w, out, p.message, problem)) {
        p.failed = true;
        p.message += problem.empty()
                         ? "seqseek get: " + shown + ": not found in " + ix.path() + "\n"
                         : "seqseek get: " + shown + ": " + problem + "\n";
      }
    } catch (const index::Error& e) {
      p.failed = true;
      p.message += "seqseek get: " + shown + ": " + e.what() + "\n";
    }
    return p;
  };
  return printInFileOrder(o.wanted.size(), how) ? 0 : 1;
}

}  // namespace seqseek::cli
