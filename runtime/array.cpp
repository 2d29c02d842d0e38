// Host arrays: creation, inspection and ownership.
#include "runtime/array.hpp"

#include <atomic>
#include <cstring>
#include <new>
#include <unordered_set>

#include "runtime/call_state.hpp"
#include "runtime/zulrt.hpp"

namespace seqseek::rt {
namespace {

// Creates, reads and frees the host arrays that modules work on. Creation ends in make, which
// enters the array in the set of the call running on the thread, if there is one, and counts it in
// gLiveArrays; destroyArray undoes both. When a call ends, freeUnkept frees what was neither
// returned nor put in a cell. A size that overflows throws std::bad_alloc, which Module::call
// reports as OutOfMemory.
std::atomic<std::size_t> gLiveArrays{0};

kvArray* make(kvClassID classID, const std::vector<kvSize>& dimensions) {
  auto array = std::make_unique<kvArray>();
  array->classID = classID;
  // The shape is brought to two or more dimensions: {5} becomes 5 by 1, and {2, 3, 1, 1} becomes 2
  // by 3. kvGetM can then index without checking.
  array->dimensions = dimensions;
  while (array->dimensions.size() < 2) array->dimensions.push_back(1);
  // Trailing singleton dimensions past the second carry no information.
  while (array->dimensions.size() > 2 && array->dimensions.back() == 1)
    array->dimensions.pop_back();
  // A size that does not fit in memory is reported as such, never wrapped to a small buffer.
  kvSize count = 1;
  for (kvSize d : array->dimensions)
    if (__builtin_mul_overflow(count, d, &count)) throw std::bad_alloc();
  array->elementCount = count;
  if (classID == kvCELL_CLASS) {
    array->cells.assign(count, nullptr);
  } else {
    std::size_t bytes;
    if (__builtin_mul_overflow(count, elementSize(classID), &bytes) || bytes > SIZE_MAX - 7)
      throw std::bad_alloc();
    // Bytes are rounded up to whole 8-byte words, so 9 bytes take 2 words; the limit above keeps
    // bytes + 7 from wrapping. An empty array still gets one word, so its data pointer is not
    // null, and the trailing () zeroes the storage.
    std::size_t words = (bytes + 7) / 8;
    array->real.reset(new std::uint64_t[words ? words : 1]());
  }
  // The unique_ptr still owns the array if the insert throws; only after that is it counted and
  // handed over.
  if (CallState* call = currentCall()) call->arrays.insert(array.get());
  ++gLiveArrays;
  return array.release();
}

}  // namespace

std::size_t elementSize(kvClassID classID) {
  switch (classID) {
    case kvCHAR_CLASS:
    case kvUINT16_CLASS:
      return 2;
    case kvLOGICAL_CLASS:
    case kvUINT8_CLASS:
      return 1;
    case kvUINT32_CLASS:
    case kvINT32_CLASS:
      return 4;
    case kvDOUBLE_CLASS:
    case kvUINT64_CLASS:
      return 8;
    default:
      return 0;
  }
}

void freeUnkept(CallState& call, kvArray* const* keep, std::size_t keepCount) {
  std::unordered_set<const kvArray*> kept(keep, keep + keepCount);
  // Every array in the set is alive here. The roots to free are those neither kept nor inside a
  // cell; freeing a root frees the cells inside it, which are never roots themselves.
  std::vector<kvArray*> roots;
  // The roots are gathered before anything is freed, because destroyArray erases from call.arrays
  // and deletes the records whose inCell is read here.
  for (kvArray* array : call.arrays)
    if (!array->inCell && !kept.count(array)) roots.push_back(array);
  call.arrays.clear();
  for (kvArray* array : roots) destroyArray(array);
}

void destroyArray(kvArray* array) noexcept {
  if (!array) return;
  for (kvArray* element : array->cells) destroyArray(element);
  // With no call on this thread, as when outputs are freed later, there is no set to update.
  // Erasing an array the set does not hold does nothing.
  if (CallState* call = currentCall()) call->arrays.erase(array);
  --gLiveArrays;
  delete array;
}

std::size_t liveArrayCount() noexcept { return gLiveArrays; }

kvArray* createArray(kvClassID classID, const std::vector<kvSize>& dimensions) {
  return make(classID, dimensions);
}

kvArray* createComplexScalar(double real, double imaginary) {
  kvArray* array = make(kvDOUBLE_CLASS, {1, 1});
  array->imaginary.reset(new std::uint64_t[1]());
  // The storage is declared as 64-bit integers; memcpy writes the double's bytes without breaking
  // the aliasing rules.
  std::memcpy(array->real.get(), &real, sizeof real);
  std::memcpy(array->imaginary.get(), &imaginary, sizeof imaginary);
  return array;
}

const double* imaginaryData(const kvArray* array) {
  return array && array->imaginary ? reinterpret_cast<const double*>(array->imaginary.get())
                                   : nullptr;
}

}  // namespace seqseek::rt

