// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What one console of a fleet was seen to publish, held against what it recorded: every
// readings message once and in order, each the very row of the console's CSV that its seq
// names, the last of them the CSV's last row, and the end said once (link offline, run ended).
// Plain C++: the watcher feeds it, the tests feed it by hand.

#include "telemetry/reading.h"

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fleet {

using Members = std::map<std::string, std::string, std::less<>>;

// A flat JSON object's members, strings unescaped and numbers as written; nothing when the text
// is not one (an object or array inside counts as not one).
std::optional<Members> parseFlatObject(std::string_view json);

// A readings message's readings not taken (its last member, "suspect": an object of arrays of
// numbers), cut out of `payload`, as the CSV's last cell writes them: empty when it has none,
// nothing when the member cannot be read.
std::optional<std::string> takeSuspectCell(std::string& payload);

// A readings message as the CSV row of its tick ("time_ms,wall_time,values…,suspect" with the
// fields it left out empty); nothing when it lacks its times or names a field the CSV does not have.
std::optional<std::string> readingsAsCsvRow(const Members& readings, std::string_view suspectCell = {});

struct ReadingsArrival {
    std::uint64_t seq = 0;
    std::string row; // as readingsAsCsvRow wrote it
    std::string run;
    std::chrono::milliseconds latency{0}; // arrival minus its wall_time
    std::chrono::steady_clock::time_point at;
};

class ConsoleTally {
public:
    void readings(std::string_view payload, sub::WallTime arrivedWall, std::chrono::steady_clock::time_point arrived);
    void link(std::string_view payload);
    void run(std::string_view payload);

    const std::vector<ReadingsArrival>& arrivals() const { return arrivals_; }
    std::size_t unreadable() const { return unreadable_; }
    const std::vector<std::string>& links() const { return links_; }
    const std::optional<Members>& lastRun() const { return lastRun_; }
    std::size_t readingsSeen() const { return arrivals_.size() + unreadable_; }

private:
    std::vector<ReadingsArrival> arrivals_;
    std::size_t unreadable_ = 0;
    std::vector<std::string> links_;
    std::optional<Members> lastRun_;
};

// How a console did, by its tally and its CSV's rows (the heading left out).
struct Verdict {
    std::size_t recorded = 0;   // rows in the CSV
    std::size_t received = 0;   // readings messages that could be read
    std::size_t lost = 0;       // rows whose message never came (but those lost elsewhere)
    std::size_t duplicated = 0; // messages whose seq had come before
    std::size_t outOfOrder = 0; // messages below a seq already seen (not duplicates)
    std::size_t unlike = 0;     // messages that are not their seq's row, or beyond the CSV
    std::size_t unreadable = 0;
    std::size_t runs = 0;       // run ids the readings named
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lostRanges; // first, last
    bool lastIsLastRow = false; // the highest seq is the CSV's last row
    std::size_t offline = 0;    // times the link said offline
    std::size_t staleOffline = 0; // of those, followed by the console's life: a will of a connection it had left
    bool linkEndsOffline = false;
    bool runEnded = false;
    std::string endReason;
    std::optional<std::uint64_t> droppedSaid; // the last run's dropped_readings
    std::size_t lostElsewhere = 0; // rows missing that judge() was told a broker beyond the console lost

    // What a console is held to.
    struct Expected {
        std::string_view endReason;
        // MQTT 5's wills wait for the console to come back: a stale offline is a fault. Over
        // 3.1.1 a connection given up says offline when the broker reads it, whatever follows.
        bool wontSayStaleOffline = true;
    };
    // One text for each fault, for the report; empty when the console did all it should.
    // Duplicates and disorder are counted but are not faults: QoS 1 is "at least once", and a
    // watcher tells a second copy by its seq.
    std::vector<std::string> faults(const Expected& expected) const;
};

// `lostElsewhere`: whether a row that never came is one that died with a broker past the one the
// console published to (the far side of a bridge), not a loss of the console's.
Verdict judge(const ConsoleTally& tally, std::span<const std::string> csvRows,
              const std::function<bool(const std::string& row)>& lostElsewhere = nullptr);

} // namespace fleet
