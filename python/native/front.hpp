// The front doors' shared layer as functions of seqseek._native.
#pragma once

#include <pybind11/pybind11.h>

namespace seqseek::python {

namespace py = pybind11;

// Adds build_index, append_feature, sniff and the exception CoreFailure to the module.
void bindFront(py::module_& m);

}  // namespace seqseek::python
