// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The console against the simulated vehicle over a real pseudo-terminal: subsim as its own
// process, the console whole in this process (the real windows and the console's own
// serial backend).
#include "serial/defaultport.h"
#include "serial/portdevice.h"
#include "telemetry/fieldtable.h"
#include "ui/console.h"
#include "ui/statuslogfield.h"
#include "ui/targetdepthdialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

// subsim running with `args`; its frame log goes to a file of its own.
class Simulator {
public:
    explicit Simulator(QStringList args)
    {
        logPath_ = dir_.filePath("subsim.log");
        args << "--log" << logPath_ << "--seed" << "7";
        process_.start(SUBSIM_EXECUTABLE, args);
        if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(5000)) return;
        device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    ~Simulator()
    {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    const QString& device() const { return device_; }
    QString log() const
    {
        QFile f(logPath_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir dir_;
    QString logPath_;
    QProcess process_;
    QString device_;
};

// Waits until `done` holds, letting the console run; false when `ms` passed first.
template <typename F>
bool waitFor(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

// The console on the simulator's line, recording into `recordDir` when one is given, and
// publishing when given `mqtt`.
class ConsoleOnSimulator {
public:
    explicit ConsoleOnSimulator(const Simulator& sim, const std::filesystem::path& recordDir = {})
        : ConsoleOnSimulator(sim.device(), Reconnect::No, recordDir)
    {
    }
    enum class Reconnect { No, Yes };
    // On `device`: the simulator's end, a link to it, or a bridge's address.
    ConsoleOnSimulator(const QString& device, Reconnect reconnect, const std::filesystem::path& recordDir = {},
                       std::unique_ptr<sub::Publishing> publishing = nullptr)
        : run(sub::makeSerialPort(device.toStdString()), clock), session(run.session()),
          portLine(QString::fromStdString(sub::portNote(device.toStdString())))
    {
        if (reconnect == Reconnect::Yes) run.reconnectWhenLost();
        if (!recordDir.empty()) run.recordInto(recordDir);
        if (publishing) run.publishTo(std::move(publishing));
        console = std::make_unique<sub::Console>(run);
        loaded = console->start(device.toStdString());
    }
    ~ConsoleOnSimulator()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<sub::TargetDepthDialog*>(w)) delete d;
        end("退出");
    }
    // The run ends, as the exit button ends it: the recording's last line, and its files closed.
    void end(std::string_view why)
    {
        run.stop(why);
        run.close();
    }

    sub::MainWindow& window() const { return console->window(); }
    // A field's control, found by the name the field table gives it.
    QLineEdit* control(sub::Field f) const
    {
        const std::string_view name = sub::rowOf(f).control;
        return window().findChild<QLineEdit*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }
    QString field(sub::Field f) const { return control(f)->text(); }
    QStringList fields() const
    {
        QStringList all;
        for (const sub::Field f : sub::allFields()) all << field(f);
        return all;
    }
    // How many fields show their value greyed as stale.
    std::size_t greyedFields() const
    {
        std::size_t greyed = 0;
        for (const sub::Field f : sub::allFields()) greyed += !control(f)->accessibleDescription().isEmpty();
        return greyed;
    }
    QString log() const { return window().findChild<sub::StatusLogField*>("Text11")->logText(); }
    // The log behind its first line, which names the port (or the whole log, marked, when that
    // line is missing).
    QString logAfterThePort() const
    {
        const QString all = log();
        return all.startsWith(portLine) ? all.mid(portLine.size()) : "(no port line) " + all;
    }
    void press(const char* button) { window().findChild<QPushButton*>(button)->click(); }
    bool atRest() const
    {
        if (field(sub::Field::CurrentDepth) != " 0" || field(sub::Field::TargetDepth) != "0") return false;
        for (int m = 1; m <= sub::kMotorCount; ++m)
            if (field(sub::motorField(m)) != " 0%") return false;
        return true;
    }
    // The target-depth dialog, an entry and OK.
    void setTargetDepth(const char* metres)
    {
        press("Command1");
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<sub::TargetDepthDialog*>(w); d && d->isVisible()) {
                QTest::keyClicks(d->findChild<QLineEdit*>("Text1"), metres);
                d->findChild<QPushButton*>("Command1")->click();
            }
    }

    sub::SystemClock clock;
    sub::Run run;
    sub::Session& session;
    const QString portLine; // the status log's first line
    std::unique_ptr<sub::Console> console;
    bool loaded = false;
};
