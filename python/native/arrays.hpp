// Values between Python and host arrays: what the package hands a module and what it gets back.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "runtime/zulrt.hpp"

namespace seqseek::python {

namespace py = pybind11;

// A new host array for a Python value: str (and bytes, os.PathLike) a character row, bool a
// logical scalar, int and float a double scalar, a NumPy array of a host class in its class and
// shape (1-D as a column, copied in column order), list and tuple a cell column, None an empty
// double. Raises TypeError naming `where` for anything else.
rt::ArrayPtr toHost(py::handle value, const std::string& where);

// The Python value of a host array that `root` owns (the array itself or a cell inside it):
// numeric and logical arrays as NumPy arrays over the host array's memory, kept alive by `root`
// (an N-by-1 column as a 1-D array), character rows as str, cells as lists.
py::object fromHost(const std::shared_ptr<kvArray>& root, const kvArray* array);

}  // namespace seqseek::python
