// Values between Python and host arrays.
#include "python/native/arrays.hpp"

#include <pybind11/numpy.h>

#include <cstring>
#include <vector>

namespace seqseek::python {
namespace {

struct ClassDtype {
  kvClassID classID;
  const char* dtype;
};

// The host classes that NumPy has an equal type for, in both directions.
constexpr ClassDtype kClassDtypes[] = {
    {kvDOUBLE_CLASS, "float64"}, {kvLOGICAL_CLASS, "bool"},  {kvUINT8_CLASS, "uint8"},
    {kvUINT16_CLASS, "uint16"},  {kvUINT32_CLASS, "uint32"}, {kvUINT64_CLASS, "uint64"},
    {kvINT32_CLASS, "int32"},
};

// Returns null for a class outside the table; fromHost turns that into a TypeError.
const char* dtypeOf(kvClassID classID) {
  for (const auto& c : kClassDtypes)
    if (c.classID == classID) return c.dtype;
  return nullptr;
}

rt::ArrayPtr textArray(py::handle bytes) {
  char* data = nullptr;
  Py_ssize_t length = 0;
  // The length is taken along with the pointer, so a null byte inside the bytes does not end the
  // text here.
  if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &length) != 0) throw py::error_already_set();
  return rt::ArrayPtr(rt::createText(std::string_view(data, static_cast<std::size_t>(length))));
}

// A capsule that keeps `root` alive for as long as a NumPy view over its memory exists.
py::capsule keepAlive(const std::shared_ptr<kvArray>& root) {
  // The capsule owns a heap copy of the shared pointer, and its destructor drops that reference
  // when NumPy releases the view's base.
  return py::capsule(new std::shared_ptr<kvArray>(root),
                     [](void* p) { delete static_cast<std::shared_ptr<kvArray>*>(p); });
}

rt::ArrayPtr numericArray(py::handle value, const std::string& where) {
  auto numpy = py::module_::import("numpy");
  py::array source = numpy.attr("asarray")(value);
  std::string dtype = py::str(source.dtype());
  kvClassID classID = kvUNKNOWN_CLASS;
  // Types are matched by NumPy's printed name, so a type without a table entry, such as int64 or a
  // byte-swapped float64, ends in the TypeError below.
  for (const auto& c : kClassDtypes)
    if (dtype == c.dtype) classID = c.classID;
  if (classID == kvUNKNOWN_CLASS)
    throw py::type_error(where + ": a NumPy array of " + dtype +
                         " has no host class (use uint8, uint16, uint32, uint64, int32, float64 "
                         "or bool)");
  std::vector<kvSize> dims;
  for (py::ssize_t k = 0; k < source.ndim(); ++k)
    dims.push_back(static_cast<kvSize>(source.shape(k)));
  // The host array gets at least two dimensions: a scalar becomes 1 by 1, and a vector of length n
  // becomes an n by 1 column.
  if (dims.empty()) dims = {1, 1};
  if (dims.size() == 1) dims.push_back(1);
  rt::ArrayPtr array(rt::createArray(classID, dims));
  // The host array's memory seen as a column-major NumPy array, so that NumPy does the copy
  // from any layout and stride.
  std::vector<py::ssize_t> shape, strides;
  // The first index moves fastest. A 2 by 3 float64 array gets strides of 8 and 16 bytes.
  py::ssize_t stride = static_cast<py::ssize_t>(source.itemsize());
  for (py::ssize_t k = 0; k < source.ndim(); ++k) {
    shape.push_back(source.shape(k));
    strides.push_back(stride);
    stride *= source.shape(k);
  }
  // Given a base object, pybind11 makes a view instead of copying. Without one, copyto would fill
  // a separate copy and leave the host array untouched. The capsule frees nothing, as `array`
  // keeps the ownership.
  py::capsule noOwner(kvGetData(array.get()), [](void*) {});
  py::array target(source.dtype(), shape, strides, kvGetData(array.get()), noOwner);
  numpy.attr("copyto")(target, source);
  return array;
}

rt::ArrayPtr cellArray(py::sequence items, const std::string& where) {
  std::size_t n = py::len(items);
  rt::ArrayPtr cell(kvCreateCellMatrix(n, 1));
  // release hands each converted element to the cell. Nested lists recurse through toHost, and the
  // growing label, such as x[2][0], points an error at the exact element.
  for (std::size_t k = 0; k < n; ++k)
    kvSetCell(cell.get(), k, toHost(items[k], where + "[" + std::to_string(k) + "]").release());
  return cell;
}

}  // namespace

