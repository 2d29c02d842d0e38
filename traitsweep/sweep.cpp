// The entry loop: for each entry in the caller's order, poll for a stop, move the input to the
// entry's offset and append the entry's value in the feature's width.

#include <cstdint>

#include "traitsweep/column_file.hpp"
#include "traitsweep/errors.hpp"
#include "traitsweep/features.hpp"

namespace seqseek::traitsweep {
namespace {

template <class Offset, class Visit>
void forEachEntry(InputReader& in, const Offset* offsets, std::uint32_t n, StopPoll& stop,
                  Visit visit) {
  for (std::uint32_t i = 0; i < n; ++i) {
    pollStop(stop, kIterruptedByUser);
    in.seek(static_cast<std::uint64_t>(offsets[i]));
    visit(i);
  }
}

}  // namespace

template <class Offset>
void sweep(Feature feature, InputReader& in, const Offset* offsets, std::uint32_t n,
           ColumnFile& out, StopPoll& stop) {
  NameKeyBuilder name;  // QNAME or RNAME of the current line, reused from entry to entry
  switch (feature) {
    case Feature::kFlag:
      forEachEntry(in, offsets, n, stop, [&](std::uint32_t) { out.append(sam::flag(in)); });
      break;
    case Feature::kPosition:
      forEachEntry(in, offsets, n, stop, [&](std::uint32_t) { out.append(sam::position(in)); });
      break;
    case Feature::kMappingQuality:
      forEachEntry(in, offsets, n, stop,
                   [&](std::uint32_t) { out.append(sam::mappingQuality(in)); });
      break;
    case Feature::kMatePosition:
      forEachEntry(in, offsets, n, stop, [&](std::uint32_t) { out.append(sam::matePosition(in)); });
      break;
    case Feature::kQueryLength:
      forEachEntry(in, offsets, n, stop, [&](std::uint32_t) { out.append(sam::queryLength(in)); });
      break;
    case Feature::kEndPosition:
      forEachEntry(in, offsets, n, stop, [&](std::uint32_t) { out.append(sam::endPosition(in)); });
      break;
    case Feature::kReference: {
      ReferenceCodes codes;
      forEachEntry(in, offsets, n, stop, [&](std::uint32_t) {
        out.append(sam::referenceName(in, name) ? codes.code(name.finish()) : std::uint8_t{0});
      });
      break;
    }
    case Feature::kMateIndex: {
      MateIndex mates(n);
      forEachEntry(in, offsets, n, stop, [&](std::uint32_t) {
        std::uint16_t flag;
        if (sam::nameAndFlag(in, name, flag)) {
          mates.add(name.finish(), flag);
        } else {
          mates.addUnpaired();
        }
      });
      // Every value is known only once the last entry is read.
      for (std::uint32_t v : mates.values()) out.append(v);
      break;
    }
    case Feature::kFastaLength:
      forEachEntry(in, offsets, n, stop,
                   [&](std::uint32_t i) { out.append(fastaLength(in, offsets[i + 1])); });
      break;
    case Feature::kFastqLength:
      forEachEntry(in, offsets, n, stop, [&](std::uint32_t) { out.append(fastqLength(in)); });
      break;
  }
}

template void sweep<std::uint32_t>(Feature, InputReader&, const std::uint32_t*, std::uint32_t,
                                   ColumnFile&, StopPoll&);
template void sweep<std::uint64_t>(Feature, InputReader&, const std::uint64_t*, std::uint32_t,
                                   ColumnFile&, StopPoll&);

}  // namespace seqseek::traitsweep
