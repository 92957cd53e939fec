// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/alarm.h"

#include "session/session.h"

namespace sub {

// Keeps the last depth and target heard and turns them, with the session's link state, into calls
// on the player. onTick() and remind() both end in decide(), which compares the causes with those
// of the previous call. warnedAt_ is set exactly while an unmuted warning is active.
Alarm::Alarm(const Session& session, AlarmPlayer& player, Settings settings)
    : session_(session), player_(player), settings_(settings)
{
}

void Alarm::onTick(const TickReport& report)
{
    for (const Reading& r : report.readings) {
        if (r.field == Field::CurrentDepth) depth_ = r.value;
        if (r.field == Field::TargetDepth) target_ = r.value;
    }
    decide(report.now);
}

void Alarm::remind(TimePoint now) { decide(now); }

bool Alarm::tooDeep() const
{
    // The last values known: with the link down as well, the vehicle is as deep as last heard.
    return settings_.deeperThanTarget && depth_ && target_ && *depth_ - *target_ > *settings_.deeperThanTarget;
}

void Alarm::decide(TimePoint now)
{
    const bool linkDown = settings_.linkDown && session_.linkDown(now);
    const bool tooDeep = this->tooDeep();
    // Only a change from absent to present counts; a lasting cause waits for kRepeat.
    const bool newCause = (linkDown && !linkDown_) || (tooDeep && !tooDeep_);
    const bool linkBack = linkDown_ && !linkDown;
    linkDown_ = linkDown;
    tooDeep_ = tooDeep;

    // A mute ends with a new cause or once no cause is left.
    if (newCause || (!linkDown && !tooDeep)) muted_ = false;
    if ((linkDown || tooDeep) && !muted_) {
        if (newCause || !warnedAt_ || now - *warnedAt_ >= kRepeat) {
            player_.play(AlarmSound::Warning);
            warnedAt_ = now;
        }
    } else if (warnedAt_) {
        player_.silence();
        warnedAt_.reset();
    }
    // Comes after silence(), and sounds even while muted or still too deep.
    if (linkBack) player_.play(AlarmSound::Back);
}

void Alarm::mute()
{
    if (!warnedAt_) return;
    muted_ = true;
    player_.silence();
    warnedAt_.reset();
}

} // namespace sub
