// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm as the pilot hears it: the real console on a network bridge that the test plays,
// with a real sound server of the test's own (PulseAudio on a null sink), whose output the test
// records and listens to.
#include "listener.h"
#include "soundserver.h"
#include "telemetryfakes.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The vehicle on the bridge for `span`: the marker, its depth and its target, ten times a second.
void speak(Listener& bridge, std::chrono::milliseconds span)
{
    for (auto t = 0ms; t < span; t += 100ms) {
        bridge.send(kMarker + recordBytes(0x10, sub::RecordKind::Measurement, 300) +
                    recordBytes(0x10, sub::RecordKind::TargetDepth, 250));
        std::this_thread::sleep_for(100ms);
    }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The console with the alarm, started on `bridge` with `env`, its stderr kept.
struct AlarmedConsole {
    AlarmedConsole(const QStringList& front, Listener& bridge, QProcessEnvironment env)
    {
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(SUBCONSOLE_EXECUTABLE,
                      front + QStringList{"--alarm", "--reconnect", "--port", QString::fromStdString(bridge.url())});
        process.waitForStarted(5000);
    }
    ~AlarmedConsole()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished();
    }
    QString err()
    {
        process.waitForReadyRead(0);
        return text += QString::fromLocal8Bit(process.readAllStandardError());
    }
    QProcess process;
    QString text;
};

// The windows' console and the headless one (a topside computer with a speaker) alike: the
// line hangs up, the warning is heard within half a second; the bridge is back and the vehicle
// talks again, the warning stops, the short back sound plays, and then nothing more is heard.
TEST(AlarmSound, StartsWithinHalfASecondOfTheLossAndStopsWhenTheLinkIsBack)
{
    const struct {
        const char* name;
        QStringList front;
    } fronts[] = {{"windows", {}}, {"headless", {"--headless"}}};
    for (const auto& f : fronts) {
        SCOPED_TRACE(f.name);
        SoundServer server;
        ASSERT_TRUE(server.running());
        SoundRecording heard(server);
        Listener bridge;
        AlarmedConsole console(f.front, bridge, server.clientEnvironment());
        ASSERT_TRUE(bridge.accept(10s)) << console.err().toStdString();
        const auto started = Clock::now();
        speak(bridge, 2s);
        ASSERT_TRUE(heard.recording());
        EXPECT_FALSE(heard.firstSoundAfter(started)) << "a live link is quiet";

        const auto lost = Clock::now();
        bridge.closePeer();
        std::this_thread::sleep_for(3s);
        const auto warned = heard.firstSoundAfter(lost);
        ASSERT_TRUE(warned) << console.err().toStdString();
        EXPECT_LT(*warned - lost, 500ms) << seconds(*warned - lost) << " s";

        // The console has connected again by now; it is back when the vehicle speaks.
        ASSERT_TRUE(bridge.accept(2s));
        const auto back = Clock::now();
        speak(bridge, 7s); // beyond a repeat, and beyond a whole warning
        const auto last = heard.lastSound();
        ASSERT_TRUE(last);
        EXPECT_GT(*last, back) << "the back sound";
        EXPECT_LT(*last - back, 1s) << seconds(*last - back) << " s";
        EXPECT_GT(*heard.lastArrival() - back, 6s);
        EXPECT_FALSE(console.err().contains("no sound")) << console.err().toStdString();
    }
}

// No sound server and no other way to sound: said once at the start, however often the
// alarm would sound, and the console goes on.
TEST(AlarmSound, WithNoSoundAtAllItIsSaidOnceAndTheConsoleGoesOn)
{
    Listener bridge;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    env.insert("CANBERRA_DRIVER", "pulse");
    AlarmedConsole console({}, bridge, env);
    ASSERT_TRUE(bridge.accept(10s));
    speak(bridge, 1500ms);
    bridge.closePeer();
    std::this_thread::sleep_for(5500ms); // the warning, and its repeat
    ASSERT_TRUE(bridge.accept(2s));
    speak(bridge, 1s);
    EXPECT_EQ(console.process.state(), QProcess::Running);
    EXPECT_EQ(console.err().count("the alarm has no sound"), 1) << console.err().toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
