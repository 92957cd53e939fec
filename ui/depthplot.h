// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/history.h"
#include "telemetry/reading.h"

#include <QString>

#include <memory>

class QWidget;

namespace sub {

// The depth plot as the console sees it. The plot and Qt Charts behind it live in a module
// of their own, loaded the first time the plot is opened: until then they cost the console
// neither start-up time nor memory.
class DepthPlot : public TelemetrySink {
public:
    // The last five minutes, a point for each half second of them (the last reading in it).
    static constexpr double kWindowSeconds = 300;
    static constexpr double kSecondsPerPoint = 0.5;
    static constexpr int kMostPoints = static_cast<int>(kWindowSeconds / kSecondsPerPoint) + 1;

    virtual QWidget& widget() = 0;
    // Draws what the history holds now, if readings came since the last time.
    virtual void refresh() = 0;
    // What it shows, as a PNG picture.
    virtual bool savePicture(const QString& path) = 0;
};

// Loads the plot module and makes a plot of `history`; empty, with the reason in `error`,
// when the module cannot be found or loaded. The module is looked for beside the program,
// in ../lib/<multiarch>/subconsole when installed, or where SUBCONSOLE_PLOT_MODULE says.
std::unique_ptr<DepthPlot> loadDepthPlot(const ReadingHistory& history, QString& error);

} // namespace sub

// What the module exports.
extern "C" sub::DepthPlot* subconsoleCreateDepthPlot(const sub::ReadingHistory& history);