using seqseek::rt::make;

extern "C" {

double kvGetScalar(const kvArray* array) {
  if (!array || array->elementCount == 0 || !array->real) return 0.0;
  const void* p = array->real.get();
  switch (array->classID) {
    case kvDOUBLE_CLASS:
      return *static_cast<const double*>(p);
    case kvLOGICAL_CLASS:
    case kvUINT8_CLASS:
      return *static_cast<const std::uint8_t*>(p);
    case kvCHAR_CLASS:
    case kvUINT16_CLASS:
      return *static_cast<const std::uint16_t*>(p);
    case kvUINT32_CLASS:
      return *static_cast<const std::uint32_t*>(p);
    case kvINT32_CLASS:
      return *static_cast<const std::int32_t*>(p);
    case kvUINT64_CLASS:
      // A double holds every integer only up to 2^53; above that the value is rounded, so
      // 9007199254740993 reads as 9007199254740992.
      return static_cast<double>(*static_cast<const std::uint64_t*>(p));
    default:
      return 0.0;
  }
}

kvSize kvGetNumberOfElements(const kvArray* array) { return array ? array->elementCount : 0; }
kvSize kvGetM(const kvArray* array) { return array ? array->dimensions[0] : 0; }
kvSize kvGetN(const kvArray* array) {
  if (!array) return 0;
  kvSize n = 1;
  // All dimensions after the first are folded into the columns: 2 by 3 by 4 gives 12.
  for (std::size_t i = 1; i < array->dimensions.size(); ++i) n *= array->dimensions[i];
  return n;
}
const kvSize* kvGetDimensions(const kvArray* array) {
  return array ? array->dimensions.data() : nullptr;
}
kvSize kvGetNumberOfDimensions(const kvArray* array) {
  return array ? array->dimensions.size() : 0;
}
kvClassID kvGetClassID(const kvArray* array) { return array ? array->classID : kvUNKNOWN_CLASS; }
bool kvIsComplex(const kvArray* array) { return array && array->imaginary != nullptr; }
void* kvGetData(const kvArray* array) { return array ? array->real.get() : nullptr; }
uint16_t* kvGetChars(const kvArray* array) {
  return array && array->classID == kvCHAR_CLASS ? reinterpret_cast<uint16_t*>(array->real.get())
                                                 : nullptr;
}

kvArray* kvCreateDoubleMatrix(kvSize rows, kvSize columns) {
  return make(kvDOUBLE_CLASS, {rows, columns});
}
kvArray* kvCreateDoubleScalar(double value) {
  kvArray* array = make(kvDOUBLE_CLASS, {1, 1});
  std::memcpy(array->real.get(), &value, sizeof value);
  return array;
}
kvArray* kvCreateNumericMatrix(kvSize rows, kvSize columns, kvClassID classID) {
  // elementSize gives 0 for these two classes, so double stands in for them.
  if (classID == kvCELL_CLASS || classID == kvUNKNOWN_CLASS) classID = kvDOUBLE_CLASS;
  return make(classID, {rows, columns});
}
kvArray* kvCreateLogicalScalar(bool value) {
  kvArray* array = make(kvLOGICAL_CLASS, {1, 1});
  *reinterpret_cast<std::uint8_t*>(array->real.get()) = value ? 1 : 0;
  return array;
}
kvArray* kvCreateCharArray(kvSize dimensionCount, const kvSize* dimensions) {
  std::vector<kvSize> dims(dimensions, dimensions + dimensionCount);
  return make(kvCHAR_CLASS, dims);
}
kvArray* kvCreateCellMatrix(kvSize rows, kvSize columns) {
  return make(kvCELL_CLASS, {rows, columns});
}
void kvSetCell(kvArray* cell, kvSize index, kvArray* value) {
  // On these inputs the cell does not take the value, which stays a root of the call that made it.
  if (!cell || cell->classID != kvCELL_CLASS || index >= cell->elementCount) return;
  // Storing the value already there must stop here, or the next line would free it and leave the
  // slot dangling.
  if (cell->cells[index] == value) return;
  seqseek::rt::destroyArray(cell->cells[index]);
  cell->cells[index] = value;
  // The cell owns the value now, so it belongs in one slot only; the mark keeps freeUnkept from
  // freeing it again as a root.
  if (value) value->inCell = true;
}
const kvArray* kvGetCell(const kvArray* cell, kvSize index) {
  // An unset slot gives null as well. The element returned stays owned by the cell.
  if (!cell || cell->classID != kvCELL_CLASS || index >= cell->elementCount) return nullptr;
  return cell->cells[index];
}

}  // extern "C"
