// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/qtserialport.h"

#include "serial/linestate.h"
#include "serial/porterror.h"

namespace sub {

QtSerialPort::QtSerialPort(QObject* parent) : QObject(parent)
{
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::handleError);
}

PortError QtSerialPort::errorOf(QSerialPort::SerialPortError error) const
{
    // Our error numbers are Qt's.
    return portError(static_cast<PortErrorKind>(error), port_.errorString().toStdString(), device_);
}

std::optional<PortError> QtSerialPort::open(const std::string& device)
{
    device_ = device;
    port_.setPortName(QString::fromStdString(device_));
    port_.setBaudRate(QSerialPort::Baud9600);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.setReadBufferSize(kInBufferSize);

    // QSerialPort takes the device exclusively (a lock file and TIOCEXCL), so a second
    // console on the same line fails here instead of sharing the stream.
    if (!port_.open(QIODevice::ReadWrite)) {
        PortError report = errorOf(port_.error());
        if (port_.error() == QSerialPort::PermissionError) report.text += deviceGroupHint(device_);
        return report;
    }

    // Pseudo-terminals and some adapters have no modem lines; setting them then fails with
    // UnsupportedOperationError, which handleError lets pass: the port carries bytes.
    port_.setDataTerminalReady(true);
    port_.setRequestToSend(false);
    port_.clearError();
    failed_ = false;
    return std::nullopt;
}

std::vector<std::uint8_t> QtSerialPort::read()
{
    if (failed_ || !port_.isOpen()) return {};
    const QByteArray bytes = port_.readAll();
    return {bytes.cbegin(), bytes.cend()};
}

void QtSerialPort::write(std::span<const std::uint8_t> bytes)
{
    if (failed_ || !port_.isOpen()) return;
    port_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    // Hand the frame to the operating system now: the caller holds the thread for 300 ms
    // next, and Qt's event loop would otherwise only send it after that.
    port_.flush();
}

bool QtSerialPort::endsTheLink(QSerialPort::SerialPortError error, bool hungUp)
{
    switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::UnsupportedOperationError: // no modem lines
    case QSerialPort::TimeoutError:              // only from the waitFor calls, never used
        return false;
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
    case QSerialPort::UnknownError:
        return hungUp;
    default:
        return true;
    }
}

void QtSerialPort::handleError(QSerialPort::SerialPortError error)
{
    // Errors while opening are open()'s result; and once failed, the port is closed, so
    // the error that QSerialPort repeats after a hang-up is reported only once.
    // clearError() itself reports NoError.
    if (error == QSerialPort::NoError || failed_ || !port_.isOpen()) return;
    if (!endsTheLink(error, lineHungUp(port_.handle()))) {
        // A read that found nothing after all: the next read() starts reading again.
        port_.clearError();
        return;
    }
    failed_ = true;
    const PortError report = errorOf(error);
    port_.close();
    if (onFailure) onFailure(report);
}

} // namespace sub
