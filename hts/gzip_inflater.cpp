/*
 * Decodes deflate and gzip data through ISA-L, resumably in Inflater and in one call in
 * BlockInflater and expandWindow. An Inflater is started with beginMember or beginBlock, given
 * buffers through setInput and setOutput and advanced by run, after which its queries tell how far
 * it came. Its position, buffered bits included, lives in one inflate_state, while the input and
 * output memory stays the caller's. compressWindow writes the raw deflate that expandWindow reads
 * back.
 */
#include "hts/gzip_inflater.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstring>
#include <vector>

namespace seqseek::hts {

Inflater::Inflater() : state_(std::make_unique<inflate_state>()) { beginMember(); }

Inflater::~Inflater() = default;

// The copy includes other's next_in and next_out, so new buffers must be set before run, or both
// objects would work on the same memory.
void Inflater::copyFrom(const Inflater& other) noexcept {
  std::memcpy(state_.get(), other.state_.get(), sizeof(inflate_state));
}

void Inflater::beginMember() noexcept {
  isal_inflate_init(state_.get());
  state_->crc_flag = ISAL_GZIP;
}

void Inflater::beginBlock(const std::uint8_t* window, std::size_t windowLen, std::uint8_t firstByte,
                          unsigned bitOffset) noexcept {
  // Clears crc_flag and the bit buffer, so it has to come before the settings below.
  isal_inflate_init(state_.get());
  // Raw deflate: decoding starts behind the gzip header, and the trailer's checksum covers text
  // not seen here, so ISA-L checks neither.
  state_->crc_flag = ISAL_DEFLATE;
  if (windowLen > 0)
    isal_inflate_set_dict(state_.get(), const_cast<std::uint8_t*>(window),
                          static_cast<std::uint32_t>(windowLen));
  // The bits of the first byte that belong to the block header start the bit buffer, as
  // zlib's inflatePrime would put them.
  if (bitOffset > 0) {
    // Deflate fills a byte from its lowest bit, so a header at bit 3 drops three low bits: 0xB5 >>
    // 3 is 0x16, with 5 bits buffered. The input set next must then begin at the following byte.
    state_->read_in = firstByte >> bitOffset;
    state_->read_in_length = static_cast<std::int32_t>(8 - bitOffset);
  }
}

void Inflater::setInput(const std::uint8_t* data, std::size_t n) noexcept {
  state_->next_in = const_cast<std::uint8_t*>(data);
  state_->avail_in = static_cast<std::uint32_t>(n);
}

void Inflater::setOutput(std::uint8_t* data, std::size_t n) noexcept {
  state_->next_out = data;
  state_->avail_out = static_cast<std::uint32_t>(n);
}

const std::uint8_t* Inflater::nextIn() const noexcept { return state_->next_in; }
std::size_t Inflater::availIn() const noexcept { return state_->avail_in; }
std::uint8_t* Inflater::nextOut() const noexcept { return state_->next_out; }
std::size_t Inflater::availOut() const noexcept { return state_->avail_out; }

// Zero says only that no error was found; finished, availIn and availOut tell why decoding
// stopped.
int Inflater::run() noexcept {
  const int code = isal_inflate(state_.get());
  return code < 0 ? code : 0;
}

bool Inflater::finished() const noexcept { return state_->block_state == ISAL_BLOCK_FINISH; }

bool Inflater::inBlockHeader() const noexcept { return state_->block_state == ISAL_BLOCK_HDR; }

// How far before next_in the unfinished header begins, in bits: 3 bytes in tmp_in_buffer and 5
// bits in read_in give 3 * 8 + 5 = 29.
std::uint64_t Inflater::headerBitsBack() const noexcept {
  // When a header runs out of input, ISA-L keeps the bits before it in read_in and the bytes
  // after them in tmp_in_buffer.
  return static_cast<std::uint64_t>(state_->tmp_in_size) * 8 +
         static_cast<std::uint64_t>(state_->read_in_length);
}

unsigned Inflater::bufferedBits() const noexcept {
  return static_cast<unsigned>(state_->read_in_length);
}

const char* Inflater::describe(int code) noexcept {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      return "invalid deflate block";
    case ISAL_INVALID_SYMBOL:
      return "invalid deflate code";
    case ISAL_INVALID_LOOKBACK:
      return "back-reference before the start of the text";
    case ISAL_INVALID_WRAPPER:
      return "invalid gzip header";
    case ISAL_UNSUPPORTED_METHOD:
      return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM:
      return "checksum or length in the gzip trailer does not match the text";
    default:
      return "invalid deflate data";
  }
}

void compressWindow(const std::uint8_t* data, std::size_t n, std::string& out) {
  // Level 1 with its own level buffer: ten times zlib's speed at about its ratio on
  // sequence text, so that windows cost nothing next to the inflate pass.
  thread_local std::vector<std::uint8_t> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  stream.level = 1;
  stream.level_buf = levelBuffer.data();
  stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
  stream.end_of_stream = 1;
  stream.next_in = const_cast<std::uint8_t*>(data);
  stream.avail_in = static_cast<std::uint32_t>(n);
  const std::size_t start = out.size();
  // Incompressible text grows by a few bytes per stored block at most.
  const std::size_t room = n + n / 16 + 1024;
  out.resize(start + room);
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data() + start);
  stream.avail_out = static_cast<std::uint32_t>(room);
  if (isal_deflate_stateless(&stream) != COMP_OK) {
    // Not expected with that room; fall back to one stored block, always valid.
    out.resize(start);
    // The 1 marks a final stored block; n and its complement follow, low byte first. For n = 32768
    // the bytes are 01 00 80 FF 7F. The field has 16 bits, so n may be at most 65535.
    const std::uint8_t head[5] = {1, static_cast<std::uint8_t>(n),
                                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(~n),
                                  static_cast<std::uint8_t>(~n >> 8)};
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    out.append(reinterpret_cast<const char*>(data), n);
    return;
  }
  out.resize(start + stream.total_out);
}

bool expandWindow(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t n) {
  inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_DEFLATE;
  state.next_in = const_cast<std::uint8_t*>(data);
  state.avail_in = static_cast<std::uint32_t>(size);
  state.next_out = out;
  state.avail_out = static_cast<std::uint32_t>(n);
  const int code = isal_inflate_stateless(&state);
  // A window that is cut short, has another length or is followed by spare bytes fails one of the
  // three tests.
  return code == ISAL_DECOMP_OK && state.total_out == n && state.avail_in == 0;
}

BlockInflater::BlockInflater() : state_(std::make_unique<inflate_state>()) {}
BlockInflater::~BlockInflater() = default;

long BlockInflater::inflate(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                            std::size_t capacity) {
  inflate_state* state = state_.get();
  isal_inflate_init(state);
  state->crc_flag = ISAL_DEFLATE;
  state->next_in = const_cast<std::uint8_t*>(in);
  state->avail_in = static_cast<std::uint32_t>(n);
  state->next_out = out;
  state->avail_out = static_cast<std::uint32_t>(capacity);
  // Text longer than capacity also ends in a code other than ISAL_DECOMP_OK, so -1 covers that as
  // well as bad data.
  if (isal_inflate_stateless(state) != ISAL_DECOMP_OK) return -1;
  return static_cast<long>(capacity - state->avail_out);
}

std::uint32_t BlockInflater::crc(const std::uint8_t* data, std::size_t n) noexcept {
  // Starting from 0 gives the CRC-32 that a gzip trailer stores.
  return crc32_gzip_refl(0, data, n);
}

}  // namespace seqseek::hts
