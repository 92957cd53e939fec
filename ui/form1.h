#pragma once

#include "serial/commandlink.h"
#include "serial/serialport.h"
#include "telemetry/display.h"
#include "telemetry/receivepoll.h"

#include "ui_form1.h"

#include <QTimer>
#include <QWidget>

#include <array>

namespace sub {

// The main window: the ten display fields, the status log and the three buttons. It owns
// the port, the 100 ms timer and the receive poll; the stream logic itself is in the poll.
class form1 final : public QWidget, public Display {
    Q_OBJECT
public:
    static constexpr int kTickMs = 100;

    explicit form1(SerialPort& port, QWidget* parent = nullptr);
    ~form1() override;

    // Opens port 1 and starts the timer. False when the port could not be opened (the
    // error has been reported then).
    bool Form_Load();

    // Display: the fields and the status log.
    void setField(int field, std::string_view text) override;
    std::string log() const override;
    void setLog(std::string_view text) override;

    // Used by the target-depth dialog too.
    void sendhexH(std::string_view hex) { link_.sendhexH(hex); }
    void sendhex(std::string_view hex) { link_.sendhex(hex); }

    Ui::form1 ui;
    QTimer Timer1;

public slots:
    void Timer1_Timer();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void portFailed(const PortError& error);

    SerialPort& MSComm1;
    CommandLink link_;
    ReceivePoll poll_;
    std::array<QLineEdit*, 11> fields_{}; // Text1 to Text10 at their numbers
    // What each field was last given, to leave it alone when a tick brings the same text.
    // Only the program writes the fields, so this always matches what they show.
    std::array<std::string, 11> shown_{};
};

} // namespace sub
