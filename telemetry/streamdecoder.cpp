// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/streamdecoder.h"

#include "telemetry/decoding.h"

#include <algorithm>
#include <optional>

namespace sub {

void StreamDecoder::tick(std::span<const std::uint8_t> bytes, TimePoint now)
{
    ++tick_;
    if (synced_)
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    else
        synchronise(bytes);

    readings_.clear();
    suspects_.clear();
    damaged_.clear();
    if (synced_) handleRecords(now);
    sink_.onTick({tick_, now, bytes, readings_, {}, suspects_, damaged_}); // the session stamps it
    cap();
}

void StreamDecoder::synchronise(std::span<const std::uint8_t> bytes)
{
    unsynced_.insert(unsynced_.end(), bytes.begin(), bytes.end());
    const auto at = std::search(unsynced_.begin(), unsynced_.end(), kStreamMarker.begin(), kStreamMarker.end());
    if (at == unsynced_.end()) {
        // Keep enough for the start of a marker that the next read completes.
        const std::size_t keep = kStreamMarker.size() - 1;
        if (unsynced_.size() > keep) unsynced_.erase(unsynced_.begin(), unsynced_.end() - keep);
        return;
    }
    synced_ = true;
    buffer_.assign(at, unsynced_.end());
    unsynced_ = {};
    // The records follow the marker.
    scanFrom_ = bufferStart_ + kStreamMarker.size();
}

void StreamDecoder::handleRecords(TimePoint now)
{
    // Every position from where the last scan stopped, once. A record that is taken is
    // stepped over whole: its value bytes are never read again as the id or kind of another
    // (a depth of 6.2 m is 10 87 86 00, and read one byte on it would be a target record of
    // 204.8 m). A record cut by the end of the buffer is left for the read that completes it.
    const std::span<const std::uint8_t> buffer = buffer_;
    std::size_t i = static_cast<std::size_t>(scanFrom_ - bufferStart_);
    PerField<std::optional<Hundredths>> latest;
    while (i + Record::kSize <= buffer.size()) {
        // Most positions are no record at all: their kind byte names none.
        const std::optional<RecordKind> kind = recordKindOf(buffer[i + 1]);
        if (!kind) {
            ++i;
            continue;
        }
        const Record record = Record::parse(buffer.subspan(i).first<Record::kSize>());
        switch (*kind) {
        case RecordKind::SelfTestResult:
            selfTest_.onResult(record, bufferStart_ + i);
            break;
        case RecordKind::TargetDepth:
        case RecordKind::Measurement:
            if (const auto reading = decode(record, tick_)) {
                const Plausibility::Verdict verdict = plausibility_.judge(*reading, now);
                if (verdict.doubt) suspects_.push_back({*reading, *verdict.doubt, now});
                else latest[reading->field] = reading->value;
                if (verdict.damaged) damaged_.push_back(*verdict.damaged);
            }
            break;
        }
        i += Record::kSize;
    }
    scanFrom_ = bufferStart_ + i;
    for (const Field f : allFields())
        if (latest[f]) readings_.push_back({f, *latest[f], tick_});
}

void StreamDecoder::streamBroken()
{
    // The vehicle went on sending while the line was away, so the new connection may well
    // begin in the middle of a record, and only a marker tells where records begin again.
    // The positions go on counting, so that self-test results are still told from those
    // that came before a press.
    synced_ = false;
    bufferStart_ += buffer_.size();
    buffer_.clear();
    scanFrom_ = bufferStart_;
    unsynced_.clear();
}

void StreamDecoder::cap()
{
    if (buffer_.size() < kCap) return;
    const std::size_t dropped = buffer_.size() - kCapTail;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(dropped));
    bufferStart_ += dropped;
}

} // namespace sub
