// Every identifier and message that alignport raises: first those whose identifier names no
// service (shared by several services, or by the dispatcher), then one namespace per service
// holding the errors whose identifier names it ("zymbra:alignport:getheader:InvalidNumInputArg" is
// getheader::kInvalidNumInputArg).
#pragma once

#include "common/host_error.hpp"

namespace seqseek::alignport {

// Pairs each error identifier with its message as a compile-time constant, which a service hands
// to raise() or to a helper such as openForAppend() that raises the one it was given. Several
// constants share an identifier and differ only in their message, so a caller that branches on the
// identifier cannot tell them apart. Inside a service function, the bare name kInvalidNumInputArg
// means this shared constant. A service reaches its own by writing the namespace in front, as in
// writesambyregion::kInvalidNumInputArg; leaving it out still compiles but reports the wrong
// identifier.
inline constexpr HostError kInvalidNumInputArg{"zymbra:alignport:InvalidNumInputArg",
                                               "Invalid number of input arguments required."};
inline constexpr HostError kInvalidServiceType{"zymbra:alignport:InvalidServiceType",
                                               "Invalid service type."};
inline constexpr HostError kUnknownServiceType{"zymbra:alignport:UnknownServiceType",
                                               "Unknown service type."};
// Five constants of this outer namespace carry the identifier InvalidFileName: the BAM, BAI, SAM,
// input and output names. Only the message says which name was refused, so keep the five texts
// distinct.
inline constexpr HostError kInvalidBamFileName{"zymbra:alignport:InvalidFileName",
                                               "Invalid BAM file name."};
// kCannotOpenSamFile shares this identifier. A caller that handles CannotOpenInFile handles both
// file kinds, and changing one identifier alone would split that case.
inline constexpr HostError kCannotOpenInFile{"zymbra:alignport:CannotOpenInFile",
                                             "Could not open BAM file."};
inline constexpr HostError kInvalidBaiFileName{"zymbra:alignport:InvalidFileName",
                                               "Invalid BAI file name."};
// One error stands for two conditions, no index at all and an index that cannot be used, so the
// caller cannot tell which one occurred. A BAI file name that is refused as a name has its own
// constant, kInvalidBaiFileName.
inline constexpr HostError kBamIndexMissing{
    "zymbra:alignport:BAMIndexMissing", "BAM indexing file (BAI) is not available or is corrupt."};
// A fetch that ended on a read error with no stop pending (see fetch_result.hpp).
inline constexpr HostError kCorruptedBamFile{"zymbra:alignport:CorruptedBAMFile",
                                             "BAM file is corrupted."};
// A BAI that lists another number of references than the BAM (refused by the dispatcher), or
// whose counts or record ends disagree with what a fetch of a whole reference read (see
// fetch_result.hpp); a BAI that points past the end of the BAM.
inline constexpr HostError kIndexMismatch{"zymbra:alignport:CorruptedBAMFile",
                                          "BAI index does not match the BAM file."};
// Third constant with the identifier CorruptedBAMFile, next to kCorruptedBamFile and
// kIndexMismatch. The message names both causes because the same symptom arises from a truncated
// BAM and from an index that belongs to a longer file.
inline constexpr HostError kBamShorterThanIndex{
    "zymbra:alignport:CorruptedBAMFile",
    "BAM file ends before its BAI index does: the BAM was cut or the BAI is another file's."};
// Also covers a region argument that is not text, although the message speaks of a reference name.
// writesambyregion has a constant of the same name and text under its own identifier, so the two
// are not interchangeable.
inline constexpr HostError kInvalidRefName{"zymbra:alignport:InvalidRefName",
                                           "Invalid reference name."};
// The stop of every stoppable service.
inline constexpr HostError kIterruptedByUser{"zymbra:alignport:IterruptedByUser",
                                             "Operation terminated by user."};
inline constexpr HostError kInvalidInputFileName{"zymbra:alignport:InvalidFileName",
                                                 "Invalid input file name."};
// Shares InvalidFormatName with kInvalidOutputFormat; the message alone tells which of the two
// formats was refused.
inline constexpr HostError kInvalidInputFormat{"zymbra:alignport:InvalidFormatName",
                                               "Invalid input format."};
inline constexpr HostError kInvalidOutputFileName{"zymbra:alignport:InvalidFileName",
                                                  "Invalid output file name."};
inline constexpr HostError kInvalidOutputFormat{"zymbra:alignport:InvalidFormatName",
                                                "Invalid output format."};
// The message fixes the position of the argument, so this constant and kSelectionInvalidType fit
// only a service that takes its selection as the third input. A service with another argument
// order needs a text of its own.
inline constexpr HostError kSelectionInvalidSize{"zymbra:alignport:InvalidSize",
                                                 "Third input argument must be a real vector."};
// Kept apart from kSelectionInvalidSize because shape and class fail independently: the values 1,
// 2, 3 held as doubles form a proper vector but are not uint32.
inline constexpr HostError kSelectionInvalidType{"zymbra:alignport:InvalidType",
                                                 "Third input argument must be uint32."};
inline constexpr HostError kCannotOpenSamFile{"zymbra:alignport:CannotOpenInFile",
                                              "Could not open SAM file."};
// The identifier says SAM although the message is about a BAM, since it is shared with
// kCorruptedSamHeader. Match on the message, not the identifier, to learn which kind of file had
// the bad header.
inline constexpr HostError kCorruptedBamHeader{"zymbra:alignport:CorruptedHeaderSAMFile",
                                               "BAM file has a missing or corrupted header."};
// bam2bam's and bamsort's unreadable first record (and a read failure during a sort).
inline constexpr HostError kBamCorruptedSamFile{"zymbra:alignport:CorruptedSAMFile",
                                                "BAM file is corrupted."};
// Shares CannotOpenOutFile with kCannotCreateBamFile. Both concern creating the output; a failure
// while writing to a file already created is kCannotWriteBamFile, with a different identifier.
inline constexpr HostError kCannotCreateOutputFile{"zymbra:alignport:CannotOpenOutFile",
                                                   "Could not create output file."};
inline constexpr HostError kCannotWriteBamFile{"zymbra:alignport:CannotWriteBAMFile",
                                               "Cannot write into output file."};
// The message asks for a strictly increasing list that starts at 1 or later: 1, 3, 7 fits it,
// while 1, 3, 3 breaks uniqueness, 3, 1, 7 breaks the order and 0, 1, 2 is not positive
// throughout.
inline constexpr HostError kBadIndex{"zymbra:alignport:BadIndex",
                                     "Index is not positive, unique and monotonic increasing."};
inline constexpr HostError kInvalidSamFileName{"zymbra:alignport:InvalidFileName",
                                               "Invalid SAM file name."};
inline constexpr HostError kCorruptedSamHeader{"zymbra:alignport:CorruptedHeaderSAMFile",
                                               "SAM file has a missing or corrupted header."};
// Shares its identifier with kBamCorruptedSamFile, whose text in turn equals that of
// kCorruptedBamFile. Neither the identifier nor the message alone is therefore unique among these
// three; only the pair is.
inline constexpr HostError kCorruptedSamFile{"zymbra:alignport:CorruptedSAMFile",
                                             "SAM file is corrupted."};
inline constexpr HostError kCannotCreateBamFile{"zymbra:alignport:CannotOpenOutFile",
                                                "Could not create new BAM file."};
// One constant serves both names built from the prefix, the final output and the temporary files,
// so it does not say which of them was unusable.
inline constexpr HostError kInvalidPrefix{"zymbra:alignport:InvalidPrefix",
                                          "Invalid prefix for output and temporal BAM file name."};
// The region dump's region no reference matches; a region that is not text is kInvalidRefName.
inline constexpr HostError kInvalidRegion{"zymbra:alignport:InvalidRegion", "Invalid region."};

namespace validatereferencestring {
// A namespace and a function cannot share a name in one scope, which is why service functions such
// as writesambyregion sit in the nested namespace services. Inside such a function the qualified
// name still finds the errors, because a name before :: is looked up among namespaces and types,
// not functions.
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:validatereferencestring:InvalidNumInputArg",
    "validatereferencestring: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{
    "zymbra:alignport:validatereferencestring:InvalidNumOutputArg",
    "validatereferencestring: Too many output arguments."};
}  // namespace validatereferencestring

