// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/fieldtable.h"
#include "telemetry/reading.h"

#include <chrono>
#include <optional>

namespace sub {

// How deep and how fast the vehicle can go, when the command line says otherwise than the field
// table: in hundredths of a metre, and of a metre a second.
struct DepthLimits {
    Hundredths deepest = kDeepestDepth;
    Hundredths fastest = kFastestVerticalSpeed;
};

// Whether a reading can be the vehicle's, decided one reading at a time as the records arrive.
// The line carries no checksum: a damaged, dropped or inserted byte makes a record of whatever
// the bytes now say (a depth of 1315 m in a dive to 25). Each field's envelope
// (telemetry/fieldtable.h) says what the vehicle can report and how fast it can move:
//
// - A reading outside the field's range is suspect (OutOfRange), and changes nothing else.
// - A reading within rate × the time since the field's last trusted value, plus the tolerance,
//   of that value is trusted. After a silence the vehicle has had time to move: the envelope
//   has grown with it.
// - Otherwise it is suspect (Jump), unless the field's previous reading in range was not taken
//   and this one lies within the same envelope of it: a jump said twice is believed, so that a
//   real step shows one record late. A reading out of range in between is passed over.
// - The first reading of a field in a run has nothing to measure it against: its range alone
//   decides. Should it be a damaged one, the vehicle's true values are jumps from it, and the
//   second of them is believed: the damage shows for two records.
// - A field with no rate is checked for its range only.
// - A reading out of range is damage at once; a jump, once the field's next reading in range
//   does not confirm it. The first record of a real step is suspect but no damage: a pilot's
//   new target is no sign of a noisy line.
//
// Time is the tick's, on the run's clock, so that a replay decides as the live run did. The
// readings of one tick share its time, and are measured against the value of the tick before:
// a burst of records (after the 300 ms pause of a command) moves the value no further than the
// time since allows.
class Plausibility {
public:
    // The limits of the field table, with the current depth's as given.
    explicit Plausibility(DepthLimits depth = {});

    struct Verdict {
        std::optional<Doubt> doubt;             // nothing: the reading is trusted
        std::optional<SuspectReading> damaged; // found to be damage now: this one, or the jump before
    };

    // The verdict on `reading`, which arrived at `now`.
    Verdict judge(const Reading& reading, TimePoint now);

    const Envelope& envelope(Field field) const { return envelopes_[field]; }

    // As before the first reading, the limits kept.
    void startOver()
    {
        trusted_ = {};
        beforeTick_ = {};
        untaken_ = {};
    }

private:
    struct Seen {
        Hundredths value = 0;
        TimePoint at;
    };
    bool within(const Envelope& e, Hundredths value, const Seen& from, TimePoint now) const;

    PerField<Envelope> envelopes_;
    PerField<std::optional<Seen>> trusted_;
    PerField<std::optional<Seen>> beforeTick_; // the last trusted value of an earlier tick than trusted_
    // The previous reading in range, when it was not taken: the jump the next one may confirm.
    PerField<std::optional<SuspectReading>> untaken_;
};

} // namespace sub
