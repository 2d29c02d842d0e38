// Plain models of the entrymap scans for its fuzz targets: what a scan of a small file must
// give, computed line by line from the rules of each kind, independently of the scanners.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace seqseek::fuzz {

inline bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The settings of a call, as the option bytes give them.
struct Settings {
  bool keys = false;
  bool contiguous = false;
  double width = 0;
  int outputs = 0;
  std::uint8_t keyColumn = 0;
  char fieldDelimiter = '\t';
  std::string keyMarker, commentPrefix, headerPrefix, entryDelimiter;
  // The texts as the module reads them back from the host's text (UTF-8, up to a zero).
  std::string commentSeen, headerSeen, markerSeen, delimiterSeen;
};

// The lines of a file, each with its line end; the last may lack one.
inline std::vector<std::string_view> linesOf(std::string_view file) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < file.size();) {
    std::size_t nl = file.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? file.size() : nl + 1;
    lines.push_back(file.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The first word after the marker of a header line, as the key lines hold it.
inline std::string headerKey(std::string_view line) {
  std::size_t i = 1;
  while (i < line.size() && isSpace(static_cast<unsigned char>(line[i]))) ++i;
  std::size_t j = i;
  while (j < line.size() && line[j] != '\0' && !isSpace(static_cast<unsigned char>(line[j]))) ++j;
  return std::string(line.substr(i, j - i));
}

// What a scan must give: the offset table in the index's layout, the keys, the line count, or
// that a key cannot be found.
struct Model {
  std::vector<std::uint64_t> offsets;
  std::vector<std::string> keys;
  std::uint32_t lines = 0;
  bool keyNotFound = false;
};

// The characters of a line without its line end.
inline std::uint64_t contentOf(std::string_view line) {
  std::uint64_t n = line.size();
  if (n > 0 && line[n - 1] == '\n') {
    --n;
    if (n > 0 && line[n - 1] == '\r') --n;
  }
  return n;
}

// "fasta" and "fastq": a boundary list of the marker lines' starts and the file size. A FASTQ
// record is its header, sequence lines up to a '+' line (a header line ends it sooner), and
// quality lines until they hold as many characters as the bases; a record cut short by the
// end of the file counts at least four lines.
inline Model modelSequences(std::string_view file, char marker, bool fastq) {
  Model m;
  const std::vector<std::string_view> lines = linesOf(file);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::uint64_t start = static_cast<std::uint64_t>(lines[i].data() - file.data());
    ++m.lines;
    if (lines[i][0] != marker) continue;
    m.offsets.push_back(start);
    m.keys.push_back(headerKey(lines[i]));
    if (!fastq) continue;
    std::uint32_t record = 1;
    std::uint64_t bases = 0;
    bool separator = false;
    while (i + 1 < lines.size() && lines[i + 1][0] != '@') {
      ++record;
      if (lines[++i][0] == '+') {
        separator = true;
        break;
      }
      bases += contentOf(lines[i]);
    }
    const bool more = i + 1 < lines.size();
    if (!separator) {
      m.lines += (more ? record : std::max<std::uint32_t>(record, 4)) - 1;
      continue;
    }
    std::uint64_t quality = 0;
    while (quality < bases && i + 1 < lines.size()) {
      ++record;
      quality += contentOf(lines[++i]);
    }
    m.lines += (quality < bases ? std::max<std::uint32_t>(record, 4) : record) - 1;
  }
  m.offsets.push_back(file.size());
  return m;
}

// Whether the line from pos agrees with prefix up to prefix's end or the line's newline.
inline bool prefixAt(std::string_view line, std::size_t pos, std::string_view prefix) {
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (pos + i >= line.size()) return false;
    if (line[pos + i] == '\n') return true;
    if (line[pos + i] != prefix[i]) return false;
  }
  return true;
}

// The key of a table line whose first non-blank byte is at first: the first word of the field
// after keyColumn delimiters. False when the line has too few delimiters.
inline bool fieldKey(std::string_view line, std::size_t first, const Settings& s,
                     std::string& key) {
  const char d = s.fieldDelimiter;
  const std::size_t end = line.size() - (line.back() == '\n' ? 1 : 0);
  std::size_t p = first;
  for (unsigned n = s.keyColumn; n > 0; --n) {
    while (p < end && line[p] != d) ++p;
    if (p == end) return false;
    ++p;
    if (d == ' ')
      while (p < end && line[p] == ' ') ++p;
  }
  auto space = [](char c) { return isSpace(static_cast<unsigned char>(c)); };
  while (p < line.size() && space(line[p]) && line[p] != d) ++p;
  std::size_t j = p;
  while (j < line.size() && line[j] != 0 && line[j] != d && !space(line[j])) ++j;
  key.assign(line.substr(p, j - p));
  return true;
}

