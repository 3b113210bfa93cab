#pragma once
// For tests that run a private JACK server (DummyJackServer.h): where no server can run
// the test is skipped, unless QVLD_REQUIRE_JACK is set (CI), where that is a failure.
// Where the machine lets it, each test process has a /dev/shm of its own
// (cmake/TestHome.cpp): every JACK client of a user shares one server table and one
// database there, so parallel tests' servers, and the dead ones of killed tests, would
// otherwise meet.

#include "driver-modules/tests/DummyJackServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace drivertest {

inline bool JackRequired()
{
    const char* required = std::getenv("QVLD_REQUIRE_JACK");
    return required != nullptr && *required != '\0' && *required != '0';
}

// Why this process cannot run a JACK test; empty when it can.
inline std::string JackUnavailable(const std::string& jackd)
{
    return jackd.empty() ? "jackd is not installed" : std::string();
}

} // namespace drivertest

// Skips the test for `reason` (a string), or fails it where JACK is required.
#define QVLD_JACK_UNAVAILABLE(reason)                                                                \
    do {                                                                                             \
        if (drivertest::JackRequired())                                                              \
            FAIL() << (reason) << ", but QVLD_REQUIRE_JACK is set";                                  \
        GTEST_SKIP() << (reason);                                                                    \
    } while (false)

// Declares `var`, the path of jackd, or leaves the test as QVLD_JACK_UNAVAILABLE does.
#define QVLD_JACKD_OR_SKIP(var)                                                                      \
    const std::string var = drivertest::FindJackd();                                                 \
    if (const std::string why = drivertest::JackUnavailable(var); !why.empty())                      \
    QVLD_JACK_UNAVAILABLE(why)
