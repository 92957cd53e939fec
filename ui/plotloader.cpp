// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/depthplot.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace sub {

// Finds and loads the plot's library on first demand, then has its exported function create a plot
// over the given history. On failure it returns null with a reason in error; success clears what a
// failed path left there.
std::unique_ptr<DepthPlot> loadDepthPlot(const ReadingHistory& history, QString& error)
{
    // Beside the program in a build, in SUBCONSOLE_MODULE_DIR beside bin/ when installed.
    const QDir bin(QCoreApplication::applicationDirPath());
    // Kept between calls: once loaded, the search is skipped; after a failure, the next call
    // searches again.
    static QLibrary module;
    if (!module.isLoaded()) {
        QStringList paths{bin.filePath("subplot.so"), bin.filePath("../" SUBCONSOLE_MODULE_DIR "/subplot.so")};
        // A path set in the environment is tried before the two standard ones.
        if (const QString set = qEnvironmentVariable("SUBCONSOLE_PLOT_MODULE"); !set.isEmpty()) paths.prepend(set);
        for (const QString& path : paths) {
            module.setFileName(path);
            if (module.load()) break;
            error = module.errorString();
        }
    }
    using Create = DepthPlot* (*)(const ReadingHistory&);
    const auto create = reinterpret_cast<Create>(module.resolve("subconsoleCreateDepthPlot"));
    if (!create) {
        if (error.isEmpty()) error = module.errorString();
        return nullptr;
    }
    error.clear();
    return std::unique_ptr<DepthPlot>(create(history));
}

} // namespace sub
