// The errors of the entry indexer: identifier and message of each.
#pragma once

#include "common/host_error.hpp"

namespace seqseek::entrymap {

// Pairs each failure of the indexer with a fixed identifier and message, which the code hands to
// raise() at the point of failure. Being inline constexpr, the constants can sit in a header
// included by several sources and still be one object each.
inline constexpr HostError kInvalidNumInputArg{"zymbra:entrymap:InvalidNumInputArg",
                                               "Twelve input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{"zymbra:entrymap:InvalidNumOutputArg",
                                                "Too many output arguments."};
inline constexpr HostError kInvalidIndexerType{"zymbra:entrymap:InvalidIndexerType",
                                               "Invalid indexer type."};
inline constexpr HostError kUnknownIndexerType{"zymbra:entrymap:UnknownIndexerType",
                                               "Unknown indexer type."};
inline constexpr HostError kInvalidInputFileName{"zymbra:entrymap:InvalidFileName",
                                                 "Invalid input file name."};
// Also raised for a directory, which opens read-only without error but cannot be read.
inline constexpr HostError kCannotOpenInFile{"zymbra:entrymap:CannotOpenInFile",
                                             "Could not open input file."};
// Shares its identifier with kInvalidInputFileName, so only the message tells the two apart.
inline constexpr HostError kInvalidIndexFileName{"zymbra:entrymap:InvalidFileName",
                                                 "Invalid index file name."};
inline constexpr HostError kCannotOpenIdxFile{"zymbra:entrymap:CannotOpenIdxFile",
                                              "Could not open output index file."};
// Closing the index can raise this too, since a failed write may surface only then.
inline constexpr HostError kCannotWriteIdxFile{"zymbra:entrymap:CannotWriteIdxFile",
                                               "Could not write output index file."};
// Covers damaged gzip data as well; GzipSource keeps the detailed reason in fault().
inline constexpr HostError kCannotReadInFile{"zymbra:entrymap:CannotReadInFile",
                                             "Could not read input file."};
inline constexpr HostError kInvalidCommentPrefix{"zymbra:entrymap:InvalidCommentPrefix",
                                                 "Invalid comment prefix."};
inline constexpr HostError kInvalidHeaderPrefix{"zymbra:entrymap:InvalidHeaderPrefix",
                                                "Invalid header prefix."};
// Raised for a delimiter too long for the index header, or an empty one in a flat scan.
inline constexpr HostError kInvalidEntryDelimiter{"zymbra:entrymap:InvalidEntryDelimiter",
                                                  "Invalidentry delimiter."};
inline constexpr HostError kIterruptedByUser{"zymbra:entrymap:IterruptedByUser",
                                             "Operation terminated by user."};
inline constexpr HostError kKeyNotFound{"zymbra:entrymap:KeyNotFound", "Cannot find key."};
inline constexpr HostError kIdxFileIsInFile{"zymbra:entrymap:IdxFileIsInFile",
                                            "Index file is the input file."};
// A BGZF virtual offset is the block's file position shifted left 16 bits plus the place inside
// the block, so a block at byte 65536 already gives 4294967296, one more than 32 bits hold.
inline constexpr HostError kCompressedNeedsWideOffsets{"zymbra:entrymap:CompressedNeedsWideOffsets",
                                                       "Compressed input needs 8-byte offsets."};
// Raised only for gzip arriving through a pipe; a regular gzip file is read through GzipSource.
inline constexpr HostError kNotBGZFCompressed{
    "zymbra:entrymap:NotBGZFCompressed",
    "Input file is gzip-compressed but not BGZF: recompress it with bgzip."};

}  // namespace seqseek::entrymap
