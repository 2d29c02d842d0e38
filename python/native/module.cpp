// seqseek._native: the few functions the Python layer is built on.
#include <pybind11/pybind11.h>

#include "index/entry_index.hpp"
#include "python/native/call.hpp"
#include "python/native/entry_index.hpp"
#include "python/native/front.hpp"
#include "python/native/text.hpp"

// Runs when Python imports the module and fills it: three functions are registered here, and the
// two bind calls at the end add the rest to the same module object.
PYBIND11_MODULE(_native, m) {
  namespace sp = seqseek::python;
  m.doc() = "Native layer of seqseek: module calls, the index build and the entry-index reader.";
  m.def("call", &sp::call, pybind11::arg("module"), pybind11::arg("inputs"),
        pybind11::arg("nargout"),
        "Calls a module; returns (outputs, error or None, console text).");
  m.def("module_path", &sp::modulePath, pybind11::arg("module"),
        "The file a module name resolves to.");
  m.def(
      "reverse_complement",
      [](pybind11::handle bases) {
        // A copy of the caller's bytes, so the in-place change below cannot reach an immutable
        // Python object.
        std::string text = sp::fsBytes(bases);
        seqseek::index::reverseComplement(text);
        // Reversing byte by byte can break a multi-byte UTF-8 character; fsText then returns lone
        // surrogates instead of raising.
        return sp::fsText(text);
      },
      pybind11::arg("bases"), "The bases reversed and complemented, case kept.");
  sp::bindEntryIndex(m);
  sp::bindFront(m);
}
