// The entry-index reader as a native Python type.
#include "python/native/entry_index.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/host_error.hpp"
#include "index/entry_index.hpp"
#include "index/read_file.hpp"
#include "python/native/text.hpp"

namespace seqseek::python {
namespace {

namespace py = pybind11;
using seqseek::index::EntryIndex;

// Gives Python a Reader object over one open entry index and turns the reader's C++ errors and
// notices into Python exceptions and warnings. bindEntryIndex first creates the exception classes
// held in these globals, then binds the methods, most of which pass a lambda to Reader::run. There
// the lambda works on the EntryIndex, collected notices go out as warnings after success, and a
// failure is mapped by fault to one of these classes. Plain properties such as count and the spans
// view read the index directly instead, so nothing thrown there would be translated.
PyObject* gIndexFileError = nullptr;
PyObject* gStaleIndexError = nullptr;
PyObject* gDamagedIndexError = nullptr;
PyObject* gWrongKindError = nullptr;
PyObject* gEntryNotFoundError = nullptr;

// Ctrl-C while the reader builds its lookup table: Python's own signal check, which raises
// KeyboardInterrupt (the GIL is held while the reader runs).
class PythonStop final : public seqseek::StopPoll {
 public:
  // PyErr_CheckSignals returns nonzero once a Python signal handler has raised, and leaves that
  // exception pending. Python runs its handlers only in the main thread, so in another thread this
  // poll does not see a Ctrl-C.
  bool takeStop() override { return PyErr_CheckSignals() != 0; }
};

// One open index, with the notices of the reader kept for Python's warnings.
class Reader {
 public:
  // The index is opened in the initializer list, so open is static and gets the two members it
  // needs as arguments. Notices gathered while opening can only be issued afterwards, in the body.
  Reader(const std::string& path, const std::string& source)
      : index_(open(path, source, notices_, stop_)) {
    warn();
  }

  // Runs a reader call: its errors as Python exceptions, its notices as warnings.
  template <class F>
  auto run(F&& f) -> decltype(f(std::declval<EntryIndex&>())) {
    // The result is held in a local so that warnings go out after the work but before the return.
    // This is why a callback with nothing to return still returns 0: a void result could not be
    // stored.
    try {
      auto result = f(index_);
      warn();
      return result;
    } catch (const seqseek::index::Error& e) {
      // Notices of a failed call are dropped, otherwise they would surface as warnings of the next
      // successful call on this Reader.
      notices_.clear();
      raise(e);
    } catch (const seqseek::index::Stopped&) {
      notices_.clear();
      // A stop that came from the signal poll already has its Python exception pending, and that
      // one is kept, since a custom handler may have raised something other than
      // KeyboardInterrupt. Only a stop without one gets KeyboardInterrupt here.
      if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
      throw py::error_already_set();
    }
  }

  EntryIndex& index() { return index_; }

  // The reader's error as the Python exception of its fault. A remote file that cannot be read
  // is a FileError, the OSError of its errno (FileNotFoundError for 404 Not Found, ...).
  [[noreturn]] static void raise(const seqseek::index::Error& e) {
    using seqseek::index::Fault;
    const auto* remote = dynamic_cast<const seqseek::index::RemoteFailure*>(&e);
    // A stale remote file skips this branch, so callers catch StaleIndexError for local and remote
    // files alike. A remote failure with code 0 is reported as EIO.
    if (remote && e.fault() != Fault::kStale) {
      py::object error = py::module_::import("seqseek.calls")
                             .attr("file_error")(remote->code ? remote->code : EIO, remote->url,
                                                 std::string(e.what()));
      // The exception is raised under the type of the object file_error returned, so a subclass
      // chosen there reaches the caller unchanged.
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
      throw py::error_already_set();
    }
    // IndexFileError is the fallback: kOther keeps it, and so would any fault the switch has no
    // case for. The other four classes derive from it, so catching IndexFileError covers
    // everything raised below.
    PyObject* type = gIndexFileError;
    switch (e.fault()) {
      case Fault::kStale:
        type = gStaleIndexError;
        break;
      case Fault::kDamaged:
        type = gDamagedIndexError;
        break;
      case Fault::kWrongKind:
        type = gWrongKindError;
        break;
      case Fault::kNotFound:
        type = gEntryNotFoundError;
        break;
      case Fault::kOther:
        break;
    }
    PyErr_SetString(type, e.what());
    throw py::error_already_set();
  }

