// Bytes between Python and the file system or an index: str through os.fsencode's rule
// (surrogateescape), and notices of the reader as Python warnings.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace seqseek::python {

namespace py = pybind11;

// Bytes as str, bytes that are not UTF-8 as lone surrogates.
inline py::str fsText(std::string_view bytes) {
  PyObject* s =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// Text from Python as the bytes the file system or the index holds (str, os.PathLike or bytes).
inline std::string fsBytes(py::handle text) {
  if (PyBytes_Check(text.ptr())) return text.cast<std::string>();
  if (PyUnicode_CheckExact(text.ptr())) {  // the common case, without os.fspath
    Py_ssize_t n = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &n))
      return std::string(utf8, static_cast<std::size_t>(n));
    PyErr_Clear();  // lone surrogates: encoded below
  }
  py::object path = py::module_::import("os").attr("fspath")(text);
  if (PyBytes_Check(path.ptr())) return path.cast<std::string>();
  py::object bytes = py::reinterpret_steal<py::object>(
      PyUnicode_AsEncodedString(py::str(path).ptr(), "utf-8", "surrogateescape"));
  if (!bytes) throw py::error_already_set();
  return bytes.cast<std::string>();
}

// Each line as a Python warning, attributed to the caller of the package's function.
inline void warnAll(const std::vector<std::string>& lines) {
  if (lines.empty()) return;  // the common case: no lookup of the warnings module
  auto warnings = py::module_::import("warnings");
  for (const auto& line : lines) warnings.attr("warn")(line, py::arg("stacklevel") = 3);
}

}  // namespace seqseek::python
