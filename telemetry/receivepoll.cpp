#include "telemetry/receivepoll.h"

#include "serial/hextext.h"
#include "telemetry/decoder.h"
#include "telemetry/selftest.h"

#include <array>
#include <optional>

namespace sub {
namespace {

// First position, at a byte boundary, where the marker begins; npos when there is none.
std::size_t findMarker(std::string_view hex)
{
    for (std::size_t at = hex.find(ReceivePoll::kMarker); at != std::string_view::npos;
         at = hex.find(ReceivePoll::kMarker, at + 1)) {
        if (at % 2 == 0) return at;
    }
    return std::string_view::npos;
}

} // namespace

ReceivePoll::ReceivePoll(Display& display) : display_(display)
{
    // The largest buffer a tick can hold: just under the cap, plus one full read.
    recvhex_.reserve(2 * kCap + 64);
}

void ReceivePoll::tick(std::span<const std::uint8_t> bytes)
{
    if (synced_)
        appendHex(recvhex_, bytes);
    else
        synchronise(bytes);
    scan();
    cap();
}

void ReceivePoll::synchronise(std::span<const std::uint8_t> bytes)
{
    appendHex(unsynced_, bytes);
    const std::size_t at = findMarker(unsynced_);
    if (at == std::string::npos) {
        // Keep two bytes: enough for the start of a marker that the next read completes.
        const std::size_t keep = kMarker.size() - 2;
        if (unsynced_.size() > keep) unsynced_.erase(0, unsynced_.size() - keep);
        return;
    }
    synced_ = true;
    recvhex_.append(unsynced_, at);
    unsynced_.clear();
    unsynced_.shrink_to_fit();
}

void ReceivePoll::scan()
{
    // From synchronisation on the buffer begins with the marker, and the records follow
    // it. After the cap it begins with the tail of the old buffer instead: that is stream
    // too, and a record it begins is completed by the next read, so it is scanned from its
    // first byte even when a marker follows later.
    const std::string_view buffer = recvhex_;
    const std::size_t start = buffer.starts_with(kMarker) ? kMarker.size() : 0;

    // Each field ends the tick showing the last record for it in the buffer, so only that
    // one is decoded. The status log is read at the first self-test record of the tick and
    // then kept up to date here: while the tick runs nothing else can write it.
    std::array<std::size_t, 11> lastForField;
    lastForField.fill(std::string_view::npos);
    std::optional<ResultLog> log;

    for (std::size_t i = start; i + kRecordChars <= buffer.size(); i += 2) {
        if (buffer[i + 2] != '8') continue;
        const std::string_view record = buffer.substr(i, kRecordChars);
        if (buffer[i + 3] == '5') {
            if (i < selfTestMark_) continue;
            if (!log) log.emplace(display_.log());
            if (log->add(record)) display_.setLog(log->text());
        } else if (const int field = recordField(record)) {
            lastForField[field] = i;
        }
    }
    for (const std::size_t at : lastForField)
        if (at != std::string_view::npos) decodeRecord(display_, buffer.substr(at, kRecordChars));
}

void ReceivePoll::cap()
{
    if (recvhex_.size() < kCap) return;
    const std::size_t dropped = recvhex_.size() - kCapTail;
    recvhex_.erase(0, dropped);
    selfTestMark_ = selfTestMark_ > dropped ? selfTestMark_ - dropped : 0;
}

void ReceivePoll::markSelfTest()
{
    selfTestMark_ = recvhex_.size();
}

} // namespace sub