 private:
  static EntryIndex open(const std::string& path, const std::string& source,
                         std::vector<std::string>& notices, seqseek::StopPoll& stop) {
    seqseek::index::OpenOptions options;
    options.source = source;
    options.stop = &stop;
    // The callback keeps a reference to the Reader's own notices_, and options.stop keeps the
    // address of its stop_. A Reader must therefore stay at one address for as long as its index
    // is in use.
    options.notice = [&notices](const std::string& line) { notices.push_back(line); };
    try {
      return EntryIndex(path, std::move(options));
    } catch (const seqseek::index::Error& e) {
      raise(e);
    }
  }

  void warn() {
    if (notices_.empty()) return;
    // The list is emptied before warnAll runs, so if a warning is raised as an exception, the same
    // notices are not issued again later.
    auto pending = std::move(notices_);
    notices_.clear();
    warnAll(pending);
  }

  std::vector<std::string> notices_;  // declared before index_, whose notice writes here
  // Also declared before index_, which is handed its address: members are built in this order and
  // destroyed in reverse, so the poll outlives the index.
  PythonStop stop_;
  EntryIndex index_;
};

// The offset table as a read-only (count, 2) array of starts and ends, kept alive by `self`: a
// boundary list is read with overlapping rows (value i, value i + 1), pairs as they lie.
py::array spans(py::object self) {
  auto& reader = self.cast<Reader&>();
  EntryIndex& ix = reader.index();
  py::dtype dtype(ix.offsetWidth() == 4 ? "<u4" : "<u8");
  auto width = static_cast<py::ssize_t>(ix.offsetWidth());
  // With 4-byte offsets a boundary list steps 4 bytes per row and pairs step 8. Three entries thus
  // span 4 values (16 bytes) as boundaries, where row 1 reads values 1 and 2, and 6 values (24
  // bytes) as pairs.
  py::ssize_t rowStride = ix.layout() == seqseek::index::Layout::kBoundary ? width : 2 * width;
  auto* data = const_cast<unsigned char*>(ix.tableData());
  // Passing self as the base makes NumPy refer to the table in place instead of copying it.
  py::array view(dtype, {static_cast<py::ssize_t>(ix.count()), py::ssize_t{2}}, {rowStride, width},
                 data, self);
  // The array aliases the index's own table, so a write from Python would change the offsets the
  // reader works with.
  view.attr("flags").attr("writeable") = false;
  return view;
}

std::string entryBytes(EntryIndex& ix, std::uint64_t i) {
  std::string bytes;
  ix.entry(i, [&bytes](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

}  // namespace

void bindEntryIndex(py::module_& m) {
  // This class must exist first, because the four below name it as a base. The globals keep the
  // references returned here, so the types stay valid even if the module attributes are deleted.
  gIndexFileError = PyErr_NewExceptionWithDoc(
      "seqseek.IndexFileError",
      "An entry-index file that cannot be used: damaged, foreign or unfinished, or an entry the "
      "reader cannot read as its kind.",
      PyExc_ValueError, nullptr);
  gStaleIndexError =
      PyErr_NewExceptionWithDoc("seqseek.StaleIndexError",
                                "The indexed file changed after it was indexed: rebuild the index.",
                                gIndexFileError, nullptr);
  gDamagedIndexError = PyErr_NewExceptionWithDoc(
      "seqseek.DamagedIndexError",
      "The index (or its lookup table) is damaged: its offsets contradict themselves or the file "
      "they index: rebuild it.",
      gIndexFileError, nullptr);
  // Two bases let callers catch the error either as an IndexFileError or as the builtin TypeError;
  // EntryNotFoundError does the same with LookupError.
  py::tuple wrongKindBases =
      py::make_tuple(py::handle(gIndexFileError), py::handle(PyExc_TypeError));
  gWrongKindError = PyErr_NewExceptionWithDoc(
      "seqseek.WrongKindError",
      "The call does not fit the kind of the entry (a FASTA region of a FASTQ record, say); a "
      "TypeError too.",
      wrongKindBases.ptr(), nullptr);
  py::tuple notFoundBases =
      py::make_tuple(py::handle(gIndexFileError), py::handle(PyExc_LookupError));
  gEntryNotFoundError = PyErr_NewExceptionWithDoc("seqseek.EntryNotFoundError",
                                                  "No such entry in the index; a LookupError too.",
                                                  notFoundBases.ptr(), nullptr);
  m.attr("IndexFileError") = py::handle(gIndexFileError);
  m.attr("StaleIndexError") = py::handle(gStaleIndexError);
  m.attr("DamagedIndexError") = py::handle(gDamagedIndexError);
  m.attr("WrongKindError") = py::handle(gWrongKindError);
  m.attr("EntryNotFoundError") = py::handle(gEntryNotFoundError);

  py::class_<Reader>(m, "Reader")
      .def(py::init([](py::handle path, py::handle source) {
             // The Reader is built on the heap and held by pointer, which keeps the addresses its
             // index refers to fixed.
             return std::make_unique<Reader>(fsBytes(path), fsBytes(source));
           }),
           py::arg("path"), py::arg("source") = "")
      .def_property_readonly("path", [](Reader& r) { return fsText(r.index().path()); })
      .def_property_readonly("source", [](Reader& r) { return fsText(r.index().sourcePath()); })
      .def_property_readonly("count", [](Reader& r) { return r.index().count(); })
      .def_property_readonly(
          "contiguous",
          [](Reader& r) { return r.index().layout() == seqseek::index::Layout::kBoundary; })
      .def_property_readonly("offset_width", [](Reader& r) { return r.index().offsetWidth(); })
      .def_property_readonly("has_keys", [](Reader& r) { return r.index().hasKeys(); })
      .def_property_readonly(
          "entry_delimiter",
          [](Reader& r) { return py::bytes(std::string(r.index().entryDelimiter())); })
      .def_property_readonly("table_position", [](Reader& r) { return r.index().tablePosition(); })
      .def_property_readonly("bytes_after_table",
                             [](Reader& r) { return r.index().bytesAfterTable(); })
      .def_property_readonly("spans", &spans)
      .def("span",
           [](Reader& r, std::uint64_t i) {
             auto s = r.run([&](EntryIndex& ix) { return ix.span(i); });
             return py::make_tuple(s.begin, s.end);
           })
      .def("key",
           [](Reader& r, std::uint64_t i) {
             // The key is copied into a string inside the callback, so the text conversion after
             // run does not depend on storage belonging to the index.
             return fsText(r.run([&](EntryIndex& ix) { return std::string(ix.key(i)); }));
           })
      .def("find",
           [](Reader& r, py::handle key) {
             std::string k = fsBytes(key);
             return r.run([&](EntryIndex& ix) { return ix.find(k); });
           })
      .def("get",
           [](Reader& r, py::handle key) {
             std::string k = fsBytes(key);
             // The return type is spelled out because the branches return different types. A
             // missing key gives None, while an entry that is found but has no bytes gives an
             // empty bytes object.
             return r.run([&](EntryIndex& ix) -> py::object {
               std::string bytes;
               if (!ix.entryByKey(k, [&bytes](std::string_view piece) { bytes.append(piece); }))
                 return py::none();
               return py::bytes(bytes);
             });
           })
      .def("get_many",
           [](Reader& r, py::iterable keys) {
             std::vector<std::string> owned;
             for (py::handle key : keys) owned.push_back(fsBytes(key));
             // The views are taken only once owned is complete: a later push_back could move the
             // strings and leave earlier views dangling. owned also has to outlive the run call
             // below.
             std::vector<std::string_view> wanted(owned.begin(), owned.end());
             return r.run([&](EntryIndex& ix) {
               // Results line up with the requested keys. If "a" is entry 5 and "x" is absent, the
               // keys a, x, a give entries 5, 5 and the list [bytes, None, bytes], so order and
               // duplicates are preserved.
               auto found = ix.findMany(wanted, 1);
               std::vector<std::uint64_t> entries;
               for (const auto& f : found)
                 if (!f.empty()) entries.push_back(f[0]);
               // The reader is told of all the entries before the first one is read, so this has
               // to stay ahead of the loop.
               ix.prepare(entries);
               // The list starts with unfilled slots, so the loop must set each one, None
               // included.
               py::list out(found.size());
               for (std::size_t k = 0; k < found.size(); ++k) {
                 if (found[k].empty())
                   out[k] = py::none();
                 else
                   out[k] = py::bytes(entryBytes(ix, found[k][0]));
               }
               return out;
             });
           })
      .def("duplicate_keys",
           [](Reader& r) { return r.run([](EntryIndex& ix) { return ix.duplicateKeys(); }); })
      .def("check_source",
           [](Reader& r) {
             r.run([](EntryIndex& ix) {
               ix.checkSource();
               return 0;
             });
           })
      .def("source_report",
           [](Reader& r) { return r.run([](EntryIndex& ix) { return ix.sourceReport(); }); })
      .def_property_readonly(
          "compressed",
          [](Reader& r) { return r.run([](EntryIndex& ix) { return ix.compressed(); }); })
      .def_property_readonly(
          "bgzf", [](Reader& r) { return r.run([](EntryIndex& ix) { return ix.bgzf(); }); })
      .def("verify",
           [](Reader& r) {
             // The whole file is read: other Python threads run meanwhile.
             r.run([](EntryIndex& ix) {
               py::gil_scoped_release released;
               ix.verify();
               return 0;
             });
           })
      .def("entry",
           [](Reader& r, std::uint64_t i) {
             std::string bytes;
             r.run([&](EntryIndex& ix) {
               // Each piece is appended at once, since a string_view does not own its bytes; the
               // Python object is made only after the whole entry has arrived without error.
               ix.entry(i, [&bytes](std::string_view piece) { bytes.append(piece); });
               return 0;
             });
             return py::bytes(bytes);
           })
      .def("fasta_region",
           [](Reader& r, std::uint64_t i, std::uint64_t begin, std::uint64_t end) {
             std::string bases;
             r.run([&](EntryIndex& ix) {
               ix.fastaRegion(i, begin, end, [&bases](std::string_view p) { bases.append(p); });
               return 0;
             });
             return fsText(bases);
           })
      .def("fasta_length",
           [](Reader& r, std::uint64_t i) {
             return r.run([&](EntryIndex& ix) { return ix.fastaLength(i); });
           })
      .def_property_readonly(
          "kind", [](Reader& r) { return r.run([](EntryIndex& ix) { return ix.kind(); }); })
      .def("lengths",
           [](Reader& r) {
             std::vector<std::uint64_t> values = r.run([](EntryIndex& ix) { return ix.lengths(); });
             // The values are copied into memory NumPy owns, because the vector is gone when the
             // lambda returns.
             py::array_t<std::uint64_t> out(static_cast<py::ssize_t>(values.size()));
             std::copy(values.begin(), values.end(), out.mutable_data());
             return out;
           })
      .def("fastq", [](Reader& r, std::uint64_t i) {
        auto q = r.run([&](EntryIndex& ix) { return ix.fastq(i); });
        return py::make_tuple(fsText(q.name), fsText(q.sequence), fsText(q.quality));
      });
}

}  // namespace seqseek::python
