// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/plausibility.h"
#include "telemetry/reading.h"
#include "telemetry/record.h"
#include "telemetry/selftestresults.h"

#include <span>
#include <vector>

namespace sub {

// Decodes the telemetry stream it is fed, one read at a time. It waits for the stream
// marker, keeps the synchronised stream in a bounded buffer, and hands every record that
// the read completed to its handler: measurements and target depths become readings, each
// judged as it comes (telemetry/plausibility.h), self-test results go to the self-test. Then it
// tells the sink what the tick brought: the trusted readings, and apart from them the others.
//
// A record is looked for at every byte behind the marker, but the bytes of a record that was
// taken begin no other; a record cut short by the end of a read waits for the read that
// completes it.
class StreamDecoder {
public:
    // Once the buffer holds this many bytes after a tick...
    static constexpr std::size_t kCap = 1024;
    // ...it is cut back to its last three, which may begin a record the next read completes.
    static constexpr std::size_t kCapTail = Record::kSize - 1;

    StreamDecoder(TelemetrySink& sink, SelfTestResults& selfTest) : sink_(sink), selfTest_(selfTest) {}

    // The current depth's limits, before the first tick.
    void limitDepth(DepthLimits limits) { plausibility_ = Plausibility(limits); }

    // One tick: the bytes one read of the port returned, at `now`.
    void tick(std::span<const std::uint8_t> bytes, TimePoint now);
    // The line was away: what was buffered is dropped, so that no record is read across
    // the gap from the end of one connection and the start of the next, and the stream
    // waits for the marker again, as at start.
    void streamBroken();
    // Everything as before the first tick (a replay played again from its start).
    void startOver()
    {
        streamBroken();
        bufferStart_ = scanFrom_ = 0;
        tick_ = 0;
        // Judged again as the first time: a replay played again decides as it did.
        plausibility_.startOver();
    }

    bool synced() const { return synced_; }
    // The synchronised stream since the last cap.
    std::span<const std::uint8_t> buffer() const { return buffer_; }
    // How many bytes of the synchronised stream have arrived.
    StreamPosition position() const { return bufferStart_ + buffer_.size(); }

private:
    void synchronise(std::span<const std::uint8_t> bytes);
    void handleRecords(TimePoint now);
    void cap();

    TelemetrySink& sink_;
    SelfTestResults& selfTest_;
    bool synced_ = false;
    Bytes buffer_;
    StreamPosition bufferStart_ = 0;
    // The first position the next scan looks at: behind the last record taken, or the first
    // that was too close to the end of the buffer to hold a whole record.
    StreamPosition scanFrom_ = 0;
    // Before synchronisation: the last bytes seen, in case the marker is split across reads.
    Bytes unsynced_;
    Tick tick_ = 0;
    std::vector<Reading> readings_;
    std::vector<SuspectReading> suspects_, damaged_;
    Plausibility plausibility_;
};

} // namespace sub
