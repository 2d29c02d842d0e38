// A module built only for the tests: input 0 names a command, and each command exercises one part
// of the host interface. Copies go through the host operations wherever they can express the
// shape; arrays of more than two dimensions, logical matrices and complex values use the
// runtime's own constructors, which a real module never sees.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/zul.h"
#include "runtime/zulrt.hpp"

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

std::string textOf(const kvArray* a) {
  char buffer[1024];
  if (kvGetString(a, buffer, sizeof buffer) != 0)
    zulErrMsgIdAndTxt("zymbra:zulprobe:NotText", "Not text.");
  return buffer;
}

std::size_t elementBytes(kvClassID id) {
  switch (id) {
    case kvLOGICAL_CLASS:
    case kvUINT8_CLASS:
      return 1;
    case kvCHAR_CLASS:
    case kvUINT16_CLASS:
      return 2;
    case kvUINT32_CLASS:
    case kvINT32_CLASS:
      return 4;
    default:
      return 8;
  }
}

// A numeric, logical or character class by its zulrun name.
kvClassID classNamed(const std::string& name) {
  kvClassID id = seqseek::rt::classNamed(name);
  if (id == kvUNKNOWN_CLASS || id == kvCELL_CLASS)
    zulErrMsgIdAndTxt("zymbra:zulprobe:UnknownClass", "Unknown class.");
  return id;
}

// A deep copy of any array.
kvArray* copy(const kvArray* a) {
  kvClassID id = kvGetClassID(a);
  const kvSize* dims = kvGetDimensions(a);
  kvSize nd = kvGetNumberOfDimensions(a);
  kvSize n = kvGetNumberOfElements(a);
  if (id == kvCELL_CLASS) {
    kvArray* c = nd == 2 ? kvCreateCellMatrix(dims[0], dims[1])
                         : seqseek::rt::createArray(id, {dims, dims + nd});
    for (kvSize i = 0; i < n; ++i)
      if (const kvArray* e = kvGetCell(a, i)) kvSetCell(c, i, copy(e));
    return c;
  }
  if (kvIsComplex(a)) {
    return seqseek::rt::createComplexScalar(kvGetScalar(a), *seqseek::rt::imaginaryData(a));
  }
  kvArray* c;
  if (id == kvCHAR_CLASS) {
    c = kvCreateCharArray(nd, dims);
  } else if (nd != 2 || id == kvLOGICAL_CLASS) {
    c = seqseek::rt::createArray(id, {dims, dims + nd});
  } else if (id == kvDOUBLE_CLASS) {
    c = kvCreateDoubleMatrix(dims[0], dims[1]);
  } else {
    c = kvCreateNumericMatrix(dims[0], dims[1], id);
  }
  if (n) std::memcpy(kvGetData(c), kvGetData(a), n * elementBytes(id));
  return c;
}

int slotCount(int outputCount) { return outputCount > 0 ? outputCount : 1; }

// Polls once per letter of the pattern: I calls IsInterruptPending, H HandlePendingInterrupt.
// Answers a double row of what each poll returned.
kvArray* pollPattern(const std::string& pattern) {
  kvArray* out = kvCreateDoubleMatrix(1, pattern.size());
  double* d = static_cast<double*>(kvGetData(out));
  for (std::size_t i = 0; i < pattern.size(); ++i)
    d[i] = pattern[i] == 'H' ? HandlePendingInterrupt() : IsInterruptPending();
  return out;
}

// Creates PATH to tell the caller it is running, then polls until a stop is pending (at most a
// minute) and raises the stop as a module would.
[[noreturn]] void spin(const std::string& path) {
  { Fd ready{open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)}; }
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!IsInterruptPending() && std::chrono::steady_clock::now() < until) usleep(1000);
  if (HandlePendingInterrupt())
    zulErrMsgIdAndTxt("zymbra:zulprobe:IterruptedByUser", "Operation terminated by user.");
  zulErrMsgIdAndTxt("zymbra:zulprobe:NoStop", "No stop arrived.");
}

// A 2-by-2 cell built through kvSetCell: one element replaced (the old one is freed), one set
// and then emptied with null, one left empty. Answers the cell and whether reading past its end
// gives null.
void cells(kvArray* outputs[]) {
  kvArray* c = kvCreateCellMatrix(2, 2);
  kvSetCell(c, 0, kvCreateString("first"));
  kvSetCell(c, 0, kvCreateString("replaced"));
  kvSetCell(c, 1, kvCreateDoubleScalar(7));
  kvSetCell(c, 2, kvCreateDoubleScalar(8));
  kvSetCell(c, 2, nullptr);
  outputs[0] = c;
  outputs[1] = kvCreateLogicalScalar(kvGetCell(c, 4) == nullptr && kvGetCell(c, 3) == nullptr);
}

