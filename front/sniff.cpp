/*
 * Decides what a file holds from the first kSniffBytes of its text. The readHead overloads produce
 * that head from a descriptor or a remote source, decompressing BGZF and plain gzip. sniffKind
 * refuses binary content, then tries FASTA, SAM, FASTQ and flat records in that order, falls back
 * to a table, and last checks the answer against the file's extension. Its result carries the
 * format name with the prefixes and markers that go with it.
 */
#include "front/sniff.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/fd_io.hpp"
#include "common/unique_fd.hpp"
#include "front/error.hpp"
#include "hts/compression.hpp"
#include "hts/gzip_cursor.hpp"
#include "hts/gzip_error.hpp"
#include "hts/open.hpp"
#include "hts/source_hfile.hpp"
#include "index/format.hpp"

namespace seqseek::front {
namespace {

std::string_view firstLine(std::string_view text) {
  const std::size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isNumber(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A SAM header line, or an alignment line: eleven tab-separated fields or more, the flag and
// the position numbers.
bool looksLikeSam(std::string_view line) {
  for (std::string_view tag : {"@HD\t", "@SQ\t", "@RG\t", "@PG\t", "@CO\t"})
    if (startsWith(line, tag)) return true;
  std::string_view fields[11];
  std::size_t n = 0, from = 0;
  // Stops after eleven fields, so optional ones beyond them are not looked at. For a line of r1,
  // 0, chr1, 100, 60 and six more fields, the checks below see 0, 100 and 60.
  while (n < 11) {
    const std::size_t tab = line.find('\t', from);
    fields[n++] =
        line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  return n == 11 && isNumber(fields[1]) && isNumber(fields[3]) && isNumber(fields[4]);
}

// What a binary head is, and what to use for it; empty for text.
std::string binaryKind(std::string_view head) {
  struct Magic {
    std::string_view bytes;
    const char* what;
  };
  // The xz magic ends in a NUL, where a view made from a plain literal would stop, so its length
  // is given. The ELF and xz literals are split because the E or 7 that follows would be read as
  // part of the hex escape.
  static constexpr Magic kMagics[] = {
      {std::string_view("BAM\1", 4),
       "a BAM file (binary alignments): read it with samtools view, "
       "or seqseek.Alignments in Python"},
      {"CRAM", "a CRAM file (compressed alignments): read it with samtools view"},
      {std::string_view("BCF\2", 4), "a BCF file (binary variants): read it with bcftools view"},
      {std::string_view("BCF\4", 4), "a BCF file (binary variants): read it with bcftools view"},
      {"\x7f"
       "ELF",
       "an executable program, not a text of entries"},
      {std::string_view("PK\3\4", 4), "a zip archive: unpack it first"},
      {"BZh", "compressed with bzip2: decompress it, or recompress it with bgzip"},
      {std::string_view("\xFD"
                        "7zXZ\0",
                        6),
       "compressed with xz: decompress it, or recompress it with bgzip"},
      {"\x28\xB5\x2F\xFD", "compressed with zstd: decompress it, or recompress it with bgzip"},
      {std::string_view(index::kMagic, sizeof index::kMagic),
       "an entry index itself: give the file it indexes"},
  };
  // The magics come before the NUL search, since such files often hold NUL bytes too and would get
  // the vaguer message.
  for (const Magic& m : kMagics)
    if (startsWith(head, m.bytes)) return m.what;
  const std::size_t nul = head.find('\0');
  if (nul != std::string_view::npos)
    return "binary data, not text (a NUL byte at offset " + std::to_string(nul) +
           "): seqseek indexes FASTA, FASTQ, SAM, delimited tables and flat record files";
  return {};
}

// Whether the name (without a compression suffix) says FASTA, or FASTQ.
std::string_view namedFormat(std::string_view path) {
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  // The name reads.fq.gz becomes reads.fq, whose extension then says FASTQ. A name that is nothing
  // but the suffix is left as it is.
  for (std::string_view z : {".gz", ".bgz", ".bgzf"})
    if (name.size() > z.size() && name.substr(name.size() - z.size()) == z)
      name.remove_suffix(z.size());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const char* e : {"fa", "fasta", "fna", "ffn", "faa", "frn", "fas", "mfa"})
    if (ext == e) return "FASTA";
  for (const char* e : {"fq", "fastq"})
    if (ext == e) return "FASTQ";
  return {};
}

}  // namespace

Sniffed flatFormat(std::string_view head) {
  Sniffed s;
  const std::string_view line = firstLine(head);
  // A GenBank release file opens with a preamble ("Genetic Sequence Data Bank") before its
  // first LOCUS line.
  const bool release = line.find("Genetic Sequence Data Bank") != std::string_view::npos &&
                       head.find("\nLOCUS ") != std::string_view::npos;
  if (startsWith(line, "LOCUS") || release) {
    s.kind = entrymap::Kind::kFlat;
    s.format = "genbank";
    s.keyMarker = "LOCUS";
    s.flatKeys = entrymap::FlatKeys::kGenBank;
    s.recordStart = "LOCUS";
  } else if (startsWith(line, "ID ")) {
    s.kind = entrymap::Kind::kFlat;
    // UniProt ID lines end with the length in amino acids, as in "256 AA."; any other ID line is
    // taken as EMBL.
    const bool protein = line.size() >= 3 && line.substr(line.size() - 3) == "AA.";
    s.format = protein ? "uniprot" : "embl";
    s.keyMarker = "ID";
    s.flatKeys = protein ? entrymap::FlatKeys::kUniProt : entrymap::FlatKeys::kEmbl;
    s.recordStart = "ID ";
  }
  // When neither start matched, format is still empty, which sniffKind reads as not a flat file.
  return s;
}

Sniffed sniffKind(std::string_view head, const std::string& path) {
  const std::string binary = binaryKind(head);
  if (!binary.empty()) throw Error(path + " is " + binary);
  Sniffed s;
  // The text from the line of its first byte other than white space.
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  const char lead = first == std::string_view::npos ? 0 : head[first];
  // Blank lines are dropped but the first line's indentation stays: for two newlines, two spaces
  // and '>', first is 4 and from is 2. A head of white space alone leaves text empty and lead 0,
  // and is classed as a table.
  std::size_t from = head.size();
  if (first != std::string_view::npos) {
    const std::size_t nl = head.rfind('\n', first);
    from = nl == std::string_view::npos ? 0 : nl + 1;
  }
  const std::string_view text = head.substr(from);
  const std::string_view line = firstLine(text);
  if (lead == '>') {
    s.kind = entrymap::Kind::kFasta;
    s.format = "fasta";
  } else if (looksLikeSam(line)) {
    // Tested before FASTQ because SAM header lines also start with '@'.
    s.kind = entrymap::Kind::kTable;
    s.format = "sam";
    s.headerPrefix = "@";
  } else if (lead == '@') {
    s.kind = entrymap::Kind::kFastq;
    s.format = "fastq";
  } else if (Sniffed flat = flatFormat(text); !flat.format.empty()) {
    s = flat;
  } else {
    s.format = "table";
  }
  const std::string_view named = namedFormat(path);
  // A name without a known extension passes with any format. An empty file named x.fa is refused,
  // since it was classed as a table.
  if ((named == "FASTA" && s.format != "fasta") || (named == "FASTQ" && s.format != "fastq"))
    throw Error(path + " is named like " + std::string(named) + " but does not begin like it (" +
                (named == "FASTA" ? "'>'" : "'@'") +
                "): name its kind to index it as another (seqseek index -k KIND, or kind= in "
                "Python)");
  return s;
}

namespace {

// The first kSniffBytes of the text of a plain gzip file, decompressed from its start.
std::string readGzipHead(const hts::ByteSource& source) {
  std::string head(kSniffBytes, '\0');
  try {
    hts::GzipCursor cursor(source, kSniffBytes);
    cursor.startMember(0, 0);
    head.resize(cursor.read(reinterpret_cast<std::uint8_t*>(head.data()), head.size()));
  } catch (const hts::GzipError& e) {
    throw Error(e.what());
  }
  return head;
}

std::string readGzipHead(int fd, const std::string& path) {
  try {
    // The source owns the descriptor it is given, so it gets a duplicate and the caller's fd stays
    // open. The catch covers errors in setting the source up; those in reading are already turned
    // into Error by the overload above.
    return readGzipHead(hts::FileSource(path, UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0))));
  } catch (const hts::GzipError& e) {
    throw Error(e.what());
  }
}

}  // namespace

std::string readHead(int fd, bool bgzf, const std::string& path) {
  std::string head(kSniffBytes, '\0');
  ssize_t got;
  if (bgzf) {
    hts::Bgzf fp = hts::openBgzfApart(fd);
    if (!fp) throw Error(path + ": cannot open: " + std::strerror(errno));
    got = bgzf_read(fp.get(), head.data(), head.size());
    if (got < 0) throw Error(path + ": cannot read: the file is damaged or truncated");
  } else {
    got = readFullAt(fd, 0, head.data(), head.size());
    if (got < 0) throw Error(path + ": cannot read: " + std::strerror(errno));
    const auto* raw = reinterpret_cast<const unsigned char*>(head.data());
    // A file not given as BGZF may still be plain gzip, whose raw bytes say nothing of the text
    // inside, so the head is read again through decompression.
    if (hts::compressionOf(raw, static_cast<std::size_t>(got)) == hts::Compression::kGzip)
      return readGzipHead(fd, path);
  }
  // The buffer began as NUL bytes, so without this cut binaryKind would find a NUL after a short
  // text and refuse the file as binary.
  head.resize(static_cast<std::size_t>(got));
  return head;
}

std::string readHead(std::shared_ptr<const hts::ByteSource> remote, bool bgzf) {
  const std::string path = remote->name();
  std::string head(kSniffBytes, '\0');
  std::size_t got = 0;
  try {
    if (bgzf) {
      hts::Bgzf fp = hts::openBgzfOver(remote);
      const ssize_t n = fp ? bgzf_read(fp.get(), head.data(), head.size()) : -1;
      if (n < 0) {
        // A failure kept by the source is rethrown as it was, so that a failed transfer is not
        // reported as a damaged file. Without a handle there is none to ask for, and the general
        // message is used.
        if (const std::exception_ptr failure = fp ? hts::sourceFailure(fp->fp) : nullptr)
          std::rethrow_exception(failure);
        throw Error(path + ": cannot read: the file is damaged or truncated");
      }
      got = static_cast<std::size_t>(n);
    } else {
      got = remote->readAt(0, head.data(), head.size());
      const auto* raw = reinterpret_cast<const unsigned char*>(head.data());
      if (hts::compressionOf(raw, got) == hts::Compression::kGzip) return readGzipHead(*remote);
    }
  } catch (const hts::GzipError& e) {
    throw Error(e.what());
  }
  head.resize(got);
  return head;
}

}  // namespace seqseek::front
