// Calling a module from Python: loading, the call itself with the GIL released, Ctrl-C.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace seqseek::python {

namespace py = pybind11;

// Calls the module's zulFunction with `inputs` (a tuple of Python values, mapped by toHost) and
// nargout outputs asked for. Returns (outputs, error, console): the outputs as a list of Python
// values, None or (identifier, message) for a host error, and the console text of the call.
// A module is a name (found beside the package's extension, else in the folders of
// ZUL_MODULE_PATH) or a path.
// Ctrl-C in the main thread during the call makes a stop pending for the module; Python's own
// handling of it (KeyboardInterrupt) follows when the call returns.
py::tuple call(const std::string& module, py::tuple inputs, int nargout);

// The file the module name resolves to; raises RuntimeError naming the folders searched.
std::string modulePath(const std::string& module);

}  // namespace seqseek::python
