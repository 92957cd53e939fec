// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Debian's ser2net between a serial device (the simulator's pseudo-terminal) and a TCP port
// of this machine's loopback, started with a configuration of its own on a free port.
#include "tools/loopback.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

class Ser2net {
public:
    explicit Ser2net(const QString& device) : port_(loopback::freePort())
    {
        QFile config(dir_.filePath("ser2net.yaml"));
        config.open(QIODevice::WriteOnly);
        QTextStream(&config) << "connection: &vehicle\n"
                             << "  accepter: tcp,127.0.0.1," << port_ << "\n"
                             << "  connector: serialdev," << device << ",9600n81,local\n";
        config.close();
        start();
    }
    ~Ser2net() { stop(); }

    QString url() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(port_); }
    // Started, and listening within five seconds.
    bool start()
    {
        QString program = QStandardPaths::findExecutable("ser2net");
        if (program.isEmpty()) program = QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/usr/local/sbin"});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, {"-n", "-u", "-c", dir_.filePath("ser2net.yaml"), "-P", dir_.filePath("ser2net.pid")});
        if (!process_.waitForStarted(5000)) return false;
        for (int i = 0; i < 250; ++i) {
            if (listening()) return true;
            QThread::msleep(20);
        }
        return false;
    }
    // Killed, as a bridge that crashes or loses its power: its connections are gone.
    void stop()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }

private:
    // Whether the port is in the listening state, from the kernel's table: connecting to
    // find out would make ser2net open the device.
    bool listening() const
    {
        QFile table("/proc/net/tcp");
        if (!table.open(QIODevice::ReadOnly)) return false;
        const QString local = QStringLiteral("0100007F:%1").arg(port_, 4, 16, QChar('0')).toUpper();
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 3 && f[1] == local.toLatin1() && f[3] == "0A") return true;
        }
        return false;
    }

    QTemporaryDir dir_;
    std::uint16_t port_;
    QProcess process_;
};
