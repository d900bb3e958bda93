// Starts the application object once per test program (offscreen platform, set by the suite).
#pragma once

#include "app/TApplication.h"

#include <gtest/gtest.h>

#include <QApplication>

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        Application().Initialize(argc, argv);
    }
};

// Use in at least one file of each test program that needs Qt; the application is made once,
// so a second use is harmless.
#define MORVATH_QT_TEST_ENVIRONMENT \
    static ::testing::Environment* const morvathQtEnvironment = \
        ::testing::AddGlobalTestEnvironment(new QtEnvironment)
