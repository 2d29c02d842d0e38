// alignport's nineteen services as `zulrun --help alignport` shows them. Each service's inputs
// follow the service name; the examples run on tests/alignport/data/convert_sample.sam copied
// to reads.sam, sorted by coordinate into reads.bam and indexed as reads.bam.bai.
#pragma once

#include "common/help_table.hpp"

namespace seqseek::alignport::help {

using seqseek::help::Input;
using seqseek::help::Output;
using seqseek::help::Service;

// The 255-byte limit belongs to the services whose BAM and BAI the dispatcher opens. Services that
// open their own files take paths of up to 511 bytes and so have their own entries below instead
// of sharing this one.
inline constexpr Input kBam{"bam", "text (a path, at most 255 bytes)", "a BAM file", "reads.bam"};
inline constexpr Input kBai{"bai", "text (a path, at most 255 bytes)", "the BAI index of the BAM",
                            "reads.bam.bai"};
// Counted from 0, unlike the ordinals beside it in the same input lists: reference 0 with ordinal
// 1 is the first alignment of the header's first reference.
inline constexpr Input kReference{"reference", "number",
                                  "0-based reference number (0 to references - 1)", "0"};
// The positions are 1-based and inclusive at both ends, so the example chr1:1-1000 spans 1000
// bases.
inline constexpr Input kRegion{"region", "text (at most 255 bytes)",
                               "a reference name, or name:begin-end with 1-based, inclusive "
                               "positions",
                               "chr1:1-1000"};
inline constexpr Input kWholeLine{"wholeLine", "number or logical",
                                  "not 0: each line keeps its optional fields; 0: the eleven "
                                  "mandatory SAM fields only",
                                  "1"};
// Strictly increasing rules out repeats as well as disorder: 1, 3 is a valid list, while 3, 1 and
// 1, 1 are not. With the example starts below, ordinals 1 and 3 mean the alignments starting at
// 291 and 5315, 0-based.
inline constexpr Input kOrdinals{"ordinals", "int32 array",
                                 "the wanted alignments by 1-based ordinal (their row in "
                                 "getstartsinref's answer), strictly increasing",
                                 "{\"int32\": [1, 3]}"};
// The list covers the whole reference, not just the wanted ordinals, because an ordinal is a row
// of it. The example corresponds to getstartsinref answering 292, 618 and 5316, each less 1.
inline constexpr Input kStarts{"starts", "int32 array",
                               "the 0-based start of every alignment of the reference in file "
                               "order: getstartsinref's starts less 1",
                               "{\"int32\": [291, 617, 5315]}"};

// The elements of each input array stand in the order the caller gives them after the service
// name, so reordering an array changes the documented call.
inline constexpr Input kValidate[] = {kBam, {"name", "text", "a reference name or region", "chr2"}};
inline constexpr Input kBamOnly[] = {kBam};
inline constexpr Input kBamReference[] = {kBam, kReference};
inline constexpr Input kStartsIn[] = {kBam, kBai, kReference};
// Three inputs that count differently meet here: the reference from 0, the ordinals from 1 and the
// start positions from 0. The feature name comes after both paths and before the reference.
inline constexpr Input kFeatureIn[] = {
    kBam,
    kBai,
    {"feature", "text",
     "one feature: Flag, Position, MappingQuality, MatePosition, MateIndex, "
     "QueryLength, EndPosition, Signature (the CIGAR), Sequence, Header (the read name) or "
     "Quality",
     "Position"},
    kReference,
    kOrdinals,
    kStarts};
// Same order as the single-feature list, with a cell of names in place of one name. The example's
// two names need -n 2: output 1 is then the positions and output 2 the CIGAR texts.
inline constexpr Input kFeaturesIn[] = {
    kBam,
    kBai,
    {"features", "cell of texts",
     "feature names as for getfeatureinrefbyindex; output i is the "
     "feature of element i, so -n is their number",
     "[\"Position\", \"Signature\"]"},
    kReference,
    kOrdinals,
    kStarts};
inline constexpr Input kRegionIn[] = {kBam, kBai, kRegion};
// These ordinals run over the whole file, whereas those of kDumpInRef start again at 1 for each
// reference. If reference 0 holds the file's first three records and reference 1 the next, that
// fourth record is ordinal 4 here but ordinal 1 of reference 1 there.
inline constexpr Input kDumpByIndex[] = {
    kBam,
    kBai,
    {"first", "number", "1-based ordinal of the first record, over the whole file", "1"},
    {"last", "number", "1-based ordinal of the last record, on the same reference", "2"}};
inline constexpr Input kDumpInRef[] = {
    kBam,
    kBai,
    kReference,
    {"first", "number", "1-based ordinal of the first record within the reference", "1"},
    {"last", "number", "1-based ordinal of the last record within the reference", "2"}};
inline constexpr Input kIndexBam[] = {
    {"bam", "text (a path, at most 511 bytes)", "a BAM file sorted by coordinate", "reads.bam"},
    {"bai", "text (a path, at most 511 bytes)", "the BAI index to write", "new.bai"}};
inline constexpr Input kSam2Bam[] = {
    {"sam", "text (a path, at most 511 bytes)", "the SAM file to read", "reads.sam"},
    {"bam", "text (a path, at most 511 bytes)", "the BAM file to write", "new.bam"}};
inline constexpr Input kBam2Bam[] = {
    {"input", "text (a path, at most 511 bytes)", "the file to read", "reads.bam"},
    {"inputFormat", "text", "\"sam\" or \"bam\"", "bam"},
    {"output", "text (a path, at most 511 bytes)", "the file to write, replaced when it exists",
     "reads.fq"},
    {"outputFormat", "text",
     "\"sam\" (record lines only, no header), \"bam\", \"fastq\" or "
     "\"fasta\"",
     "fastq"},
    {"selection", "uint32 vector",
     "1-based ordinals of the records to write, in increasing "
     "order; empty: every record",
     "{\"uint32\": []}"}};
// The prefix is given without its extension: sorted gives sorted.bam, while sorted.bam would give
// sorted.bam.bam.
inline constexpr Input kBamSort[] = {
    {"bam", "text (a path, at most 511 bytes)", "the BAM file to sort", "reads.bam"},
    {"prefix", "text (a path, at most 511 bytes)",
     "the sorted file is PREFIX.bam; its temporary files are named from PREFIX too", "sorted"}};
inline constexpr Input kBamInfo[] = {
    {"bam", "text (a path, at most 511 bytes)", "a BAM file", "reads.bam"}};
inline constexpr Input kSamInfo[] = {
    {"sam", "text (a path, at most 511 bytes)", "a SAM file", "reads.sam"}};
inline constexpr Input kGetHeader[] = {
    {"bam", "text (a path, at most 511 bytes)", "a BAM file", "reads.bam"}};
// Shared by the two SAM exports. Since they append, running the same export twice on one path
// leaves its lines there twice.
inline constexpr Input kSamOut{"sam", "text (a path, at most 511 bytes)",
                               "the SAM file to append to (created when missing)", "out.sam"};
// The file to write stands between the two opened paths and the region, so the region is the
// fourth input here but the third of dumpinfobyregion.
inline constexpr Input kByRegion[] = {kBam,
                                      kBai,
                                      kSamOut,
                                      kRegion,
                                      kWholeLine,
                                      {"containedOnly", "number or logical",
                                       "not 0: only records lying wholly inside the region", "0"}};
inline constexpr Input kUnaligned[] = {kBam, kSamOut, kWholeLine};

// A name that is not found is reported by the sign of this number, not by an error, so a caller
// has to test it before passing it on as a reference.
inline constexpr Output kReferenceNumber[] = {
    {"reference", "int32 scalar",
     "the 0-based reference number; negative when no reference of "
     "the header matches"}};
inline constexpr Output kReferenceCount[] = {
    {"references", "int32 scalar", "the number of references in the header"}};
inline constexpr Output kReferenceName[] = {{"name", "text", "the reference's name"}};
// Starts and ends are both 1-based and inclusive: an alignment starting at 292 and covering 100
// reference bases ends at 391.
inline constexpr Output kStartsOut[] = {
    {"starts", "uint32 column", "1-based start (POS) of each alignment, in file order"},
    {"ends", "uint32 column", "1-based position of the last reference base each covers"},
    {"flags", "uint16 column", "FLAG of each alignment"}};
// The class follows the feature asked for, so it cannot be stated as one type. Because large
// values are held at the class's limit, 65535 in a uint16 column may mean 65535 or more.
inline constexpr Output kFeatureOut[] = {
    {"values", "column of the feature's class",
     "one row per wanted ordinal: Flag, QueryLength "
     "uint16; Position, MatePosition, MateIndex (the mate's 1-based position), EndPosition "
     "uint32, 1-based; MappingQuality uint8; the texts a cell of texts. A value past its "
     "class's largest is written as that largest (a read of 70000 bases has QueryLength "
     "65535)"}};
// Two entries stand for a list of any length, as the number of outputs is set by the caller's
// feature names.
inline constexpr Output kFeaturesOut[] = {
    {"first", "column of its feature's class",
     "the first feature named, as getfeatureinrefbyindex "
     "answers it"},
    {"second", "column of its feature's class", "the second, and so on: one output per name"}};
// Row 1 is taken by the records without a reference, which shifts the others: reference 0 is in
// row 2 and reference 2 in row 4.
inline constexpr Output kBamInfoOut[] = {
    {"sorted", "logical scalar", "whether the records are sorted by coordinate"},
    {"counts", "double column",
     "records per slot: row 1 those without a reference, row r + 2 "
     "those of reference r"}};
// Rows follow the order in which names are met in the records, not reference numbers as in
// baminfo, so counts can only be read together with names.
inline constexpr Output kSamInfoOut[] = {
    {"sorted", "logical scalar", "whether the records are sorted by coordinate"},
    {"counts", "double column", "records per reference name, in the order met"},
    {"names", "cell column of texts", "the name of each row of counts (\"*\": no reference)"}};
// Row r + 1 of names and of lengths describes reference r, as both keep the header's order.
inline constexpr Output kHeaderOut[] = {
    {"text", "text", "the header lines"},
    {"names", "cell column of texts", "the reference names, in header order"},
    {"lengths", "uint32 column", "the reference lengths, in header order"}};

// Each row gives the service's name, a summary, its inputs, its outputs and a note; {} marks a
// service without outputs and an empty text one without a note. The names must match those the
// dispatcher knows, which are also the function names declared in services.hpp. The input and
// output arrays are named here, so they have to be declared above.
inline constexpr Service kServices[] = {
    {"validatereferencestring", "turns a reference name into its number", kValidate,
     kReferenceNumber, ""},
    {"getnumberofreferences", "counts the references of the header", kBamOnly, kReferenceCount, ""},
    {"getreferencestring", "turns a reference number into its name", kBamReference, kReferenceName,
     ""},
    {"getstartsinref", "lists every alignment of one reference", kStartsIn, kStartsOut,
     "Outputs are 1-based. A row number is the alignment's ordinal; the starts less 1 are the "
     "0-based start list that getfeatureinrefbyindex and getfeaturesinrefbyindex take."},
    {"getfeatureinrefbyindex", "one feature of alignments chosen by ordinal", kFeatureIn,
     kFeatureOut,
     "Inputs: the reference is 0-based, the ordinals 1-based, the starts 0-based (from "
     "getstartsinref). Positions in the output are 1-based."},
    {"getfeaturesinrefbyindex", "several features of alignments chosen by ordinal, in one pass",
     kFeaturesIn, kFeaturesOut,
     "As getfeatureinrefbyindex; -n must equal the number of feature names."},
    {"dumpinfobyregion",
     "prints the header and the records of a region on the console",
     kRegionIn,
     {},
     ""},
    {"dumpstartsinfo",
     "prints where each reference's records begin on the console",
     kBamOnly,
     {},
     ""},
    {"dumpinfobyindex",
     "prints the records between two ordinals of the file on the console",
     kDumpByIndex,
     {},
     "Both ordinals must lie on one reference."},
    {"dumpinfoinrefbyindex",
     "prints the records between two ordinals of a reference on the "
     "console",
     kDumpInRef,
     {},
     ""},
    {"indexbamfile",
     "writes the BAI index of a sorted BAM file",
     kIndexBam,
     {},
     "An input not sorted by coordinate is refused; bamsort sorts it first."},
    {"sam2bam", "converts a SAM file to BAM", kSam2Bam, {}, ""},
    {"bam2bam",
     "converts between SAM, BAM, FASTQ and FASTA, optionally a selection of records",
     kBam2Bam,
     {},
     ""},
    {"bamsort",
     "sorts a BAM file by coordinate into PREFIX.bam",
     kBamSort,
     {},
     "Then indexbamfile PREFIX.bam PREFIX.bam.bai gives the pair the query services open."},
    {"baminfo", "whether a BAM file is sorted, and its records per reference", kBamInfo,
     kBamInfoOut, "The sorted flag is answered even with -n 0."},
    {"saminfo", "whether a SAM file is sorted, and its records per reference", kSamInfo,
     kSamInfoOut, ""},
    {"getheader", "the header of a BAM file", kGetHeader, kHeaderOut,
     "getheader's text written to a file, then writesambyregion, makes a SAM file that samtools "
     "reads."},
    {"writesambyregion",
     "appends the SAM lines of a region's records to a file",
     kByRegion,
     {},
     "Appends: an existing file keeps its content. No header lines are written."},
    {"writesamunaligned",
     "appends the SAM lines of the records without a reference to a file",
     kUnaligned,
     {},
     "Appends, as writesambyregion does."},
};

// The number of services is written out in words in this text, not computed from kServices, so
// adding or removing a row means changing it by hand. The closing note repeats the one exception
// to 1-based positions: the start list is an input, counted from 0.
inline constexpr seqseek::help::Module kModule{
    "alignport",
    "Nineteen services over SAM, BAM and BAI files: references, features of chosen alignments, "
    "conversion, sorting, indexing, summaries, SAM export and console dumps. The first input "
    "names the service; its own inputs follow.",
    {},
    {},
    kServices,
    "Positions in outputs are 1-based and reference numbers 0-based; the start list that the "
    "by-ordinal services take is 0-based (getstartsinref's starts less 1)."};

}  // namespace seqseek::alignport::help
