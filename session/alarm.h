// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"

#include <chrono>
#include <optional>

namespace sub {

class Session;

// The alarm's two sounds: the warning, and the short one that says the link is back.
enum class AlarmSound { Warning, Back };

// What makes the sounds. Neither call may wait on an audio device: they run in the tick.
class AlarmPlayer {
public:
    virtual ~AlarmPlayer() = default;
    virtual void play(AlarmSound sound) = 0;
    // Stops the warning if it is still sounding.
    virtual void silence() = 0;
};

// Decides, tick by tick, when the pilot is warned: the link is down (the line away, or every
// value stale), or the vehicle is more than a margin deeper than its target. The warning
// sounds at once and again every kRepeat while the cause lasts; when the link comes back it
// stops and the back sound is played once. Muting silences the alarm that sounds now; a new
// cause (the link lost again, the depth over again, or the one cause joined by the other)
// sounds again. Every time is the tick's.
class Alarm final : public TelemetrySink {
public:
    static constexpr std::chrono::seconds kRepeat{5};

    struct Settings {
        bool linkDown = false;                     // --alarm
        std::optional<Hundredths> deeperThanTarget; // --depth-alarm, in hundredths of a metre
    };

    // `session` and `player` outlive the alarm.
    Alarm(const Session& session, AlarmPlayer& player, Settings settings);

    void onTick(const TickReport& report) override;
    // Between ticks, or when there are none any more (the run ended on a lost line): the
    // warning goes on being repeated as of `now`.
    void remind(TimePoint now);
    // The pilot's mute button.
    void mute();
    // A warning is due and not muted: what the mute button would silence.
    bool sounding() const { return warnedAt_.has_value(); }
    // The vehicle is deeper than its target by more than the margin, as of the last tick
    // (muted or not): what the dive display shows.
    bool warnsTooDeep() const { return tooDeep_; }

private:
    void decide(TimePoint now);
    bool tooDeep() const;

    const Session& session_;
    AlarmPlayer& player_;
    Settings settings_;
    std::optional<Hundredths> depth_, target_;
    bool linkDown_ = false, tooDeep_ = false;
    bool muted_ = false;
    std::optional<TimePoint> warnedAt_; // the last warning of the alarm sounding now
};

} // namespace sub
