// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/plausibility.h"

#include <utility>

namespace sub {
namespace {

template <std::size_t... I>
PerField<Envelope> envelopesOf(std::index_sequence<I...>)
{
    return {{kFieldTable[I].envelope...}};
}

PerField<Envelope> tableEnvelopes(DepthLimits depth)
{
    PerField<Envelope> envelopes = envelopesOf(std::make_index_sequence<kFieldCount>());
    Envelope& current = envelopes[Field::CurrentDepth];
    current.highest = depth.deepest;
    current.ratePerSecond = depth.fastest;
    return envelopes;
}

} // namespace

Plausibility::Plausibility(DepthLimits depth) : envelopes_(tableEnvelopes(depth)) {}

bool Plausibility::within(const Envelope& e, Hundredths value, const Seen& from, TimePoint now) const
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - from.at).count();
    const Hundredths apart = value > from.value ? value - from.value : from.value - value;
    // In thousandths of a hundredth, so that nothing is rounded: the same bytes at the same
    // times always get the same verdict.
    return apart * 1000 <= *e.ratePerSecond * ms + e.tolerance * 1000;
}

Plausibility::Verdict Plausibility::judge(const Reading& reading, TimePoint now)
{
    const Field field = reading.field;
    const Hundredths value = reading.value;
    const Envelope& e = envelopes_[field];
    if (value < e.lowest || value > e.highest) return {Doubt::OutOfRange, SuspectReading{reading, Doubt::OutOfRange, now}};
    std::optional<Seen>& trusted = trusted_[field];
    std::optional<Seen>& before = beforeTick_[field];
    std::optional<SuspectReading>& untaken = untaken_[field];
    // Several readings of one tick are measured against the value the tick before left, not
    // against each other: the tick's last is what everything shows, and a chain of small steps
    // within it must not carry that further than the time allows.
    const std::optional<Seen>& measure = trusted && trusted->at == now && before ? before : trusted;
    const bool confirms = untaken && within(e, value, {untaken->reading.value, untaken->at}, now);
    Verdict verdict;
    // The jump before this one is real when this one confirms it, and damage otherwise.
    if (untaken && !confirms) verdict.damaged = *untaken;
    if (!e.ratePerSecond || !measure || within(e, value, *measure, now) || confirms) {
        if (trusted && trusted->at != now) before = trusted;
        trusted = Seen{value, now};
        untaken.reset();
    } else {
        verdict.doubt = Doubt::Jump;
        untaken = SuspectReading{reading, Doubt::Jump, now};
    }
    return verdict;
}

} // namespace sub
