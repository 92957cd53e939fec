// SPDX-License-Identifier: GPL-3.0-or-later
// The loopback ports that the tests' and the tools' own servers are given.
#include "tools/loopback.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <set>

namespace {

TEST(Loopback, FreePortsAreNeverHandedOutTwice)
{
    std::set<std::uint16_t> ports;
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(ports.insert(loopback::freePort()).second);
}

// A process out of descriptors gets no port, each time it asks (its server's bind then says
// why), rather than one that asks looking for ever for a number it was not given yet.
TEST(Loopback, WithoutASocketFreePortGivesUp)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(2);
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_NOFILE, &none);
        const bool none0 = loopback::freePort() == 0, none1 = loopback::freePort() == 0;
        ::_exit(none0 && none1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "still looking when the alarm went: signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
