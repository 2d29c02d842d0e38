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

// Conversion, sorting and indexing

// Summaries

// SAM export

// Dumps

}  // namespace seqseek::alignport
