// The services of alignport, in the one shape the dispatcher (entry.cpp) calls them.
#pragma once

#include "alignport/hts/bam.hpp"
#include "common/host_error.hpp"
#include "common/text_input.hpp"
#include "host/zul.h"

namespace seqseek::alignport {

using hts::bam_index_t;
using hts::samfile_t;

// outputCount and outputs are the caller's; inputs are the caller's less those the dispatcher
// consumed (the service name, and the BAM and BAI paths for the services it opens them for).
// file is the open BAM file for the services that get one (else null), index its loaded BAI
// for those that also get the BAI (else null). A service checks its own counts, raises its own
// errors and fills outputs; it never closes file nor destroys index.
using ServiceHandler = void (*)(int outputCount, kvArray* outputs[], int inputCount,
                                const kvArray* inputs[], samfile_t* file, bam_index_t* index);

#define SEQSEEK_ALIGNPORT_SERVICE(name)                                                   \
  void name(int outputCount, kvArray* outputs[], int inputCount, const kvArray* inputs[], \
            samfile_t* file, bam_index_t* index)

// The services, each named as the dispatcher's table names it. Their own errors are in the
// namespace of the same name one level up (getheader::kInvalidNumInputArg).
namespace services {

// Reference services (BAM opened): reference.cpp.
SEQSEEK_ALIGNPORT_SERVICE(validatereferencestring);
SEQSEEK_ALIGNPORT_SERVICE(getnumberofreferences);
SEQSEEK_ALIGNPORT_SERVICE(getreferencestring);
// Header (opens its own file): header.cpp.
SEQSEEK_ALIGNPORT_SERVICE(getheader);
// Features (BAM + BAI).
SEQSEEK_ALIGNPORT_SERVICE(getstartsinref);
SEQSEEK_ALIGNPORT_SERVICE(getfeatureinrefbyindex);
SEQSEEK_ALIGNPORT_SERVICE(getfeaturesinrefbyindex);
// Conversion, sorting and indexing (open their own files).
SEQSEEK_ALIGNPORT_SERVICE(bam2bam);
SEQSEEK_ALIGNPORT_SERVICE(sam2bam);
SEQSEEK_ALIGNPORT_SERVICE(bamsort);
SEQSEEK_ALIGNPORT_SERVICE(indexbamfile);
// Summaries (open their own files).
SEQSEEK_ALIGNPORT_SERVICE(baminfo);
SEQSEEK_ALIGNPORT_SERVICE(saminfo);
// SAM export: writesambyregion (BAM + BAI), writesamunaligned (BAM).
SEQSEEK_ALIGNPORT_SERVICE(writesambyregion);
SEQSEEK_ALIGNPORT_SERVICE(writesamunaligned);
// Dumps: dumpstartsinfo (BAM), the others (BAM + BAI).
SEQSEEK_ALIGNPORT_SERVICE(dumpstartsinfo);
SEQSEEK_ALIGNPORT_SERVICE(dumpinfobyregion);
SEQSEEK_ALIGNPORT_SERVICE(dumpinfobyindex);
SEQSEEK_ALIGNPORT_SERVICE(dumpinfoinrefbyindex);

}  // namespace services

#undef SEQSEEK_ALIGNPORT_SERVICE

}  // namespace seqseek::alignport
