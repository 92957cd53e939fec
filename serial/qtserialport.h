// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/serialport.h"

#include <QObject>
#include <QSerialPort>

namespace sub {

// The serial port over QSerialPort, with the console's fixed line settings.
class QtSerialPort final : public QObject, public SerialPort {
    Q_OBJECT
public:
    // Qt's own read buffer; past it the bytes wait in the operating system's buffer.
    static constexpr qint64 kInBufferSize = 1024;

    explicit QtSerialPort(QObject* parent = nullptr);

    std::optional<PortError> open(const std::string& device) override;
    bool reopen() override { return !open(std::string(device_)); }
    std::vector<std::uint8_t> read() override;
    void write(std::span<const std::uint8_t> bytes) override;

    // Whether an error QSerialPort reports on an open port ends the link. A read that
    // merely found nothing (announced data another reader took, a pseudo-terminal's empty
    // read) comes as a read, resource or unknown error carrying whatever errno was left
    // over; only the line's own state tells it from a hang-up. Other errors always end it.
    static bool endsTheLink(QSerialPort::SerialPortError error, bool hungUp);

private:
    void handleError(QSerialPort::SerialPortError error);
    PortError errorOf(QSerialPort::SerialPortError error) const;

    QSerialPort port_;
    std::string device_;
    bool failed_ = false;
};

} // namespace sub
