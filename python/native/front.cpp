// The front doors' shared layer for Python: the one index build, the feature column and the
// kind sniffer, run with the GIL released and Ctrl-C routed to the core's stop.
#include "python/native/front.hpp"

#include <fcntl.h>
#include <pybind11/numpy.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "common/unique_fd.hpp"
#include "front/build.hpp"
#include "front/error.hpp"
#include "front/feature.hpp"
#include "front/interrupt_stop.hpp"
#include "front/sequenced_reads.hpp"
#include "front/sniff.hpp"
#include "hts/compression.hpp"
#include "hts/hfile_source.hpp"
#include "python/native/text.hpp"

namespace seqseek::python {
namespace {

PyObject* gCoreFailure = nullptr;

bool inMainThread() {
  auto threading = py::module_::import("threading");
  return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

// Runs work(stop) with the GIL released: a Ctrl-C in the main thread stops the core through its
// own stop path, and Python then handles the Ctrl-C its own way. The front's errors become
// Python's: CoreFailure (args: identifier, message, text), OSError, KeyboardInterrupt for a
// stop, ValueError for the rest.
template <class Work>
void runFront(Work&& work) {
  const bool main = inMainThread();
  std::optional<front::InterruptStop> stop;
  stop.emplace(main, true);
  try {
    py::gil_scoped_release released;
    work(*stop);
  } catch (const front::CoreFailure& e) {
    stop.reset();
    PyErr_SetObject(gCoreFailure, py::make_tuple(e.identifier, e.message, e.what()).ptr());
    throw py::error_already_set();
  } catch (const front::FileFailure& e) {
    stop.reset();
    PyErr_SetObject(PyExc_OSError, py::make_tuple(e.code, e.what(), fsText(e.path)).ptr());
    throw py::error_already_set();
  } catch (const front::Stopped& e) {
    stop.reset();
    PyErr_SetString(PyExc_KeyboardInterrupt, e.what());
    throw py::error_already_set();
  } catch (const front::Error& e) {
    stop.reset();
    PyErr_SetString(PyExc_ValueError, e.what());
    throw py::error_already_set();
  }
  const bool interrupted = stop->interrupted();
  stop.reset();
  if (interrupted) {
    PyErr_SetInterrupt();
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

py::tuple buildIndex(py::handle input, py::handle output, py::object kind, bool keys, bool wide,
                     bool contiguous, int keyColumn, py::handle delimiter, py::handle commentPrefix,
                     py::handle headerPrefix, py::object keyMarker, py::object entryDelimiter,
                     bool check) {
  front::BuildRequest r;
  r.input = fsBytes(input);
  r.output = fsBytes(output);
  if (!kind.is_none()) {
    r.kind = entrymap::kindNamed(kind.cast<std::string>());
    if (!r.kind) throw py::value_error("kind must be fasta, fastq, table, mrtab or flat");
  }
  r.keys = keys;
  r.narrow = !wide;
  r.contiguous = contiguous;
  r.keyColumn = keyColumn;
  const std::string d = fsBytes(delimiter);
  if (d.empty()) throw py::value_error("delimiter must be one character");
  r.fieldDelimiter = d[0];
  r.commentPrefix = fsBytes(commentPrefix);
  r.headerPrefix = fsBytes(headerPrefix);
  if (!keyMarker.is_none()) r.keyMarker = fsBytes(keyMarker);
  if (!entryDelimiter.is_none()) r.entryDelimiter = fsBytes(entryDelimiter);
  r.check = check;
  front::BuildReport report;
  std::vector<std::string> notices;
  runFront([&](StopPoll& stop) {
    report = front::buildIndex(r, stop,
                               [&notices](const std::string& line) { notices.push_back(line); });
  });
  warnAll(notices);
  return py::make_tuple(fsText(report.output), std::string(entrymap::kindName(report.kind)),
                        report.counts.entryCount, report.counts.lineCount);
}

void appendFeature(const std::string& kind, const std::string& name, py::handle input,
                   py::handle index, py::array_t<std::uint64_t, py::array::c_style> offsets,
                   std::uint32_t count) {
  front::FeatureRequest r;
  r.kind = kind;
  r.feature = name;
  r.input = fsBytes(input);
  r.index = fsBytes(index);
  r.offsets = {offsets.data(), static_cast<std::size_t>(offsets.size())};
  r.count = count;
  runFront([&](StopPoll& stop) { front::appendFeature(r, stop); });
}

// The reads of a SAM or BAM file as FASTQ or FASTA in their sequenced orientation; returns
// (records read, reads written).
py::tuple writeSequencedReads(py::handle input, py::handle output, bool fasta,
                              py::array_t<std::uint64_t, py::array::c_style> select) {
  front::ReadsRequest r;
  r.input = fsBytes(input);
  r.output = fsBytes(output);
  r.fasta = fasta;
  r.select.assign(select.data(), select.data() + select.size());
  front::ReadsReport report;
  runFront([&](StopPoll& stop) { report = front::writeSequencedReads(r, stop); });
  return py::make_tuple(report.records, report.written);
}

py::tuple sniffedTuple(const front::Sniffed& s) {
  py::dict settings;
  settings["format"] = s.format;
  if (!s.headerPrefix.empty()) settings["header_prefix"] = s.headerPrefix;
  if (s.kind == entrymap::Kind::kFlat) {
    settings["entry_delimiter"] = "//";
    settings["key_marker"] = s.keyMarker;
  }
  return py::make_tuple(std::string(entrymap::kindName(s.kind)), settings);
}

// The OSError of a remote file that cannot be read, naming the URL and the HTTP status.
[[noreturn]] void raiseRemote(const hts::RemoteError& e) {
  py::object error =
      py::module_::import("seqseek.calls")
          .attr("file_error")(e.code() ? e.code() : EIO, e.url(), std::string(e.what()));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// The kind and settings of a remote file, from its first bytes.
front::Sniffed sniffRemote(const std::string& url) {
  std::shared_ptr<const hts::ByteSource> remote;
  unsigned char head[hts::kCompressionHeadBytes];
  std::size_t got = 0;
  try {
    remote = std::make_shared<hts::HFileSource>(url);
    got = remote->readAt(0, head, sizeof head);
  } catch (const hts::RemoteError& e) {
    raiseRemote(e);
  }
  const bool bgzf = hts::compressionOf(head, got) == hts::Compression::kBgzf;
  return front::sniffKind(front::readHead(remote, bgzf), url);
}

// (errno, words) of why the remote file at url cannot be opened, naming it and the HTTP status;
// None when it opens.
py::object remoteRefusal(py::handle url) {
  const std::string u = fsBytes(url);
  try {
    py::gil_scoped_release released;
    hts::openRemote(u);
  } catch (const hts::RemoteError& e) {
    return py::make_tuple(e.code() ? e.code() : EIO, std::string(e.what()));
  }
  return py::none();
}

// The kind seqseek index takes for a file, and the settings it implies.
py::tuple sniff(py::handle path) {
  const std::string p = fsBytes(path);
  if (hts::isRemote(p)) {
    front::Sniffed s;
    try {
      s = sniffRemote(p);
    } catch (const front::Error& e) {
      throw py::value_error(e.what());
    }
    return sniffedTuple(s);
  }
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
  }
  front::Sniffed s;
  try {
    const bool bgzf = hts::compressionOfFile(fd.get()).value_or(hts::Compression::kNone) ==
                      hts::Compression::kBgzf;
    s = front::sniffKind(front::readHead(fd.get(), bgzf, p), p);
  } catch (const front::Error& e) {
    throw py::value_error(e.what());
  }
  return sniffedTuple(s);
}

}  // namespace

void bindFront(py::module_& m) {
  gCoreFailure =
      PyErr_NewExceptionWithDoc("seqseek._native.CoreFailure",
                                "A core refused the work; args are (identifier, message, text).",
                                PyExc_RuntimeError, nullptr);
  m.attr("CoreFailure") = py::handle(gCoreFailure);
  m.def("build_index", &buildIndex, py::arg("input"), py::arg("output"), py::arg("kind"),
        py::arg("keys"), py::arg("wide"), py::arg("contiguous"), py::arg("key_column"),
        py::arg("delimiter"), py::arg("comment_prefix"), py::arg("header_prefix"),
        py::arg("key_marker"), py::arg("entry_delimiter"), py::arg("check") = true,
        "Builds an entry index as seqseek index does; returns (index path, kind, entries, "
        "lines).");
  m.def("append_feature", &appendFeature, py::arg("kind"), py::arg("name"), py::arg("input"),
        py::arg("index"), py::arg("offsets"), py::arg("count"),
        "Appends one feature column to an index file.");
  m.def("sniff", &sniff, py::arg("path"), "The kind seqseek index takes for a file.");
  m.def(
      "is_remote", [](py::handle path) { return hts::isRemote(fsBytes(path)); }, py::arg("path"),
      "Whether htslib reads the name from a remote store (a URL) rather than a local file.");
  m.def("remote_refusal", &remoteRefusal, py::arg("url"),
        "(errno, words) of why the remote file cannot be opened, or None when it opens.");
  m.def("write_sequenced_reads", &writeSequencedReads, py::arg("input"), py::arg("output"),
        py::arg("fasta"), py::arg("select"),
        "Writes the reads of a SAM or BAM file as FASTQ or FASTA in their sequenced orientation, "
        "as samtools fastq does; returns (records read, reads written).");
}

}  // namespace seqseek::python