// Element class and layout reported for an input: class, element count, dimension count, rows,
// columns, complex, scalar and the kvGetString result at the given capacity.
void info(int outputCount, kvArray* outputs[], int inputCount, const kvArray* inputs[]) {
  const kvArray* a = inputs[1];
  kvArray* out = kvCreateDoubleMatrix(1, 8);
  double* d = static_cast<double*>(kvGetData(out));
  d[0] = kvGetClassID(a);
  d[1] = static_cast<double>(kvGetNumberOfElements(a));
  d[2] = static_cast<double>(kvGetNumberOfDimensions(a));
  d[3] = static_cast<double>(kvGetM(a));
  d[4] = static_cast<double>(kvGetN(a));
  d[5] = kvIsComplex(a);
  d[6] = kvGetScalar(a);
  std::vector<char> buffer(4096, '\x7f');
  kvSize capacity = inputCount > 2 ? static_cast<kvSize>(kvGetScalar(inputs[2])) : 4000;
  if (capacity > 4000) capacity = 4000;
  d[7] = kvGetString(a, buffer.data(), capacity);
  outputs[0] = out;
  if (outputCount > 1) {
    kvSize nd = kvGetNumberOfDimensions(a);
    kvArray* dims = kvCreateDoubleMatrix(1, nd);
    for (kvSize i = 0; i < nd; ++i)
      static_cast<double*>(kvGetData(dims))[i] = kvGetDimensions(a)[i];
    outputs[1] = dims;
  }
  // The text read back as a new array, and whether the byte after the capacity was left alone.
  if (outputCount > 2 && d[7] == 0) outputs[2] = kvCreateString(buffer.data());
  if (outputCount > 3) outputs[3] = kvCreateLogicalScalar(buffer[capacity] == '\x7f');
}

}  // namespace

extern "C" ZUL_EXPORT void zulFunction(int outputCount, kvArray* outputs[], int inputCount,
                                       const kvArray* inputs[]) {
  if (inputCount < 1) zulErrMsgIdAndTxt("zymbra:zulprobe:NoCommand", "No command.");
  std::string command = textOf(inputs[0]);
  if (command == "echo") {
    for (int i = 1; i < inputCount && i - 1 < slotCount(outputCount); ++i)
      outputs[i - 1] = copy(inputs[i]);
  } else if (command == "raise") {
    Fd fd{open("/dev/null", O_RDONLY)};
    kvCreateDoubleMatrix(10, 10);
    zulErrMsgIdAndTxt(textOf(inputs[1]).c_str(), textOf(inputs[2]).c_str());
  } else if (command == "storeraise") {
    outputs[0] = kvCreateCellMatrix(1, 1);
    kvSetCell(outputs[0], 0, kvCreateString("stored"));
    zulErrMsgIdAndTxt("zymbra:zulprobe:AfterStore", "Raised after storing an output.");
  } else if (command == "throw") {
    Fd fd{open("/dev/null", O_RDONLY)};
    std::string kind = inputCount > 1 ? textOf(inputs[1]) : "";
    if (kind == "bad_alloc") throw std::bad_alloc();
    if (kind == "int") throw 42;
    throw std::runtime_error("probe failure");
  } else if (command == "leak") {
    outputs[0] = kvCreateDoubleScalar(open("/dev/null", O_RDONLY));
  } else if (command == "unstored") {
    for (int i = 0; i < 100; ++i) {
      kvArray* c = kvCreateCellMatrix(1, 2);
      kvSetCell(c, 0, kvCreateString("inside"));
      kvSetCell(c, 1, kvCreateCellMatrix(1, 1));
      kvCreateNumericMatrix(3, 3, kvUINT64_CLASS);
    }
    outputs[0] = kvCreateDoubleScalar(1);
  } else if (command == "huge") {
    outputs[0] = kvCreateDoubleMatrix(static_cast<kvSize>(1) << 40, static_cast<kvSize>(1) << 40);
  } else if (command == "poll") {
    outputs[0] = pollPattern(textOf(inputs[1]));
  } else if (command == "spin") {
    spin(textOf(inputs[1]));
  } else if (command == "print") {
    zulPrintf("%s|%d|%.2f\n", textOf(inputs[1]).c_str(), 42, 0.5);
  } else if (command == "info") {
    info(outputCount, outputs, inputCount, inputs);
  } else if (command == "zeros") {
    // kvCreateNumericMatrix (or kvCreateDoubleMatrix) of the named class, 2 by 3.
    kvClassID id = classNamed(textOf(inputs[1]));
    outputs[0] =
        id == kvDOUBLE_CLASS ? kvCreateDoubleMatrix(2, 3) : kvCreateNumericMatrix(2, 3, id);
  } else if (command == "scalars") {
    outputs[0] = kvCreateDoubleScalar(-2.5);
    if (outputCount > 1) outputs[1] = kvCreateLogicalScalar(true);
    if (outputCount > 2) outputs[2] = kvCreateLogicalScalar(false);
  } else if (command == "chars") {
    // A 2-by-3 character array filled column by column through kvGetChars.
    const kvSize dims[] = {2, 3};
    kvArray* c = kvCreateCharArray(2, dims);
    const char* fill = "adbecf";
    for (int i = 0; i < 6; ++i) kvGetChars(c)[i] = static_cast<uint16_t>(fill[i]);
    outputs[0] = c;
  } else if (command == "cells") {
    if (outputCount < 2) zulErrMsgIdAndTxt("zymbra:zulprobe:TwoOutputs", "Two outputs.");
    cells(outputs);
  } else if (command == "slot0") {
    // Fills slot 0 whatever was asked, as one of the real services does.
    outputs[0] = kvCreateString("answer");
  } else {
    zulErrMsgIdAndTxt("zymbra:zulprobe:UnknownCommand", "Unknown command.");
  }
}
