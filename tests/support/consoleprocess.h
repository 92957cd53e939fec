// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The console executable run as a user runs it, and a directory of its own for what it writes.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <string>
#include <vector>

struct ConsoleRun {
    int status = -1;
    QString out, err;
};

// The console executable with `args`, no display, to its end (or killed after `ms`).
inline ConsoleRun runConsole(const QStringList& args, int ms = 20000, bool withPlatform = true)
{
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (withPlatform) env.insert("QT_QPA_PLATFORM", "offscreen");
    else env.remove("QT_QPA_PLATFORM");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, args);
    if (!console.waitForFinished(ms)) {
        console.kill();
        console.waitForFinished();
    }
    return {console.exitStatus() == QProcess::NormalExit ? console.exitCode() : -1,
            QString::fromLocal8Bit(console.readAllStandardOutput()), QString::fromLocal8Bit(console.readAllStandardError())};
}

class TempDir {
public:
    TempDir() : path_(dir_.path().toStdString()) {}
    const std::filesystem::path& path() const { return path_; }
    std::vector<std::filesystem::path> files(const std::string& ending) const
    {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            if (e.path().string().ends_with(ending)) found.push_back(e.path());
        return found;
    }

private:
    QTemporaryDir dir_;
    std::filesystem::path path_;
};
