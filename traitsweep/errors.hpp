// Every error the feature indexer raises, with its identifier and message.
#pragma once

#include "common/host_error.hpp"

namespace seqseek::traitsweep {

// The two count errors carry the entry indexer's identifiers: callers already match on them.
inline constexpr HostError kInvalidNumInputArg{"zymbra:entrymap:InvalidNumInputArg",
                                               "Nine input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{"zymbra:entrymap:InvalidNumOutputArg",
                                                "Too many output arguments."};
inline constexpr HostError kInvalidIndexerType{"zymbra:traitsweep:InvalidIndexerType",
                                               "Invalid indexer type."};
inline constexpr HostError kUnknownIndexerType{"zymbra:traitsweep:UnknownIndexerType",
                                               "Unknown indexer type."};
inline constexpr HostError kInvalidFeatureName{"zymbra:traitsweep:InvalidIndexerType",
                                               "Invalid feature name."};
inline constexpr HostError kUnknownSamFeatureType{"zymbra:traitsweep:UnknownSamFeatureType",
                                                  "Unknown feature name in SAM format."};
inline constexpr HostError kUnknownFastaFeatureType{"zymbra:traitsweep:UnknownFastaFeatureType",
                                                    "Unknown feature name in FASTA format."};
inline constexpr HostError kUnknownFastqFeatureType{"zymbra:traitsweep:UnknownFastqFeatureType",
                                                    "Unknown feature name in FASTQ format."};
inline constexpr HostError kInvalidFeatureType{"zymbra:traitsweep:InvalidFeatureType",
                                               "Invalid feature type."};
inline constexpr HostError kUnknownFeatureType{"zymbra:traitsweep:UnknownFeatureType",
                                               "Unknown feature type."};
inline constexpr HostError kInvalidInFileName{"zymbra:traitsweep:InvalidFileName",
                                              "Invalid input file name."};
inline constexpr HostError kCannotOpenInFile{"zymbra:traitsweep:CannotOpenInFile",
                                             "Could not open input file."};
inline constexpr HostError kInvalidIdxFileName{"zymbra:traitsweep:InvalidFileName",
                                               "Invalid index file name."};
inline constexpr HostError kCannotOpenIdxFile{"zymbra:traitsweep:CannotOpenIdxFile",
                                              "Could not open output index file."};
inline constexpr HostError kInvalidNumEntries{"zymbra:traitsweep:InvalidNumEntries",
                                              "Invalid number of entries."};
inline constexpr HostError kInvalidOffset{"zymbra:traitsweep:InvalidOffset", "Invalid ofsets."};
inline constexpr HostError kIterruptedByUser{"zymbra:traitsweep:IterruptedByUser",
                                             "Operation terminated by user."};
inline constexpr HostError kInvalidCigar{"zymbra:traitsweep:InvalidCIGAR", "Invalid CIGAR string."};
inline constexpr HostError kCannotWriteIdxFile{"zymbra:traitsweep:CannotWriteIdxFile",
                                               "Could not write output index file."};
// A read of the input file that failed (an I/O error, or a path naming a folder), as opposed
// to its end: never taken for a short entry, so no column of zeros is written in its place.
inline constexpr HostError kCannotReadInFile{"zymbra:traitsweep:CannotReadInFile",
                                             "Could not read input file."};

// BGZF input is read through virtual offsets, and plain gzip through text positions that pass
// 4 GiB: both need 64 bits.
inline constexpr HostError kCompressedNeedsWideOffsets{
    "zymbra:traitsweep:CompressedNeedsWideOffsets", "Compressed input needs 8-byte offsets."};
// The column would be appended to the very file it is read from.
inline constexpr HostError kIdxFileIsInFile{"zymbra:traitsweep:IdxFileIsInFile",
                                            "Index file is the input file."};

}  // namespace seqseek::traitsweep