namespace getnumberofreferences {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:getnumberofreferences:InvalidNumInputArg",
    "getnumberofreferences: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{
    "zymbra:alignport:getnumberofreferences:InvalidNumOutputArg",
    "getnumberofreferences: Too many output arguments."};
}  // namespace getnumberofreferences

namespace getreferencestring {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:getreferencestring:InvalidNumInputArg",
    "getreferencestring: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{
    "zymbra:alignport:getreferencestring:InvalidNumOutputArg",
    "getreferencestring: Too many output arguments."};
// referenceNumber() in features.cpp takes no error constant: it returns an empty optional for a
// bad number and leaves the choice of error to its caller. That is why each service with a
// reference argument can report an identifier of its own.
inline constexpr HostError kInvalidReference{"zymbra:alignport:getreferencestring:InvalidReference",
                                             "getreferencestring: Invalid reference number."};
}  // namespace getreferencestring

namespace getheader {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:getheader:InvalidNumInputArg",
    "getheader: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{"zymbra:alignport:getheader:InvalidNumOutputArg",
                                                "getheader: Too many output arguments."};
}  // namespace getheader

namespace getstartsinref {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:getstartsinref:InvalidNumInputArg",
    "getstartsinref: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{
    "zymbra:alignport:getstartsinref:InvalidNumOutputArg",
    "getstartsinref: Too many output arguments."};