rt::ArrayPtr toHost(py::handle value, const std::string& where) {
  if (value.is_none()) return rt::ArrayPtr(kvCreateDoubleMatrix(0, 0));
  // Tested before the integers because Python's bool is a subclass of int and would otherwise
  // become a double.
  if (PyBool_Check(value.ptr())) return rt::ArrayPtr(kvCreateLogicalScalar(value.ptr() == Py_True));
  // Integers become doubles too, so they are exact only up to 2^53: 9007199254740993 arrives as
  // 9007199254740992. NumPy's float64 scalars are Python floats and also end here.
  if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()))
    return rt::ArrayPtr(kvCreateDoubleScalar(value.cast<double>()));
  if (PyUnicode_Check(value.ptr())) {
    // Lone surrogates U+DC80..U+DCFF stand for bytes that are not UTF-8 (os.fsdecode's form),
    // so a path Python read from the file system reaches the module as the same bytes.
    py::object bytes = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape"));
    if (!bytes) throw py::error_already_set();
    return textArray(bytes);
  }
  if (PyBytes_Check(value.ptr())) return textArray(value);
  if (PyObject_HasAttrString(value.ptr(), "__fspath__")) {
    // os.fspath returns str or bytes, so the recursion ends in one of the text branches above.
    py::object path = py::module_::import("os").attr("fspath")(value);
    return toHost(path, where);
  }
  // NumPy scalars that are not Python numbers or text, such as an int32 value, keep their class
  // this way as 1 by 1 arrays.
  if (py::isinstance<py::array>(value) ||
      py::isinstance(value, py::module_::import("numpy").attr("generic")))
    return numericArray(value, where);
  if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()))
    return cellArray(py::reinterpret_borrow<py::sequence>(value), where);
  throw py::type_error(where + ": a " + std::string(Py_TYPE(value.ptr())->tp_name) +
                       " cannot be passed to a module");
}

// `root` must be what owns `array`, directly or through its cells, because numeric results point
// into that memory.
py::object fromHost(const std::shared_ptr<kvArray>& root, const kvArray* array) {
  if (!array) return py::none();
  kvClassID classID = kvGetClassID(array);
  const kvSize* dims = kvGetDimensions(array);
  std::size_t ndim = kvGetNumberOfDimensions(array);
  if (classID == kvCHAR_CLASS) {
    // Code units as UTF-16; lone surrogates stay (the raw-byte escapes among them).
    kvSize rows = dims[0], columns = kvGetN(array);
    const std::uint16_t* units = kvGetChars(array);
    auto row = [&](kvSize r) {
      std::vector<std::uint16_t> text(columns);
      // Characters are stored column by column, so row 1 of a 2 by 3 array is units 1, 3 and 5.
      for (kvSize c = 0; c < columns; ++c) text[c] = units[c * rows + r];
      // A fixed byte order makes the decoder keep a leading U+FEFF as text instead of consuming it
      // as a byte order mark.
      int littleEndian = -1;
      PyObject* s = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                          static_cast<Py_ssize_t>(2 * columns), "surrogatepass",
                                          &littleEndian);
      if (!s) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(s);
    };
    // One row gives a str, several give a list of them, and zero rows give an empty list.
    if (rows == 1) return row(0);
    py::list lines;
    for (kvSize r = 0; r < rows; ++r) lines.append(row(r));
    return lines;
  }
  if (classID == kvCELL_CLASS) {
    py::list items;
    // Cells are taken by linear index, so the shape is lost: a 2 by 2 cell array becomes a flat
    // list of four.
    for (kvSize k = 0; k < kvGetNumberOfElements(array); ++k)
      items.append(fromHost(root, kvGetCell(array, k)));
    return items;
  }
  const char* dtypeName = dtypeOf(classID);
  if (!dtypeName)
    throw py::type_error("a host array of class " + std::to_string(classID) +
                         " has no Python form");
  py::dtype dtype(dtypeName);
  std::vector<py::ssize_t> shape, strides;
  // An n by 1 array comes back one-dimensional, so a vector sent through numericArray regains its
  // shape; a 1 by n array stays two-dimensional.
  bool column = ndim == 2 && dims[1] == 1;
  py::ssize_t stride = dtype.itemsize();
  for (std::size_t k = 0; k < (column ? 1 : ndim); ++k) {
    shape.push_back(static_cast<py::ssize_t>(dims[k]));
    strides.push_back(stride);
    stride *= static_cast<py::ssize_t>(dims[k]);
  }
  // The result is a view of host memory, not a copy, and each such view holds its own reference to
  // root.
  return py::array(dtype, shape, strides, kvGetData(array), keepAlive(root));
}

}  // namespace seqseek::python
