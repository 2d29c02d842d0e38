// Flat files of multi-line records separated by delimiter lines ("//" in EMBL and GenBank files).
// A delimiter line may carry text after the delimiter; that text opens the next entry in the
// middle of the line and is read again, through the line reader, as a line of its own.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "entrymap/errors.hpp"
#include "entrymap/flat_keys.hpp"
#include "entrymap/key_word.hpp"
#include "entrymap/line_text.hpp"
#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {
namespace {

// Whether the line holds white space only.
bool isWhiteSpaceOnly(LineText& text) {
  for (std::uint64_t i = 0;; ++i) {
    int c = text.at(i);
    if (c < 0) return true;
    if (!key_word::isSpace(c)) return false;
  }
}

// What a main-loop line is. For a delimiter line followed by text, restAt receives the index of
// that text's first byte (past the delimiter and the blanks around it).
enum class LineKind { kContent, kDelimiter, kDelimiterThenText };

template <class Bytes>
LineKind classify(Bytes& bytes, std::string_view delimiter, std::uint64_t& restAt) {
  std::uint64_t c = skipBlanks(bytes, 0);
  if (bytes.at(c) == '\n') return LineKind::kContent;  // a blank line is never a delimiter
  std::uint64_t matched = prefixMatch(bytes, c, delimiter);
  if (matched == kNoMatch) return LineKind::kContent;
  c = skipBlanks(bytes, c + matched);
  int next = bytes.at(c);
  if (next == '\n' || next == '\r' || next < 0) return LineKind::kDelimiter;
  restAt = c;
  return LineKind::kDelimiterThenText;
}

// Header block at the top of the file: lines that begin (after blanks) with the header prefix,
// and blank lines among them, are passed over uncounted. The first other line is put back for
// the main loop.
void skipHeader(LineReader& in, const std::string& prefix) {
  Line line;
  while (in.next(line)) {
    LineText text(in, line);
    std::uint64_t p = skipBlanks(text, 0);
    int c = text.at(p);
    if (c == '\n' || c == '\r' || matchesPrefix(text, p, prefix)) continue;
    in.seek(line.start);
    return;
  }
}

// Lines before the first that begins with `start` (a release file's preamble) are passed over,
// counted; the first such line is put back for the main loop.
void skipPreamble(LineReader& in, const std::string& start, ScanCounts& counts, StopPoll& stop) {
  Line line;
  while (in.next(line)) {
    if (line.head.substr(0, start.size()) == start) {
      in.seek(line.start);
      return;
    }
    pollStop(stop, kIterruptedByUser);
    ++counts.lineCount;
  }
}

// The entry being read and what is known of its key.
struct OpenEntry {
  bool open = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool markerSeen = false;
  bool keyFound = false;
  std::string key;
  std::optional<RecordKey> rules;  // with IndexerArguments::keyFallback
  bool markerWanted = false;       // a keyMarker was given: a record without it is counted

  // Hands the entry on; with keys requested its key must have been found.
  void close(EntrySink& out, bool writeKeys, ScanCounts& counts) const {
    out.addEntry(start, end);
    if (!writeKeys) return;
    if (rules) {
      if (markerWanted && !rules->fromMarker()) ++counts.keyFallbacks;
      out.appendKey(rules->key());
      return;
    }
    if (!keyFound) raise(kKeyNotFound);
    out.appendKey(key);
  }

  // Hands the entry's position on and leaves its key with the piece, for whoever closes it.
  void handToPiece(EntrySink& out, bool writeKeys, ScanPiece& piece) const {
    piece.tailOpen = open;
    if (!open) return;
    out.addEntry(start, end);
    piece.tailEnd = end;
    if (!writeKeys) return;
    if (rules) {
      piece.tailFallback = markerWanted && !rules->fromMarker();
      piece.tailKey.assign(rules->key());
    } else {
      piece.tailKeyMissing = !keyFound;
      piece.tailKey = key;
    }
  }

  // Looks for the key in one content line: first the marker (anywhere in the line), then the
  // first word after it, which may be on a later line when the marker ends this one.
  void lookForKey(LineText& text, const std::string& marker) {
    std::uint64_t keyPos = 0;
    if (!markerSeen) {
      if (marker.empty()) {
        markerSeen = true;
      } else {
        std::uint64_t at = text.find(marker);
        if (at == LineText::npos) return;
        markerSeen = true;
        keyPos = at + marker.size();
      }
    }
    keyFound = readKey(text, keyPos, key);
  }
};

}  // namespace

std::uint64_t flatSyncPoint(std::string_view text, std::uint64_t from, bool complete,
                            const IndexerArguments& args) {
  std::uint64_t at = lineSyncPoint(text, from, complete);
  while (at != kMoreText && at < text.size()) {
    const std::uint64_t next = lineSyncPoint(text, at + 1, complete);
    if (next == kMoreText) break;
    HeadBytes bytes(text.substr(at, next - at));
    std::uint64_t restAt = 0;
    if (classify(bytes, args.entryDelimiter, restAt) == LineKind::kDelimiter) return next;
    at = next;
  }
  return at == text.size() ? at : kMoreText;
}