// Reference numbers are 0-based in referenceNumber(): with 3 references in the header, 0 to 2 are
// accepted and 3 is refused. The value is truncated first, so 2.9 counts as 2 and -0.5 as 0, while
// -1 and NaN are refused.
inline constexpr HostError kInvalidReference{"zymbra:alignport:getstartsinref:InvalidReference",
                                             "getstartsinref: Invalid reference number."};
}  // namespace getstartsinref

namespace getfeatureinrefbyindex {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:getfeatureinrefbyindex:InvalidNumInputArg",
    "getfeatureinrefbyindex: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{
    "zymbra:alignport:getfeatureinrefbyindex:InvalidNumOutputArg",
    "getfeatureinrefbyindex: Too many output arguments."};
inline constexpr HostError kInvalidFeatureType{
    "zymbra:alignport:getfeatureinrefbyindex:InvalidFeatureType",
    "getfeatureinrefbyindex:Invalid feature type."};
// findFeature() compares names exactly, including case, and returns an empty optional when none
// matches: "Quality" is found, "quality" is not. It raises nothing itself, so the caller supplies
// the error.
inline constexpr HostError kUnknownFeatureType{
    "zymbra:alignport:getfeatureinrefbyindex:UnknownFeatureType",
    "getfeatureinrefbyindex:Unknown feature type."};
inline constexpr HostError kInvalidReference{
    "zymbra:alignport:getfeatureinrefbyindex:InvalidReference",
    "getfeatureinrefbyindex: Invalid reference number."};
// Shares InvalidIndexing with kIndexOutOfRange below. An empty index and an ordinal that is too
// large look the same to a caller that reads only the identifier.
inline constexpr HostError kEmptyIndex{"zymbra:alignport:getfeatureinrefbyindex:InvalidIndexing",
                                       "getfeatureinrefbyindex: Index should not be empty."};
// W or S not of 32-bit integers, or an ordinal outside 1 to numel(S).
inline constexpr HostError kIndexOutOfRange{
    "zymbra:alignport:getfeatureinrefbyindex:InvalidIndexing",
    "getfeatureinrefbyindex: Index out of range."};
}  // namespace getfeatureinrefbyindex

namespace getfeaturesinrefbyindex {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidNumInputArg",
    "getfeaturesinrefbyindex: Invalid number of input arguments required."};
// About the container, whereas kInvalidFeatureType is about the feature type itself. Both use the
// identifier InvalidFeatureType, so the message is what separates them.
inline constexpr HostError kNotCellString{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidFeatureType",
    "getfeaturesinrefbyindex:Features must be given in a cell string."};