// "table" and "mrtab".
inline Model modelTable(std::string_view file, const Settings& s, bool multiRow) {
  Model m;
  bool headerPhase = !s.headerSeen.empty();
  std::vector<std::uint64_t> starts, ends;
  bool open = false;
  std::uint64_t start = 0, end = 0;
  std::string stored, key;
  std::uint64_t pos = 0;
  for (std::string_view line : linesOf(file)) {
    const std::uint64_t lineStart = pos;
    pos += line.size();
    ++m.lines;
    std::size_t p = 0;
    while (p < line.size() && line[p] == ' ') ++p;
    if (p == line.size() || line[p] == '\n' || line[p] == '\r') continue;
    if (!s.commentSeen.empty()) {
      if (prefixAt(line, p, s.commentSeen)) continue;
    } else if (headerPhase) {
      if (prefixAt(line, p, s.headerSeen)) continue;
      headerPhase = false;
    }
    if (multiRow || s.keys) {
      if (!fieldKey(line, p, s, key)) {
        m.keyNotFound = true;
        return m;
      }
    }
    if (multiRow) {
      if (key.empty() || key == stored) {
        end = pos;
        continue;
      }
      stored = key;
    }
    if (s.keys) m.keys.push_back(key);
    if (open) {
      starts.push_back(start);
      ends.push_back(end);
    }
    open = true;
    start = lineStart;
    end = pos;
  }
  if (open) {
    starts.push_back(start);
    ends.push_back(end);
  }
  const bool contiguous = s.contiguous;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    m.offsets.push_back(starts[i]);
    if (!contiguous) m.offsets.push_back(ends[i]);
  }
  if (contiguous) m.offsets.push_back(open ? end : start);
  return m;
}

// The first word from pos on: white space skipped, the word ending at white space or a zero.
inline bool wordAt(std::string_view line, std::size_t pos, std::string& key) {
  std::size_t i = std::min(pos, line.size());
  while (i < line.size() && isSpace(static_cast<unsigned char>(line[i]))) ++i;
  std::size_t j = i;
  while (j < line.size() && line[j] != 0 && !isSpace(static_cast<unsigned char>(line[j]))) ++j;
  key.assign(line.substr(i, j - i));
  return j > i;
}

// "flat": entries between delimiter lines; text after a delimiter is read as a line of its own.
inline Model modelFlat(std::string_view file, const Settings& s) {
  Model m;
  const std::string& d = s.delimiterSeen;
  auto lineAt = [&file](std::size_t pos) {
    std::size_t nl = file.find('\n', pos);
    return file.substr(pos, (nl == std::string_view::npos ? file.size() : nl + 1) - pos);
  };
  auto at = [](std::string_view line, std::size_t i) {
    return i < line.size() ? static_cast<unsigned char>(line[i]) : -1;
  };
  std::size_t pos = 0;
  if (!s.headerSeen.empty()) {
    while (pos < file.size()) {
      std::string_view line = lineAt(pos);
      std::size_t p = 0;
      while (at(line, p) == ' ') ++p;
      if (at(line, p) != '\n' && at(line, p) != '\r' && !prefixAt(line, p, s.headerSeen)) break;
      pos += line.size();
    }
  }
  bool expectStart = true, open = false, markerSeen = false, keyFound = false;
  std::uint64_t start = 0, end = 0;
  std::string key;
  std::vector<std::uint64_t> starts, ends;
  auto close = [&] {
    starts.push_back(start);
    ends.push_back(end);
    if (s.keys) {
      if (!keyFound) m.keyNotFound = true;
      m.keys.push_back(key);
    }
  };
  while (pos < file.size() && !m.keyNotFound) {
    std::string_view line = lineAt(pos);
    const std::size_t lineStart = pos;
    pos += line.size();
    // Delimiter line?
    std::size_t c = 0;
    while (at(line, c) == ' ') ++c;
    bool delimiter = false;
    if (at(line, c) != '\n') {
      std::size_t matched = 0;
      bool differs = false;
      for (; matched < d.size(); ++matched) {
        const int ch = at(line, c + matched);
        if (ch == '\n') break;
        if (ch != static_cast<unsigned char>(d[matched])) {
          differs = true;
          break;
        }
      }
      if (!differs) {
        delimiter = true;
        c += matched;
        while (at(line, c) == ' ') ++c;
        const int next = at(line, c);
        if (next != '\n' && next != '\r' && next >= 0) {
          pos = lineStart + c;  // the text after it is read again as a line
        } else {
          ++m.lines;
        }
      }
    }
    if (delimiter) {
      expectStart = true;
      continue;
    }
    if (expectStart) {
      if (std::all_of(line.begin(), line.end(),
                      [](char ch) { return isSpace(static_cast<unsigned char>(ch)); })) {
        ++m.lines;
        continue;
      }
      if (open) close();
      open = true;
      start = lineStart;
      markerSeen = keyFound = false;
      key.clear();
      expectStart = false;
    }
    if (s.keys && !keyFound) {
      std::size_t keyPos = 0;
      bool look = true;
      if (!markerSeen) {
        if (s.markerSeen.empty()) {
          markerSeen = true;
        } else {
          const std::size_t found = line.find(s.markerSeen);
          if (found == std::string_view::npos) {
            look = false;
          } else {
            markerSeen = true;
            keyPos = found + s.markerSeen.size();
          }
        }
      }
      if (look) keyFound = wordAt(line, keyPos, key);
    }
    ++m.lines;
    end = pos;
  }
  if (open && !m.keyNotFound) close();
  for (std::size_t i = 0; i < starts.size(); ++i) {
    m.offsets.push_back(starts[i]);
    if (!s.contiguous) m.offsets.push_back(ends[i]);
  }
  if (s.contiguous) m.offsets.push_back(end);
  return m;
}

}  // namespace seqseek::fuzz
