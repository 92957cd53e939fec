// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/record.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace subsim {

using sub::Bytes;

inline constexpr int kMotors = sub::kMotorCount;

// Raw values for what the console shows: a motor adjustment of a per cent is
// 750 + a / 0.4; a current depth of d metres is 20 d + 10; a target depth of t metres 20 t.
std::uint16_t motorRaw(double percent);
std::uint16_t currentDepthRaw(double metres);
std::uint16_t targetDepthRaw(double metres);

// A small model of the vehicle: the depth follows the target at a steady rate, and the
// motors push in proportion to the remaining error, settling to 0 % at the target.
class Vehicle {
public:
    static constexpr double kDiveRate = 0.5; // metres a second

    void step(double seconds);
    void setTargetDepthValue(int depthValue) { target_ = depthValue / 20.0; }

    double depth() const { return depth_; }
    double target() const { return target_; }
    double motor(int number) const; // per cent, motors 1 to 8

    // One telemetry frame: the marker, the eight motors, the current and target depth.
    Bytes frame() const;

private:
    double depth_ = 0;
    double target_ = 0;
};

// One command frame as it came off the line.
struct Command {
    Bytes bytes;
    bool accepted = false;
    std::string reason; // why it was refused
    std::uint8_t code = 0;
    std::uint16_t payload = 0;
};

// Reads command frames out of the bytes the console sends: the head B3 8F 10 80, the
// command code, the payload low byte first, and the checksum over bytes 2 to 6. Bytes
// that start no frame are passed over and reported as stray.
class CommandReader {
public:
    struct Result {
        std::vector<Command> commands;
        Bytes stray;
    };
    Result feed(const Bytes& bytes);

private:
    Bytes pending_;
};

// Self-test answers: half a second after the command, one kind-85 record every 100 ms for
// motors 1 to 8 in order, leaving out those that are to fail.
class SelfTest {
public:
    explicit SelfTest(std::set<int> failing = {}) : failing_(std::move(failing)) {}
    void start(double now);
    // The records due by `now`.
    Bytes due(double now);

private:
    std::set<int> failing_;
    std::optional<double> started_;
    int next_ = 1;
};

} // namespace subsim