inline constexpr HostError kInvalidFeatureType{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidFeatureType",
    "getfeaturesinrefbyindex:Invalid feature type."};
inline constexpr HostError kUnknownFeatureType{
    "zymbra:alignport:getfeaturesinrefbyindex:UnknownFeatureType",
    "getfeaturesinrefbyindex:Unknown feature type."};
// Concerns a list that names a feature twice, such as Flag, Position, Flag. Each name is valid by
// itself, so looking names up one at a time with findFeature() cannot detect it.
inline constexpr HostError kDuplicatedFeatureType{
    "zymbra:alignport:getfeaturesinrefbyindex:DuplicatedFeatureType",
    "getfeaturesinrefbyindex:Duplicated feature type."};
// Here too few outputs are as wrong as too many: three requested features need exactly three
// outputs. The other services' messages speak only of too many. The two adjacent literals are
// joined by the compiler, so the space that ends the first one keeps the words apart.
inline constexpr HostError kInvalidNumOutputArg{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidNumOutputArg",
    "getfeaturesinrefbyindex: Invalid number of output arguments required, number of outpur "
    "arguments must be the same as the number of elements in {feat}."};
inline constexpr HostError kInvalidReference{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidReference",
    "getfeaturesinrefbyindex: Invalid reference number."};
// The message names the single-feature service, as callers have always seen it.
inline constexpr HostError kEmptyIndex{"zymbra:alignport:getfeaturesinrefbyindex:InvalidIndexing",
                                       "getfeatureinrefbyindex: Index should not be empty."};
// Same identifier as kEmptyIndex above, but this message names this service while that one names
// getfeatureinrefbyindex. Do not derive the service from the message; the identifier carries it
// reliably.
inline constexpr HostError kIndexOutOfRange{
    "zymbra:alignport:getfeaturesinrefbyindex:InvalidIndexing",
    "getfeaturesinrefbyindex: Index out of range."};
}  // namespace getfeaturesinrefbyindex

namespace bam2bam {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:bam2bam:InvalidNumInputArg",
    "bam2bam: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{"zymbra:alignport:bam2bam:InvalidNumOutputArg",
                                                "bam2bam: Too many output arguments."};
// Creating the output in place of the input would destroy records that have yet to be read, so
// this case has an error of its own rather than being reported as a failure to open.
inline constexpr HostError kOutputIsInput{"zymbra:alignport:bam2bam:OutputIsInput",
                                          "bam2bam: The output file is the input file."};
}  // namespace bam2bam

namespace sam2bam {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:sam2bam:InvalidNumInputArg",
    "sam2bam: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{"zymbra:alignport:sam2bam:InvalidNumOutputArg",
                                                "sam2bam: Too many output arguments."};
inline constexpr HostError kOutputIsInput{"zymbra:alignport:sam2bam:OutputIsInput",
                                          "sam2bam: The BAM file is the SAM file."};
}  // namespace sam2bam

namespace bamsort {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:bamsort:InvalidNumInputArg",
    "bamsort: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{"zymbra:alignport:bamsort:InvalidNumOutputArg",
                                                "bamsort: Too many output arguments."};
// Matters doubly here, because the input is read a second time for the sort: an output placed over
// it would leave nothing to sort on that second pass.
inline constexpr HostError kOutputIsInput{"zymbra:alignport:bamsort:OutputIsInput",
                                          "bamsort: The output file is the input file."};
// The input is read twice (checked, then sorted), which a pipe cannot be.
inline constexpr HostError kNotRegularFile{"zymbra:alignport:bamsort:NotRegularFile",
                                           "bamsort: The BAM file must be a regular file."};
}  // namespace bamsort

namespace indexbamfile {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:indexbamfile:InvalidNumInputArg",
    "indexbamfile: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{"zymbra:alignport:indexbamfile:InvalidNumOutputArg",
                                                "indexbamfile: Too many output arguments."};
