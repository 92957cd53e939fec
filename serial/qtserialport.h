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

    void setCommPort(int number) override;
    std::optional<PortError> open() override;
    std::vector<std::uint8_t> read() override;
    void write(std::span<const std::uint8_t> bytes) override;

    const std::string& device() const { return device_; }

    // Whether the line behind an open descriptor has hung up (device unplugged, far end
    // closed). QSerialPort also reports a resource error when a read merely found nothing
    // (EAGAIN, which pseudo-terminals and some drivers give after announcing data); the
    // port is then still fine, and this tells the two apart.
    static bool lineHungUp(qintptr descriptor);

private:
    void handleError(QSerialPort::SerialPortError error);
    PortError errorOf(QSerialPort::SerialPortError error) const;

    QSerialPort port_;
    std::string device_;
    bool failed_ = false;
};

} // namespace sub
