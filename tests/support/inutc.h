// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

// For as long as it lives, times of day are UTC, whatever the machine's zone.
struct InUtc {
    InUtc()
    {
        if (const char* tz = std::getenv("TZ")) before = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~InUtc()
    {
        if (before.empty()) ::unsetenv("TZ");
        else ::setenv("TZ", before.c_str(), 1);
        ::tzset();
    }
    InUtc(const InUtc&) = delete;
    InUtc& operator=(const InUtc&) = delete;
    std::string before;
};
