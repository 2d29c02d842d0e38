// Every identifier and message that alignport raises, one section per service family.
#pragma once

#include "common/host_error.hpp"

namespace seqseek::alignport {

// Dispatcher
inline constexpr HostError kInvalidNumInputArg{"zymbra:alignport:InvalidNumInputArg",
                                               "Invalid number of input arguments required."};
inline constexpr HostError kInvalidServiceType{"zymbra:alignport:InvalidServiceType",
                                               "Invalid service type."};
inline constexpr HostError kUnknownServiceType{"zymbra:alignport:UnknownServiceType",
                                               "Unknown service type."};
inline constexpr HostError kInvalidBamFileName{"zymbra:alignport:InvalidFileName",
                                               "Invalid BAM file name."};
inline constexpr HostError kCannotOpenInFile{"zymbra:alignport:CannotOpenInFile",
                                             "Could not open BAM file."};
inline constexpr HostError kInvalidBaiFileName{"zymbra:alignport:InvalidFileName",
                                               "Invalid BAI file name."};
inline constexpr HostError kBamIndexMissing{
    "zymbra:alignport:BAMIndexMissing", "BAM indexing file (BAI) is not available or is corrupt."};
// A fetch that ended on a read error with no stop pending (see fetch_result.hpp).
inline constexpr HostError kCorruptedBamFile{"zymbra:alignport:CorruptedBAMFile",
                                             "BAM file is corrupted."};

// Reference services
inline constexpr HostError kValidateInvalidNumInputArg{
    "zymbra:alignport:validatereferencestring:InvalidNumInputArg",
    "validatereferencestring: Invalid number of input arguments required."};
inline constexpr HostError kValidateInvalidNumOutputArg{
    "zymbra:alignport:validatereferencestring:InvalidNumOutputArg",
    "validatereferencestring: Too many output arguments."};
inline constexpr HostError kInvalidRefName{"zymbra:alignport:InvalidRefName",
                                           "Invalid reference name."};
inline constexpr HostError kCountInvalidNumInputArg{
    "zymbra:alignport:getnumberofreferences:InvalidNumInputArg",
    "getnumberofreferences: Invalid number of input arguments required."};
inline constexpr HostError kCountInvalidNumOutputArg{
    "zymbra:alignport:getnumberofreferences:InvalidNumOutputArg",
    "getnumberofreferences: Too many output arguments."};
inline constexpr HostError kNameInvalidNumInputArg{
    "zymbra:alignport:getreferencestring:InvalidNumInputArg",
    "getreferencestring: Invalid number of input arguments required."};
inline constexpr HostError kNameInvalidNumOutputArg{
    "zymbra:alignport:getreferencestring:InvalidNumOutputArg",
    "getreferencestring: Too many output arguments."};
inline constexpr HostError kNameInvalidReference{
    "zymbra:alignport:getreferencestring:InvalidReference",
    "getreferencestring: Invalid reference number."};

// Header
inline constexpr HostError kHeaderInvalidNumInputArg{
    "zymbra:alignport:getheader:InvalidNumInputArg",
    "getheader: Invalid number of input arguments required."};
inline constexpr HostError kHeaderInvalidNumOutputArg{
    "zymbra:alignport:getheader:InvalidNumOutputArg", "getheader: Too many output arguments."};

// Features (getfeature*, getstartsinref)
// The stop of every stoppable alignport service (declared here first; the other families use it too).
inline constexpr HostError kIterruptedByUser{"zymbra:alignport:IterruptedByUser",
                                             "Operation terminated by user."};
inline constexpr HostError kStartsInvalidNumInputArg{
    "zymbra:alignport:getstartsinref:InvalidNumInputArg",
    "getstartsinref: Invalid number of input arguments required."};
inline constexpr HostError kStartsInvalidNumOutputArg{
    "zymbra:alignport:getstartsinref:InvalidNumOutputArg",
    "getstartsinref: Too many output arguments."};
inline constexpr HostError kStartsInvalidReference{
    "zymbra:alignport:getstartsinref:InvalidReference",
    "getstartsinref: Invalid reference number."};
inline constexpr HostError kFeatureInvalidNumInputArg{
    "zymbra:alignport:getfeatureinrefbyindex:InvalidNumInputArg",
    "getfeatureinrefbyindex: Invalid number of input arguments required."};
inline constexpr HostError kFeatureInvalidNumOutputArg{
    "zymbra:alignport:getfeatureinrefbyindex:InvalidNumOutputArg",
    "getfeatureinrefbyindex: Too many output arguments."};
inline constexpr HostError kFeatureInvalidFeatureType{
    "zymbra:alignport:getfeatureinrefbyindex:InvalidFeatureType",
    "getfeatureinrefbyindex:Invalid feature type."};
inline constexpr HostError kFeatureUnknownFeatureType{
    "zymbra:alignport:getfeatureinrefbyindex:UnknownFeatureType",
    "getfeatureinrefbyindex:Unknown feature type."};
inline constexpr HostError kFeatureInvalidReference{
    "zymbra:alignport:getfeatureinrefbyindex:InvalidReference",
    "getfeatureinrefbyindex: Invalid reference number."};
inline constexpr HostError kFeatureEmptyIndex{
    "zymbra:alignport:getfeatureinrefbyindex:InvalidIndexing",
    "getfeatureinrefbyindex: Index should not be empty."};
// W or S not of 32-bit integers, or an ordinal outside 1 to numel(S).
inline constexpr HostError kFeatureIndexOutOfRange{
    "zymbra:alignport:getfeatureinrefbyindex:InvalidIndexing",
    "getfeatureinrefbyindex: Index out of range."};
inline constexpr HostError kFeaturesInvalidNumInputArg{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidNumInputArg",
    "getfeaturesinrefbyindex: Invalid number of input arguments required."};
inline constexpr HostError kFeaturesNotCellString{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidFeatureType",
    "getfeaturesinrefbyindex:Features must be given in a cell string."};
inline constexpr HostError kFeaturesInvalidFeatureType{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidFeatureType",
    "getfeaturesinrefbyindex:Invalid feature type."};
inline constexpr HostError kFeaturesUnknownFeatureType{
    "zymbra:alignport:getfeaturesinrefbyindex:UnknownFeatureType",
    "getfeaturesinrefbyindex:Unknown feature type."};
inline constexpr HostError kFeaturesDuplicatedFeatureType{
    "zymbra:alignport:getfeaturesinrefbyindex:DuplicatedFeatureType",
    "getfeaturesinrefbyindex:Duplicated feature type."};
inline constexpr HostError kFeaturesInvalidNumOutputArg{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidNumOutputArg",
    "getfeaturesinrefbyindex: Invalid number of output arguments required, number of outpur "
    "arguments must be the same as the number of elements in {feat}."};
inline constexpr HostError kFeaturesInvalidReference{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidReference",
    "getfeaturesinrefbyindex: Invalid reference number."};
// The message names the single-feature service, as callers have always seen it.
inline constexpr HostError kFeaturesEmptyIndex{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidIndexing",
    "getfeatureinrefbyindex: Index should not be empty."};
inline constexpr HostError kFeaturesIndexOutOfRange{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidIndexing",
    "getfeaturesinrefbyindex: Index out of range."};

// Conversion, sorting and indexing
inline constexpr HostError kBam2bamInvalidNumInputArg{
    "zymbra:alignport:bam2bam:InvalidNumInputArg",
    "bam2bam: Invalid number of input arguments required."};
inline constexpr HostError kBam2bamInvalidNumOutputArg{
    "zymbra:alignport:bam2bam:InvalidNumOutputArg", "bam2bam: Too many output arguments."};
inline constexpr HostError kInvalidInputFileName{"zymbra:alignport:InvalidFileName",
                                                 "Invalid input file name."};
inline constexpr HostError kInvalidInputFormat{"zymbra:alignport:InvalidFormatName",
                                               "Invalid input format."};
inline constexpr HostError kInvalidOutputFileName{"zymbra:alignport:InvalidFileName",
                                                  "Invalid output file name."};
inline constexpr HostError kInvalidOutputFormat{"zymbra:alignport:InvalidFormatName",
                                                "Invalid output format."};
inline constexpr HostError kSelectionInvalidSize{"zymbra:alignport:InvalidSize",
                                                 "Third input argument must be a real vector."};
inline constexpr HostError kSelectionInvalidType{"zymbra:alignport:InvalidType",
                                                 "Third input argument must be uint32."};
inline constexpr HostError kCannotOpenSamFile{"zymbra:alignport:CannotOpenInFile",
                                              "Could not open SAM file."};
inline constexpr HostError kConvertCorruptedHeader{"zymbra:alignport:CorruptedHeaderSAMFile",
                                                   "BAM file has a missing or corrupted header."};
// bam2bam's and bamsort's unreadable first record (and a read failure during a sort).
inline constexpr HostError kBamCorruptedSamFile{"zymbra:alignport:CorruptedSAMFile",
                                                "BAM file is corrupted."};
inline constexpr HostError kCannotCreateOutputFile{"zymbra:alignport:CannotOpenOutFile",
                                                   "Could not create output file."};
inline constexpr HostError kConvertInterrupted{"zymbra:alignport:IterruptedByUser",
                                               "Operation terminated by user."};
inline constexpr HostError kCannotWriteBamFile{"zymbra:alignport:CannotWriteBAMFile",
                                               "Cannot write into output file."};
inline constexpr HostError kBadIndex{"zymbra:alignport:BadIndex",
                                     "Index is not positive, unique and monotonic increasing."};
inline constexpr HostError kSam2bamInvalidNumInputArg{
    "zymbra:alignport:sam2bam:InvalidNumInputArg",
    "sam2bam: Invalid number of input arguments required."};
inline constexpr HostError kSam2bamInvalidNumOutputArg{
    "zymbra:alignport:sam2bam:InvalidNumOutputArg", "sam2bam: Too many output arguments."};
inline constexpr HostError kInvalidSamFileName{"zymbra:alignport:InvalidFileName",
                                               "Invalid SAM file name."};
inline constexpr HostError kSam2bamCorruptedHeader{"zymbra:alignport:CorruptedHeaderSAMFile",
                                                   "SAM file has a missing or corrupted header."};
inline constexpr HostError kSam2bamCorrupted{"zymbra:alignport:CorruptedSAMFile",
                                             "SAM file is corrupted."};
inline constexpr HostError kCannotCreateBamFile{"zymbra:alignport:CannotOpenOutFile",
                                                "Could not create new BAM file."};
inline constexpr HostError kBamsortInvalidNumInputArg{
    "zymbra:alignport:bamsort:InvalidNumInputArg",
    "bamsort: Invalid number of input arguments required."};
inline constexpr HostError kBamsortInvalidNumOutputArg{
    "zymbra:alignport:bamsort:InvalidNumOutputArg", "bamsort: Too many output arguments."};
inline constexpr HostError kInvalidPrefix{"zymbra:alignport:InvalidPrefix",
                                          "Invalid prefix for output and temporal BAM file name."};
inline constexpr HostError kIndexInvalidNumInputArg{
    "zymbra:alignport:indexbamfile:InvalidNumInputArg",
    "indexbamfile: Invalid number of input arguments required."};
inline constexpr HostError kIndexInvalidNumOutputArg{
    "zymbra:alignport:indexbamfile:InvalidNumOutputArg",
    "indexbamfile: Too many output arguments."};

// Summaries
inline constexpr HostError kBaminfoInvalidNumInputArg{
    "zymbra:alignport:baminfo:InvalidNumInputArg",
    "baminfo: Invalid number of input arguments required."};
inline constexpr HostError kBaminfoInvalidNumOutputArg{
    "zymbra:alignport:baminfo:InvalidNumOutputArg", "baminfo: Too many output arguments."};
inline constexpr HostError kSaminfoInvalidNumInputArg{
    "zymbra:alignport:saminfo:InvalidNumInputArg",
    "saminfo: Invalid number of input arguments required."};
inline constexpr HostError kSaminfoInvalidNumOutputArg{
    "zymbra:alignport:saminfo:InvalidNumOutputArg", "saminfo: Too many output arguments."};
inline constexpr HostError kSaminfoInvalidFileName{"zymbra:alignport:InvalidFileName",
                                                   "Invalid SAM file name."};
inline constexpr HostError kSaminfoCannotOpenFile{"zymbra:alignport:CannotOpenInFile",
                                                  "Could not open SAM file."};
inline constexpr HostError kSaminfoCorruptedSamFile{"zymbra:alignport:CorruptedSAMFile",
                                                    "SAM file is corrupted."};
// The SAM text could not be read to its end (an I/O error, or a path that is a folder).
inline constexpr HostError kSaminfoCannotReadFile{"zymbra:alignport:saminfo:CannotReadFile",
                                                  "Could not read SAM file."};

// SAM export
inline constexpr HostError kWriteRegionInvalidNumInputArg{
    "zymbra:alignport:writesambyregion:InvalidNumInputArg",
    "writesambyregion: Invalid number of input arguments required."};
inline constexpr HostError kWriteRegionInvalidNumOutputArg{
    "zymbra:alignport:writesambyregion:InvalidNumOutputArg",
    "writesambyregion: Too many output arguments."};
inline constexpr HostError kWriteRegionInvalidFileName{
    "zymbra:alignport:writesambyregion:InvalidFileName", "Invalid SAM file name."};
inline constexpr HostError kWriteRegionCannotOpenFile{
    "zymbra:alignport:writesambyregion:CannotOpenFile", "Could not open SAM file."};
inline constexpr HostError kWriteRegionInvalidRefName{
    "zymbra:alignport:writesambyregion:InvalidRefName", "Invalid reference name."};
inline constexpr HostError kWriteRegionInvalidRegion{
    "zymbra:alignport:writesambyregion:InvalidRegion", "Invalid region."};
// A line could not be written, or the stream not flushed at close (a full disk).
inline constexpr HostError kWriteRegionCannotWriteFile{
    "zymbra:alignport:writesambyregion:CannotWriteFile", "Could not write SAM file."};
inline constexpr HostError kWriteUnalignedInvalidNumInputArg{
    "zymbra:alignport:writesamunaligned:InvalidNumInputArg",
    "writesamunaligned: Invalid number of input arguments required."};
inline constexpr HostError kWriteUnalignedInvalidNumOutputArg{
    "zymbra:alignport:writesamunaligned:InvalidNumOutputArg",
    "writesamunaligned: Too many output arguments."};
inline constexpr HostError kWriteUnalignedInvalidFileName{
    "zymbra:alignport:writesamunaligned:InvalidFileName", "Invalid SAM file name."};
inline constexpr HostError kWriteUnalignedCannotOpenFile{
    "zymbra:alignport:writesamunaligned:CannotOpenFile", "Could not open SAM file."};
inline constexpr HostError kWriteUnalignedCannotWriteFile{
    "zymbra:alignport:writesamunaligned:CannotWriteFile", "Could not write SAM file."};

// Dumps
inline constexpr HostError kStartsInfoInvalidNumInputArg{
    "zymbra:alignport:dumpstartsinfo:InvalidNumInputArg",
    "dumpstartsinfo: Invalid number of input arguments required."};
inline constexpr HostError kStartsInfoInvalidNumOutputArg{
    "zymbra:alignport:dumpstartsinfo:InvalidNumOutputArg",
    "dumpstartsinfo: Too many output arguments."};
inline constexpr HostError kDumpRegionInvalidNumInputArg{
    "zymbra:alignport:dumpinfobyregion:InvalidNumInputArg",
    "dumpinfobyregion: Invalid number of input arguments required."};
inline constexpr HostError kDumpRegionInvalidNumOutputArg{
    "zymbra:alignport:dumpinfobyregion:InvalidNumOutputArg",
    "dumpinfobyregion: Too many output arguments."};
// The region dump's two input errors carry the module-wide identifiers.
inline constexpr HostError kDumpRegionInvalidRegion{"zymbra:alignport:InvalidRegion",
                                                    "Invalid region."};
inline constexpr HostError kDumpIndexInvalidNumInputArg{
    "zymbra:alignport:dumpinfobyindex:InvalidNumInputArg",
    "dumpinfobyindex: Invalid number of input arguments required."};
inline constexpr HostError kDumpIndexInvalidNumOutputArg{
    "zymbra:alignport:dumpinfobyindex:InvalidNumOutputArg",
    "dumpinfobyindex: Too many output arguments."};
// Also when the first ordinal is a record without a reference.
inline constexpr HostError kDumpIndexInvalidIndices{
    "zymbra:alignport:dumpinfobyindex:InvalidIndices", "dumpinfobyindex: Invalid indices."};
inline constexpr HostError kDumpIndexSpansReferences{
    "zymbra:alignport:dumpinfobyindex:InvalidIndices",
    "dumpinfobyindex: Indices span multiple references."};
inline constexpr HostError kDumpInRefInvalidNumInputArg{
    "zymbra:alignport:dumpinfoinrefbyindex:InvalidNumInputArg",
    "dumpinfoinrefbyindex: Invalid number of input arguments required."};
inline constexpr HostError kDumpInRefInvalidNumOutputArg{
    "zymbra:alignport:dumpinfoinrefbyindex:InvalidNumOutputArg",
    "dumpinfoinrefbyindex: Too many output arguments."};
// Also for a reference number that is no reference of the header.
inline constexpr HostError kDumpInRefInvalidIndices{
    "zymbra:alignport:dumpinfoinrefbyindex:InvalidIndices",
    "dumpinfoinrefbyindex: Invalid indices."};

}  // namespace seqseek::alignport
