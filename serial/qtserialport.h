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

private:
    void handleError(QSerialPort::SerialPortError error);
    PortError errorOf(QSerialPort::SerialPortError error) const;

    QSerialPort port_;
    std::string device_;
    bool failed_ = false;
};

} // namespace sub
