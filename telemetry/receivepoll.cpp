// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/receivepoll.h"

#include "telemetry/decoding.h"

#include <algorithm>
#include <optional>

namespace sub {

void ReceivePoll::tick(std::span<const std::uint8_t> bytes)
{
    ++tick_;
    const std::size_t before = buffer_.size();
    if (synced_)
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    else
        synchronise(bytes);

    // The records completed now: those whose last byte is among the new ones.
    readings_.clear();
    handleRecordsFrom(before >= kCapTail ? before - kCapTail : 0);
    sink_.onTick({tick_, bytes, readings_});
    cap();
}

void ReceivePoll::synchronise(std::span<const std::uint8_t> bytes)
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
}

void ReceivePoll::handleRecordsFrom(std::size_t first)
{
    // From synchronisation on the buffer begins with the marker and the records follow it.
    // After the cap it begins with the tail of the old buffer: that is stream too, and a
    // record it begins is completed by the next read, so it is read from its first byte.
    const std::span<const std::uint8_t> buffer = buffer_;
    const bool behindMarker =
        buffer.size() >= kStreamMarker.size() && std::equal(kStreamMarker.begin(), kStreamMarker.end(), buffer.begin());
    first = std::max(first, behindMarker ? kStreamMarker.size() : std::size_t{0});

    PerField<std::optional<Hundredths>> latest;
    for (std::size_t i = first; i + Record::kSize <= buffer.size(); ++i) {
        // Most positions are no record at all: their kind byte says so.
        const std::uint8_t kind = buffer[i + 1];
        if (kind < static_cast<std::uint8_t>(RecordKind::SelfTestResult) || kind > static_cast<std::uint8_t>(RecordKind::Measurement))
            continue;
        const Record record = Record::parse(buffer.subspan(i).first<Record::kSize>());
        if (record.kind == RecordKind::SelfTestResult) {
            selfTest_.onResult(record, bufferStart_ + i);
        } else if (const auto reading = decode(record, tick_)) {
            latest[reading->field] = reading->value;
        }
    }
    for (const Field f : allFields())
        if (latest[f]) readings_.push_back({f, *latest[f], tick_});
}

void ReceivePoll::cap()
{
    if (buffer_.size() < kCap) return;
    const std::size_t dropped = buffer_.size() - kCapTail;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(dropped));
    bufferStart_ += dropped;
}

} // namespace sub
