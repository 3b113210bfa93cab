#pragma once
// For tests that embed X11 windows: skips the test where Qt runs without an X11
// display, unless QVLD_REQUIRE_X11 is set (CI), where that is a failure.

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>

#define QVLD_REQUIRE_X11_OR_SKIP()                                                                   \
    do {                                                                                             \
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {                               \
            const char* required = std::getenv("QVLD_REQUIRE_X11");                                  \
            if (required != nullptr && *required != '\0' && *required != '0')                        \
                FAIL() << "no X11 display opened, but QVLD_REQUIRE_X11 is set";                      \
            GTEST_SKIP() << "no X11 display";                                                        \
        }                                                                                            \
    } while (false)
