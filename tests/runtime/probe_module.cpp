// A module built only for the tests: each command exercises one part of the host interface.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "host/zul.h"

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

std::string textOf(const kvArray* a) {
  char buffer[1024];
  if (kvGetString(a, buffer, sizeof buffer) != 0) zulErrMsgIdAndTxt("zymbra:zulprobe:NotText", "Not text.");
  return buffer;
}

// A deep copy through the host operations only.
kvArray* copy(const kvArray* a) {
  kvClassID id = kvGetClassID(a);
  const kvSize* dims = kvGetDimensions(a);
  kvSize nd = kvGetNumberOfDimensions(a);
  kvSize n = kvGetNumberOfElements(a);
  if (id == kvCELL_CLASS) {
    kvArray* c = kvCreateCellMatrix(dims[0], kvGetN(a));
    for (kvSize i = 0; i < n; ++i)
      if (const kvArray* e = kvGetCell(a, i)) kvSetCell(c, i, copy(e));
    return c;
  }
  if (id == kvCHAR_CLASS) {
    kvArray* c = kvCreateCharArray(nd, dims);
    if (n) std::memcpy(kvGetChars(c), kvGetChars(a), n * 2);
    return c;
  }
  if (id == kvLOGICAL_CLASS) {
    kvArray* c = kvCreateLogicalScalar(kvGetScalar(a) != 0);
    return n == 1 ? c : c;
  }
  kvArray* c = id == kvDOUBLE_CLASS ? kvCreateDoubleMatrix(dims[0], kvGetN(a))
                                    : kvCreateNumericMatrix(dims[0], kvGetN(a), id);
  std::size_t size = id == kvDOUBLE_CLASS || id == kvUINT64_CLASS ? 8
                     : id == kvUINT8_CLASS                        ? 1
                     : id == kvUINT16_CLASS                       ? 2
                                                                  : 4;
  if (n) std::memcpy(kvGetData(c), kvGetData(a), n * size);
  return c;
}

}  // namespace

extern "C" ZUL_EXPORT void zulFunction(int outputCount, kvArray* outputs[], int inputCount,
                                       const kvArray* inputs[]) {
  if (inputCount < 1) zulErrMsgIdAndTxt("zymbra:zulprobe:NoCommand", "No command.");
  std::string command = textOf(inputs[0]);
  if (command == "echo") {
    for (int i = 1; i < inputCount && i - 1 < (outputCount > 0 ? outputCount : 1); ++i)
      outputs[i - 1] = copy(inputs[i]);
  } else if (command == "raise") {
    Fd fd{open("/dev/null", O_RDONLY)};
    kvCreateDoubleMatrix(10, 10);
    zulErrMsgIdAndTxt(textOf(inputs[1]).c_str(), textOf(inputs[2]).c_str());
  } else if (command == "throw") {
    Fd fd{open("/dev/null", O_RDONLY)};
    if (inputCount > 1 && textOf(inputs[1]) == "bad_alloc") throw std::bad_alloc();
    throw std::runtime_error("probe failure");
  } else if (command == "unstored") {
    for (int i = 0; i < 100; ++i) {
      kvArray* c = kvCreateCellMatrix(1, 1);
      kvSetCell(c, 0, kvCreateString("inside"));
      kvCreateNumericMatrix(3, 3, kvUINT64_CLASS);
    }
    outputs[0] = kvCreateDoubleScalar(1);
  } else if (command == "poll") {
    // Polls N times, alternating the two operations; answers the first poll that saw a stop.
    int n = static_cast<int>(kvGetScalar(inputs[1]));
    double seen = 0;
    for (int i = 1; i <= n && seen == 0; ++i) {
      bool stop = (i % 2) ? IsInterruptPending() : HandlePendingInterrupt();
      if (stop) seen = i;
    }
    outputs[0] = kvCreateDoubleScalar(seen);
  } else if (command == "print") {
    zulPrintf("%s|%d|%.2f\n", textOf(inputs[1]).c_str(), 42, 0.5);
  } else if (command == "info") {
    // class, element count, dimension count, columns, complex, scalar, kvGetString with capacity
    const kvArray* a = inputs[1];
    kvArray* out = kvCreateDoubleMatrix(1, 7);
    double* d = static_cast<double*>(kvGetData(out));
    d[0] = kvGetClassID(a);
    d[1] = static_cast<double>(kvGetNumberOfElements(a));
    d[2] = static_cast<double>(kvGetNumberOfDimensions(a));
    d[3] = static_cast<double>(kvGetN(a));
    d[4] = kvIsComplex(a);
    d[5] = kvGetScalar(a);
    char buffer[64];
    kvSize capacity = inputCount > 2 ? static_cast<kvSize>(kvGetScalar(inputs[2])) : sizeof buffer;
    if (capacity > sizeof buffer) capacity = sizeof buffer;
    d[6] = kvGetString(a, buffer, capacity);
    outputs[0] = out;
    if (outputCount > 1 && d[6] == 0) outputs[1] = kvCreateString(buffer);
  } else {
    zulErrMsgIdAndTxt("zymbra:zulprobe:UnknownCommand", "Unknown command.");
  }
}
