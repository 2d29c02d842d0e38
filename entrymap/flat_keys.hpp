// The keys of flat records as the users of each record format know them: GenBank's
// accession.version, EMBL's accession with its sequence version, UniProt's first accession, or
// the word after a marker the caller chose; each with its fallbacks when the record lacks it.
#pragma once

#include <cstdint>
#include <string>

#include "entrymap/entrymap.hpp"
#include "entrymap/line_text.hpp"

namespace seqseek::entrymap {

// The key of one record, from its content lines in order. A candidate of a higher level
// replaces the one found so far; the record's first line gives level 0.
class RecordKey {
 public:
  RecordKey(FlatKeys rules, const std::string& marker) : rules_(rules), marker_(marker) {}

  // Starts a new record.
  void reset() {
    key_.clear();
    level_ = -1;
    done_ = false;
    firstLine_ = true;
  }
  // Looks at one content line of the record.
  void look(LineText& text);
  // Whether later lines can no longer change the key.
  bool done() const noexcept { return done_; }
  bool found() const noexcept { return level_ >= 0; }
  // Whether the key came from the caller's marker (always false without one).
  bool fromMarker() const noexcept { return !marker_.empty() && level_ == kMarkerLevel; }
  const std::string& key() const noexcept { return key_; }

 private:
  static constexpr int kMarkerLevel = 3;
  void offer(int level, std::string word, bool replaceEqual = false);
  void lookGenBank(LineText& text);
  void lookEmbl(LineText& text);
  void lookUniProt(LineText& text);

  FlatKeys rules_;
  const std::string& marker_;
  std::string key_;
  int level_ = -1;
  bool done_ = false;
  bool firstLine_ = true;
};

}  // namespace seqseek::entrymap
