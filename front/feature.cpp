/*
 * Runs one feature sweep over the input for the given offsets, with the index file opened for the
 * new column before the sweep starts, and turns a CoreError from any of these steps into Stopped
 * or CoreFailure.
 */
#include "front/feature.hpp"

#include <string_view>

#include "front/error.hpp"

namespace seqseek::front {

void appendFeature(const FeatureRequest& r, StopPoll& stop) {
  try {
    const traitsweep::Indexer indexer = traitsweep::indexerNamed(r.kind);
    traitsweep::FeatureSweep sweep(indexer, traitsweep::featureNamed(indexer, r.feature), r.input,
                                   true);
    sweep.openColumn(r.index);
    sweep.run(r.offsets, r.count, stop);
  } catch (const CoreError& e) {
    if (std::string_view(e.error().id).ends_with(":IterruptedByUser"))
      throw Stopped(r.index + ": stopped; the column was not appended");
    throw CoreFailure(r.input + ": " + e.error().message + " (" + e.error().id + ")", e.error().id,
                      e.error().message);
  }
}

}  // namespace seqseek::front
