// The one inflater of the gzip layer, over ISA-L: a gzip member from its header, or raw
// deflate data from a block boundary with the text before it as history, and the stream state
// that the checkpoints need (where a block header starts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct inflate_state;

namespace seqseek::hts {

// The deflate history: the most text a back-reference reaches.
inline constexpr std::size_t kWindowSize = 32768;

class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  // Takes over the whole state of other, history included (a snapshot).
  void copyFrom(const Inflater& other) noexcept;

  // Starts a gzip member at its header; its trailer's checksum and length are checked.
  void beginMember() noexcept;
  // Starts raw deflate data at a block header that lies bitOffset bits (0 to 7) into firstByte,
  // after window (the last windowLen bytes of text before it). Input then goes on with the byte
  // after firstByte.
  void beginBlock(const std::uint8_t* window, std::size_t windowLen, std::uint8_t firstByte,
                  unsigned bitOffset) noexcept;

  void setInput(const std::uint8_t* data, std::size_t n) noexcept;
  void setOutput(std::uint8_t* data, std::size_t n) noexcept;
  const std::uint8_t* nextIn() const noexcept;
  std::size_t availIn() const noexcept;
  std::uint8_t* nextOut() const noexcept;
  std::size_t availOut() const noexcept;

  // Inflates from the input into the output until one runs out or the data ends. 0 on
  // progress, otherwise an error code for describe().
  int run() noexcept;
  // The member (or the raw deflate data) has ended; for a member, its trailer matched.
  bool finished() const noexcept;
  // The last run stopped for want of input inside a block header: the header starts
  // headerBitsBack() bits before the end of the input consumed so far.
  bool inBlockHeader() const noexcept;
  std::uint64_t headerBitsBack() const noexcept;
  // Bits taken from the input but not yet decoded: the next undecoded bit lies this many bits
  // before the end of the input consumed so far.
  unsigned bufferedBits() const noexcept;

  // What an error code of run() means, in words.
  static const char* describe(int code) noexcept;

 private:
  std::unique_ptr<inflate_state> state_;
};

// One raw deflate stream inflated whole, as a BGZF block holds one, and its CRC checked: for
// readers that inflate many small blocks, each from scratch.
class BlockInflater {
 public:
  BlockInflater();
  ~BlockInflater();
  BlockInflater(const BlockInflater&) = delete;
  BlockInflater& operator=(const BlockInflater&) = delete;

  // Inflates the n bytes at in into out (room for capacity bytes): the byte count, or -1 when
  // the data is damaged, ends before its input does or holds more than capacity.
  long inflate(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t capacity);
  // The gzip CRC-32 of n bytes.
  static std::uint32_t crc(const std::uint8_t* data, std::size_t n) noexcept;

 private:
  std::unique_ptr<inflate_state> state_;
};

// Deflates a window for the checkpoint index (fast, raw deflate), appending to out.
void compressWindow(const std::uint8_t* data, std::size_t n, std::string& out);
// Inflates a stored window into exactly n bytes at out; false unless the data is complete raw
// deflate data of exactly n bytes.
bool expandWindow(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t n);

}  // namespace seqseek::hts
