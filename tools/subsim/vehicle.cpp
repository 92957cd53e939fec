// SPDX-License-Identifier: GPL-3.0-or-later
#include "vehicle.h"

#include "serial/commandframe.h"

#include <algorithm>
#include <cmath>

namespace subsim {

using sub::Record;
using sub::RecordKind;

std::uint16_t motorRaw(double percent) { return static_cast<std::uint16_t>(std::lround(750 + percent / 0.4)); }
std::uint16_t currentDepthRaw(double metres) { return static_cast<std::uint16_t>(std::lround(20 * metres) + 10); }
std::uint16_t targetDepthRaw(double metres) { return static_cast<std::uint16_t>(std::lround(20 * metres)); }

void Vehicle::step(double seconds)
{
    const double travel = kDiveRate * seconds;
    const double error = target_ - depth_;
    depth_ = std::abs(error) <= travel ? target_ : depth_ + std::copysign(travel, error);
}

double Vehicle::motor(int number) const
{
    // Motors 1 to 4 drive the dive, 5 to 8 trim against it. Shown on the console's 0.4 %
    // steps, so that a displayed value is exactly what the model holds.
    const double error = target_ - depth_;
    const double push = number <= 4 ? 25 * error : -5 * error;
    const double percent = std::clamp(push, -100.0, 100.0);
    return std::round(percent / 0.4) * 0.4;
}

Bytes Vehicle::frame() const
{
    Bytes out(sub::kStreamMarker.begin(), sub::kStreamMarker.end());
    for (int m = 1; m <= kMotors; ++m) Record{std::uint8_t(m), RecordKind::Measurement, motorRaw(motor(m))}.appendTo(out);
    Record{sub::kCurrentDepthId, RecordKind::Measurement, currentDepthRaw(depth_)}.appendTo(out);
    Record{0x10, RecordKind::TargetDepth, targetDepthRaw(target_)}.appendTo(out);
    return out;
}

CommandReader::Result CommandReader::feed(const Bytes& bytes)
{
    const auto& kHead = sub::kFrameHead;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    Result result;
    std::size_t at = 0;
    while (at < pending_.size()) {
        // Does a frame head start here (as far as the bytes go)?
        std::size_t matched = 0;
        while (matched < 4 && at + matched < pending_.size() && pending_[at + matched] == kHead[matched]) ++matched;
        if (at + matched < pending_.size() && matched < 4) {
            result.stray.push_back(pending_[at++]);
            continue;
        }
        if (pending_.size() - at < 8) break; // a frame still coming
        Command c;
        c.bytes.assign(pending_.begin() + at, pending_.begin() + at + 8);
        c.code = c.bytes[4];
        c.payload = std::uint16_t(c.bytes[5] | (c.bytes[6] << 8));
        if (sub::frameChecksum(std::span(c.bytes).first<7>()) != c.bytes[7]) {
            c.reason = "bad checksum";
        } else if (c.code != 0x05 && c.code != 0x06) {
            c.reason = "unknown command";
        } else {
            c.accepted = true;
        }
        result.commands.push_back(std::move(c));
        at += 8;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return result;
}

void SelfTest::start(double now)
{
    started_ = now;
    next_ = 1;
}

Bytes SelfTest::due(double now)
{
    Bytes out;
    if (!started_) return out;
    while (next_ <= kMotors && now >= *started_ + 0.5 + 0.1 * (next_ - 1)) {
        if (!failing_.count(next_)) Record{sub::kSelfTestResultId, RecordKind::SelfTestResult, std::uint16_t(next_)}.appendTo(out);
        ++next_;
    }
    if (next_ > kMotors) started_.reset();
    return out;
}

} // namespace subsim
