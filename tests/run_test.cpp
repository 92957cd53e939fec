// SPDX-License-Identifier: GPL-3.0-or-later
// A run on a fake port and a fake clock, as it is made.
#include "session/run.h"

#include "fakeclock.h"
#include "fakeport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace {

using namespace std::chrono_literals;

// Made where something else lay before (a heap block used again, as a test fixture's is): the
// session the run makes reads the run's clock while the run is being made, and must find no
// replay there that is not one.
TEST(Run, IsMadeWithoutReadingWhatIsNotMadeYet)
{
    alignas(sub::Run) unsigned char place[sizeof(sub::Run)];
    std::memset(place, 0xbe, sizeof place);
    FakeClock clock;
    auto* run = new (place) sub::Run(std::make_unique<FakePort>(), clock, [](std::chrono::milliseconds) {});
    EXPECT_EQ(run->session().stampNow().sinceStart, 0ms);
    EXPECT_FALSE(run->replaying());
    run->~Run();
}

} // namespace
