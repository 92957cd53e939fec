// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A program of the build run beside the test (the simulator, a headless console, a tool): its
// first line, what it says on stderr as it comes, its output at the end, and a stop by SIGTERM.
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class Program {
public:
    Program(const QString& program, const QStringList& args)
    {
        process_.start(program, args);
        process_.waitForStarted(10000);
    }
    ~Program() { stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The first line of stdout (the simulator's device).
    QString firstLine()
    {
        if (!process_.canReadLine()) process_.waitForReadyRead(10000);
        return QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    // What matched `pattern`'s first group in stderr, once it has said it; empty after 20 s.
    QString waitForError(const QRegularExpression& pattern)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            process_.waitForReadyRead(100);
            err_ += QString::fromLocal8Bit(process_.readAllStandardError());
            if (const auto m = pattern.match(err_); m.hasMatch()) return m.captured(1);
        }
        return {};
    }
    // The URL a console says it serves the browser page at (--serve).
    QString servedUrl() { return waitForError(QRegularExpression("served to browsers at (http://\\S+)")); }
    // Its stdout, once it has ended (or after `ms`).
    QString output(int ms)
    {
        process_.waitForFinished(ms);
        return QString::fromLocal8Bit(process_.readAllStandardOutput());
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }

private:
    QProcess process_;
    QString err_;
};
