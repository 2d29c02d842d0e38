/*
 * Serves reads at arbitrary text positions from a small pool of decoders, each keeping a stretch
 * of the text it decoded. readAt works in rounds: slotFor picks a decoder that holds the position
 * or can soon reach it, or restarts one at a checkpoint; advance decodes on where needed; then the
 * bytes are copied out. A slot is marked not valid while its decoder is being moved, so one left
 * halfway by an exception is restarted before it is used again. Calls change the pool without a
 * lock, so they must not overlap.
 */
#include "hts/gzip_reader.hpp"

#include <algorithm>
#include <cstring>

#include "hts/gzip_error.hpp"

namespace seqseek::hts {

namespace {

// Text decoded past what a read asks, so that the next read of a sorted batch finds it.
constexpr std::uint64_t kReadAhead = 64 * 1024;

}  // namespace

struct GzipReader::Slot {
  Slot(const ByteSource& source, std::size_t chunk) : cursor(source, chunk) {}
  GzipCursor cursor;
  TextBuffer text;  // the text from base on, up to the cursor
  std::uint64_t base = 0;
  std::uint64_t lastUse = 0;
  bool valid = false;
  std::uint64_t end() const noexcept { return base + text.size(); }
};

GzipReader::GzipReader(const ByteSource& source, const CheckpointSet& checkpoints,
                       std::uint64_t textLength, GzipReaderOptions options)
    : source_(source), checkpoints_(checkpoints), textLength_(textLength), options_(options) {
  options_.decoders = std::max<std::size_t>(options_.decoders, 1);
  // Half of this must hold a whole read-ahead: after advance trims the text to half, at least 64
  // KiB of room is left for the next step.
  options_.textPerDecoder = std::max<std::size_t>(options_.textPerDecoder, 2 * kReadAhead);
}

GzipReader::~GzipReader() = default;

void GzipReader::restart(Slot& slot, std::size_t i) {
  slot.valid = false;
  const Checkpoint& c = checkpoints_.points()[i];
  // A member starts on a byte boundary and refers to no earlier text, so bitPos / 8 is exact and
  // no window is loaded.
  if (c.at.memberStart) {
    slot.cursor.startMember(c.at.bitPos / 8, c.at.textPos);
  } else {
    checkpoints_.loadWindow(i, window_);
    slot.cursor.startBlock(c.at, window_.data(), window_.size());
  }
  slot.base = c.at.textPos;
  slot.text.clear();
  slot.valid = true;
  ++stats_.starts;
}

GzipReader::Slot& GzipReader::slotFor(std::uint64_t pos) {
  const std::size_t k = checkpoints_.find(pos);
  // With a checkpoint at 3,145,728 and pos at 3,200,000, a slot ending at 3,100,000 is still read
  // on, as 3,100,000 + 65,536 passes the checkpoint.
  const std::uint64_t restartAt =
      checkpoints_.points().empty() ? 0 : checkpoints_.points()[k].at.textPos;
  Slot* best = nullptr;
  for (auto& s : slots_) {
    if (!s->valid) continue;
    // Holding pos, or able to reach it by decoding little more than a restart would (which
    // also inflates a window).
    if (s->base <= pos && (pos < s->end() || s->end() + kReadAhead >= restartAt)) {
      if (!best || s->end() > best->end()) best = s.get();
    }
  }
  if (!best) {
    if (slots_.size() < options_.decoders) {
      slots_.push_back(std::make_unique<Slot>(source_, options_.chunk));
      best = slots_.back().get();
    } else {
      best = std::min_element(slots_.begin(), slots_.end(), [](const auto& a, const auto& b) {
               return a->lastUse < b->lastUse;
             })->get();
    }
    restart(*best, k);
  }
  best->lastUse = ++clock_;
  return *best;
}

void GzipReader::advance(Slot& slot, std::uint64_t pos, std::uint64_t want) {
  const std::size_t cap = options_.textPerDecoder;
  while (slot.end() < want && !slot.cursor.atEnd()) {
    if (slot.text.size() + kReadAhead > cap) {
      // Keep the text from pos on (as much of it as fits), dropping what lies before.
      std::size_t drop = slot.text.size() - std::min(slot.text.size(), cap / 2);
      // With a cap of 1,048,576, holding 1,000,000 bytes means dropping 475,712, but only 100,000
      // when pos lies that far past base.
      if (pos >= slot.base) drop = std::min<std::uint64_t>(drop, pos - slot.base);
      slot.text.dropFront(drop);
      slot.base += drop;
    }
    const std::size_t before = slot.text.size();
    const std::uint64_t need = want - slot.end();
    const std::size_t room = cap - before;
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, std::max(need, kReadAhead)));
    slot.valid = false;
    const std::size_t got = slot.cursor.read(slot.text.extend(step), step);
    slot.text.commit(got);
    slot.valid = true;
    stats_.textDecoded += got;
    if (got == 0) break;
  }
}

std::size_t GzipReader::readAt(std::uint64_t pos, std::uint8_t* dst, std::size_t n) {
  if (pos >= textLength_) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, textLength_ - pos));
  std::size_t done = 0;
  while (done < n) {
    const std::uint64_t at = pos + done;
    Slot& slot = slotFor(at);
    // A round aims at no more than half a decoder's text, so a long read takes several. Once at
    // lies beyond that half, the at + 1 below still makes advance decode a step.
    const std::uint64_t want =
        std::min<std::uint64_t>(at + (n - done), slot.base + options_.textPerDecoder / 2);
    if (slot.end() <= at || slot.end() < want) advance(slot, at, std::max(want, at + 1));
    if (slot.end() <= at)
      throw GzipError(source_.name() + ": the text ends before byte " + std::to_string(at) +
                      " that its checkpoint index promises");
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(n - done, slot.end() - at));
    std::memcpy(dst + done, slot.text.data() + (at - slot.base), take);
    done += take;
  }
  return n;
}

}  // namespace seqseek::hts