ScanCounts scanFlat(LineReader& in, EntrySink& out, const IndexerArguments& args, StopPoll& stop,
                    ScanPiece* piece) {
  const std::string& delimiter = args.entryDelimiter;
  // An empty delimiter would match every line without consuming it, and the scan would not
  // advance; the entry refuses it before the scan.
  if (delimiter.empty()) raise(kInvalidEntryDelimiter);
  const bool top = !piece || piece->top;
  if (top && !args.headerPrefix.empty()) skipHeader(in, args.headerPrefix);

  ScanCounts counts = piece ? piece->base : ScanCounts{};
  if (top && !args.recordStart.empty()) skipPreamble(in, args.recordStart, counts, stop);
  OpenEntry entry;
  if (args.keyFallback) entry.rules.emplace(args.flatKeys, args.keyMarker);
  entry.markerWanted = !args.keyMarker.empty();
  bool expectStart = true;
  // Whether the line about to be read follows a delimiter line read whole (a sync point), and
  // whether it begins a line of the file (not the text after a delimiter).
  bool afterDelimiter = !top;
  std::uint64_t delimiterStart = in.position();  // where that delimiter line began
  bool atLineStart = true;
  Line line;
  while (in.next(line)) {
    if (piece && afterDelimiter && delimiterStart >= piece->limit) {
      piece->stopped = true;
      piece->end = line.start;
      entry.handToPiece(out, args.writeKeys, *piece);
      return counts;
    }
    const bool wholeLine = std::exchange(atLineStart, true);
    afterDelimiter = false;
    pollStop(stop, kIterruptedByUser);
    std::uint64_t restAt = 0;
    LineKind kind;
    if (line.whole()) {
      HeadBytes bytes(line.head);
      kind = classify(bytes, delimiter, restAt);
    } else {
      LineText text(in, line);
      kind = classify(text, delimiter, restAt);
    }
    if (kind != LineKind::kContent) {
      // The delimiter that closes an entry, kept in it when asked for: up to the text after it.
      if (args.keepDelimiter && entry.open && !expectStart)
        entry.end = kind == LineKind::kDelimiter ? line.end : line.start + restAt;
      expectStart = true;
      if (kind == LineKind::kDelimiter) {
        ++counts.lineCount;  // the delimiter stands alone
        afterDelimiter = wholeLine;
        delimiterStart = line.start;
      } else {
        atLineStart = false;
        // Text follows: the next line read starts at its first byte (past the delimiter, so
        // the scan always advances). The piece is counted as the line it is read as.
        in.seek(line.start + restAt);
      }
      continue;
    }

    if (expectStart) {
      // Blank lines after a delimiter (or at the top of the file) open no entry; they lie
      // between entries.
      LineText text(in, line);
      if (isWhiteSpaceOnly(text)) {
        ++counts.lineCount;
        continue;
      }
      if (entry.open)
        entry.close(out, args.writeKeys, counts);
      else if (piece && piece->marks)
        piece->marks->predecessorCloses();
      entry.open = true;
      entry.start = line.start;
      entry.markerSeen = entry.keyFound = false;
      entry.key.clear();
      if (entry.rules) entry.rules->reset();
      ++counts.entryCount;
      expectStart = false;
    }
    // Once the key is found, later lines of the entry are not searched.
    if (args.writeKeys && entry.rules) {
      if (!entry.rules->done()) {
        LineText text(in, line);
        entry.rules->look(text);
      }
      entry.keyFound = entry.rules->done();
    } else if (args.writeKeys && !entry.keyFound) {
      LineText text(in, line);
      entry.lookForKey(text, args.keyMarker);
    }
    ++counts.lineCount;
    entry.end = line.end;
    // With the key found (or none wanted) the rest of the entry matters only for its end and
    // its lines: the buffered lines that cannot be delimiter lines are passed in bulk, each
    // polled for a stop as the loop would.
    if (!args.writeKeys || entry.keyFound) {
      const std::uint64_t passed = in.skipBufferedLinesNotOpeningWith(delimiter[0]);
      if (passed > 0) {
        for (std::uint64_t i = 0; i < passed; ++i) pollStop(stop, kIterruptedByUser);
        counts.lineCount += static_cast<std::uint32_t>(passed);
        entry.end = in.position();
      }
    }
  }

  if (piece) {
    entry.handToPiece(out, args.writeKeys, *piece);
    return counts;
  }
  if (entry.open) entry.close(out, args.writeKeys, counts);
  // The end of the last entry closes the boundary list; without an entry the list is 0 alone.
  out.addClosing(entry.end);
  return counts;
}

}  // namespace seqseek::entrymap