// A BAI finds records through file offsets that rely on coordinate order, so an unsorted BAM
// cannot be indexed. The identifier is the same as that of kCannotBuildIndex; only the message
// tells the user that sorting the file first would help.
inline constexpr HostError kNotSorted{"zymbra:alignport:indexbamfile:CannotBuildIndex",
                                      "indexbamfile: The BAM file is not sorted by coordinate."};
// The records could not be read to their end, or htslib refused one (a position past what a
// BAI can hold).
inline constexpr HostError kCannotBuildIndex{"zymbra:alignport:indexbamfile:CannotBuildIndex",
                                             "indexbamfile: The index could not be built."};
// The index is derived from the BAM, so writing it over that file would destroy the very records
// its offsets point to.
inline constexpr HostError kOutputIsInput{"zymbra:alignport:indexbamfile:OutputIsInput",
                                          "indexbamfile: The index file is the BAM file."};
}  // namespace indexbamfile

namespace baminfo {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:baminfo:InvalidNumInputArg",
    "baminfo: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{"zymbra:alignport:baminfo:InvalidNumOutputArg",
                                                "baminfo: Too many output arguments."};
}  // namespace baminfo

namespace saminfo {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:saminfo:InvalidNumInputArg",
    "saminfo: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{"zymbra:alignport:saminfo:InvalidNumOutputArg",
                                                "saminfo: Too many output arguments."};
// The SAM text could not be read to its end (an I/O error, or a path that is a folder).
inline constexpr HostError kCannotReadFile{"zymbra:alignport:saminfo:CannotReadFile",
                                           "Could not read SAM file."};
// The header is read ahead and returned to, which a pipe cannot be.
inline constexpr HostError kNotRegularFile{"zymbra:alignport:saminfo:NotRegularFile",
                                           "saminfo: The SAM file must be a regular file."};
}  // namespace saminfo

namespace writesambyregion {
// Raised first, unless there are exactly four inputs: SAM path, region, whole-line flag and
// contained-only flag. With both counts wrong, the caller sees this error and not
// kInvalidNumOutputArg.
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:writesambyregion:InvalidNumInputArg",
    "writesambyregion: Invalid number of input arguments required."};
// Raised for any output above zero, since the result of this service is the text appended to the
// file.
inline constexpr HostError kInvalidNumOutputArg{
    "zymbra:alignport:writesambyregion:InvalidNumOutputArg",
    "writesambyregion: Too many output arguments."};
// Passed through openForAppend() to readText(), which gets a path buffer of 512 characters. At
// this point nothing has been opened or created.
inline constexpr HostError kInvalidFileName{"zymbra:alignport:writesambyregion:InvalidFileName",
                                            "Invalid SAM file name."};
// The file is opened for appending, so a missing file is created and is no error. What ends here
// is a path that cannot be opened at all, for example one in a folder that does not exist.
inline constexpr HostError kCannotOpenFile{"zymbra:alignport:writesambyregion:CannotOpenFile",
                                           "Could not open SAM file."};
// Raised when the region argument cannot be read as text into its 256-character buffer. The SAM
// file is already open by then, so a file that was missing before the call now exists, empty.
inline constexpr HostError kInvalidRefName{"zymbra:alignport:writesambyregion:InvalidRefName",
                                           "Invalid reference name."};
// Raised when the region was read as text but parsing it gives no reference. The reference id is
// preset to -1, so a parser that returns without setting it also ends here. As with
// kInvalidRefName, the SAM file has already been created.
inline constexpr HostError kInvalidRegion{"zymbra:alignport:writesambyregion:InvalidRegion",
                                          "Invalid region."};
// A line could not be written, or the stream not flushed at close (a full disk).
inline constexpr HostError kCannotWriteFile{"zymbra:alignport:writesambyregion:CannotWriteFile",
                                            "Could not write SAM file."};
// Checked before the file is opened: appending text lines to the BAM while records are fetched
// from it would damage the input. When this is raised, nothing has been written.
inline constexpr HostError kOutputIsInput{"zymbra:alignport:writesambyregion:OutputIsInput",
                                          "writesambyregion: The SAM file is the BAM file."};
}  // namespace writesambyregion

