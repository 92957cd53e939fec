// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Debian's mosquitto started by the test on free ports with a config of its own: users with
// passwords (mosquitto_passwd), an ACL, a plain listener and TLS ones whose CA and server
// certificates openssl makes here (a good one, an expired one, one for another host); and a
// subscriber on it (tools/subscriber).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "mqtt/mqttpublishing.h"
#include "tools/loopback.h"
#include "tools/subscriber/mqttsubscriber.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Publishing to a broker as a run that has begun does it, without the run.
inline std::unique_ptr<sub::MqttPublishing> begunPublishing(sub::MqttSettings settings)
{
    // The publishing is handed over already begun, under a fixed run name and in live mode.
    auto publishing = std::make_unique<sub::MqttPublishing>(std::move(settings));
    publishing->begin({"test-run", std::chrono::system_clock::now(), "test", sub::RunInfo::Mode::Live});
    return publishing;
}

// A tick's time `now` as the records write it, the run begun at the steady clock's zero.
inline sub::Stamp stampOf(sub::TimePoint now)
{
    // Cut to whole milliseconds: 1.2349 s becomes 1234. The second value is the wall clock at the
    // call and does not follow `now`.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    return {since, std::chrono::system_clock::now()};
}

// The password file is made from these, and a client must log on with the same ones.
inline constexpr const char* kPilotPassword = "s3cret-pilot";
inline constexpr const char* kWatcherPassword = "s3cret-watcher";

using loopback::answers;
using loopback::freePort;

class TestBroker {
public:
    // `settings`: more of mosquitto.conf's general settings.
    explicit TestBroker(const QString& settings = {})
    {
        const QString d = dir_.path();
        run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                        "2", "-subj", "/CN=subconsole test CA", "-keyout", d + "/ca.key", "-out", caFile()});
        run("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                        "/CN=localhost", "-keyout", d + "/server.key", "-out", d + "/server.csr"});
        write("server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        run("openssl", {"x509", "-req", "-in", d + "/server.csr", "-CA", caFile(), "-CAkey", d + "/ca.key",
                        "-CAcreateserial", "-days", "2", "-extfile", d + "/server.ext", "-out", d + "/server.crt"});
        // Listeners that a console must refuse: a certificate that has expired, one for
        // another host, and a CA the console is not given.
        run("openssl", {"x509", "-req", "-in", d + "/server.csr", "-CA", caFile(), "-CAkey", d + "/ca.key",
                        "-CAcreateserial", "-days", "-1", "-extfile", d + "/server.ext", "-out", d + "/expired.crt"});
        write("elsewhere.ext", "subjectAltName=DNS:elsewhere.example\n");
        run("openssl", {"x509", "-req", "-in", d + "/server.csr", "-CA", caFile(), "-CAkey", d + "/ca.key",
                        "-CAcreateserial", "-days", "2", "-extfile", d + "/elsewhere.ext", "-out", d + "/elsewhere.crt"});
        run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                        "2", "-subj", "/CN=another CA", "-keyout", d + "/other.key", "-out", otherCaFile()});
        run("mosquitto_passwd", {"-c", "-b", d + "/passwords", "pilot", kPilotPassword});
        run("mosquitto_passwd", {"-b", d + "/passwords", "watcher", kWatcherPassword});
        // The console may only write under dive/; the watcher reads everything.
        write("acl", "user pilot\ntopic write dive/#\n\nuser watcher\ntopic read #\n");
        const passwd* me = ::getpwuid(::getuid());
        write("mosquitto.conf", settings + QString("\nuser %1\npersistence false\nallow_anonymous false\nmax_queued_messages 100000\n"
                                        "password_file %2/passwords\nacl_file %2/acl\n"
                                        "log_dest file %2/broker.log\n"
                                        "listener %3 127.0.0.1\n"
                                        "listener %4 127.0.0.1\ncafile %5\ncertfile %2/server.crt\nkeyfile %2/server.key\n"
                                        "listener %6 127.0.0.1\ncafile %5\ncertfile %2/expired.crt\nkeyfile %2/server.key\n"
                                        "listener %7 127.0.0.1\ncafile %5\ncertfile %2/elsewhere.crt\nkeyfile %2/server.key\n")
                                    .arg(me ? me->pw_name : "root", d)
                                    .arg(port)
                                    .arg(tlsPort)
                                    .arg(caFile())
                                    .arg(expiredTlsPort)
                                    .arg(elsewhereTlsPort));
        start();
    }
    ~TestBroker() { kill(); }

    // Also brings the broker back after kill(), with the same ports and users. True only once all
    // four listeners answer: a started process may not be listening yet, so it is tried up to 100
    // times, 50 ms apart.
    bool start()
    {
        process_.start("/usr/sbin/mosquitto", {"-c", dir_.filePath("mosquitto.conf")});
        if (!process_.waitForStarted(5000)) return false;
        for (int i = 0; i < 100; ++i) {
            if (answers(port) && answers(tlsPort) && answers(expiredTlsPort) && answers(elsewhereTlsPort)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // A hard kill, so clients see the connection drop without a farewell. Waiting for the end lets
    // start() follow directly; with no broker running it does nothing.
    void kill()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }
    // The leading :: picks the system call over the member kill(). Call it while the broker runs,
    // as only then does processId() name it.
    void signal(int sig) { ::kill(static_cast<pid_t>(process_.processId()), sig); }
    QString caFile() const { return dir_.filePath("ca.crt"); }
    QString otherCaFile() const { return dir_.filePath("other.crt"); }

    // The ports are chosen before the constructor's body writes them into the configuration, and
    // stay fixed so that clients can find a restarted broker.
    const int port = freePort();
    const int tlsPort = freePort();
    const int expiredTlsPort = freePort();   // its certificate has expired
    const int elsewhereTlsPort = freePort(); // its certificate is for elsewhere.example

private:
    // A non-zero exit ends the whole test program with the tool's own error text, since later
    // steps need the files made here.
    void run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(20000);
        if (p.exitCode() != 0) qFatal("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    }
    void write(const QString& name, const QString& text)
    {
        // The file is closed on return, so the program run next reads the full text.
        QFile f(dir_.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(text.toUtf8());
    }

    QTemporaryDir dir_;
    QProcess process_;
};

// Someone watching the dive: subscribes to all below a prefix, as the watcher user.
class Subscriber {
public:
    struct Message {
        std::string topic, payload;
        // Set on a message the broker had stored before the subscription; one passed on live
        // arrives without it.
        bool retained = false;
    };

    Subscriber(const TestBroker& broker, std::string prefix)
        : subscriber_({"127.0.0.1", broker.port, "watcher", kWatcherPassword, prefix + "/#", ""},
                      [this](const watch::MqttSubscriber::Message& m) {
                          const std::lock_guard lock(mutex_);
                          messages_.push_back({m.topic, m.payload, m.retained});
                      })
    {
    }

    // Whether the broker has taken the subscription within `ms`.
    bool subscribed(int ms = 3000) const
    {
        for (int waited = 0; !subscriber_.subscribed() && waited < ms; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return subscriber_.subscribed();
    }
    std::vector<Message> messages() const
    {
        const std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Message> on(const std::string& topic) const
    {
        std::vector<Message> out;
        for (const Message& m : messages())
            if (m.topic == topic) out.push_back(m);
        return out;
    }
    std::optional<std::string> latest(const std::string& topic) const
    {
        const auto all = on(topic);
        if (all.empty()) return std::nullopt;
        return all.back().payload;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    watch::MqttSubscriber subscriber_; // last: it calls back into the above until it is gone
};
