// The host array record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/zul.h"

struct kvArray {
  kvClassID classID = kvDOUBLE_CLASS;
  std::vector<kvSize> dimensions{0, 0};
  kvSize elementCount = 0;
  std::unique_ptr<std::uint64_t[]> real;       // 8-byte aligned storage for any element type
  std::unique_ptr<std::uint64_t[]> imaginary;  // complex double only
  std::vector<kvArray*> cells;                 // owned elements of a cell array
  bool inCell = false;                         // owned by a cell: freed with it
};

namespace seqseek::rt {

std::size_t elementSize(kvClassID classID);

}  // namespace seqseek::rt