namespace writesamunaligned {
// This service takes exactly two inputs, the SAM path and the whole-line flag. It has no region
// argument, hence no counterpart here of kInvalidRefName or kInvalidRegion.
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:writesamunaligned:InvalidNumInputArg",
    "writesamunaligned: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{
    "zymbra:alignport:writesamunaligned:InvalidNumOutputArg",
    "writesamunaligned: Too many output arguments."};
inline constexpr HostError kInvalidFileName{"zymbra:alignport:writesamunaligned:InvalidFileName",
                                            "Invalid SAM file name."};
// openForAppend() is shared with writesambyregion and receives its errors as arguments, so the
// same failure carries the identifier of the service that was called. The texts of the two
// services are equal.
inline constexpr HostError kCannotOpenFile{"zymbra:alignport:writesamunaligned:CannotOpenFile",
                                           "Could not open SAM file."};
// Raised for a short write of a line, a failed line feed, or a failure at the final close, where
// buffered text may reach the disk for the first time. Lines already written stay in the file, so
// repeating the call after a failure can append them twice.
inline constexpr HostError kCannotWriteFile{"zymbra:alignport:writesamunaligned:CannotWriteFile",
                                            "Could not write SAM file."};
// Raised before the append is opened, as in writesambyregion; here the BAM is read from its first
// record to its end, so text added to it would also lie in the path of the reader.
inline constexpr HostError kOutputIsInput{"zymbra:alignport:writesamunaligned:OutputIsInput",
                                          "writesamunaligned: The SAM file is the BAM file."};
}  // namespace writesamunaligned

namespace dumpstartsinfo {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:dumpstartsinfo:InvalidNumInputArg",
    "dumpstartsinfo: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{
    "zymbra:alignport:dumpstartsinfo:InvalidNumOutputArg",
    "dumpstartsinfo: Too many output arguments."};
}  // namespace dumpstartsinfo

namespace dumpinfobyregion {
// Holds only the argument-count errors, because a bad region is reported through the shared
// kInvalidRegion and kInvalidRefName of the outer namespace.
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:dumpinfobyregion:InvalidNumInputArg",
    "dumpinfobyregion: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{
    "zymbra:alignport:dumpinfobyregion:InvalidNumOutputArg",
    "dumpinfobyregion: Too many output arguments."};
}  // namespace dumpinfobyregion

namespace dumpinfobyindex {
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:dumpinfobyindex:InvalidNumInputArg",
    "dumpinfobyindex: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{
    "zymbra:alignport:dumpinfobyindex:InvalidNumOutputArg",
    "dumpinfobyindex: Too many output arguments."};
// Also when the first ordinal is a record without a reference.
inline constexpr HostError kInvalidIndices{"zymbra:alignport:dumpinfobyindex:InvalidIndices",
                                           "dumpinfobyindex: Invalid indices."};
// Each index may be valid by itself and the set still be refused, because the records belong to
// more than one reference. The identifier is the same as that of kInvalidIndices, so only the
// message reveals this cause.
inline constexpr HostError kSpansReferences{"zymbra:alignport:dumpinfobyindex:InvalidIndices",
                                            "dumpinfobyindex: Indices span multiple references."};
}  // namespace dumpinfobyindex

namespace dumpinfoinrefbyindex {
// The reference is an input of this service, so there is no counterpart of kSpansReferences. A bad
// reference number is reported as InvalidIndices, not under an InvalidReference identifier as in
// getstartsinref.
inline constexpr HostError kInvalidNumInputArg{
    "zymbra:alignport:dumpinfoinrefbyindex:InvalidNumInputArg",
    "dumpinfoinrefbyindex: Invalid number of input arguments required."};
inline constexpr HostError kInvalidNumOutputArg{
    "zymbra:alignport:dumpinfoinrefbyindex:InvalidNumOutputArg",
    "dumpinfoinrefbyindex: Too many output arguments."};
// Also for a reference number that is no reference of the header.
inline constexpr HostError kInvalidIndices{"zymbra:alignport:dumpinfoinrefbyindex:InvalidIndices",
                                           "dumpinfoinrefbyindex: Invalid indices."};
}  // namespace dumpinfoinrefbyindex

}  // namespace seqseek::alignport
