// The entry-index reader as the native type seqseek._native.Reader.
#pragma once

#include <pybind11/pybind11.h>

namespace seqseek::python {

// Adds Reader, record_source and the exceptions IndexFileError (a ValueError: a damaged or
// foreign index, a ragged FASTA entry) and StaleIndexError (an IndexFileError: the indexed file
// changed after it was indexed) to the module.
void bindEntryIndex(pybind11::module_& m);

}  // namespace seqseek::python
