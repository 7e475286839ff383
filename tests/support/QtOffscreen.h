// SPDX-License-Identifier: MIT
#pragma once
// One QApplication for a whole widget test program, on the offscreen
// platform, with a private runtime folder. Include once per test program.

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

class QtOffscreenEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!m_runtimeDir.isValid())
            throw std::runtime_error("no temporary folder");
        setenv("XDG_RUNTIME_DIR", qPrintable(m_runtimeDir.path()), 1);
        s_previousHandler = qInstallMessageHandler(&Filter);
        static int argc = 1;
        static char name[] = "widget_test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    // The offscreen platform reports every window feature it lacks, and has
    // no tray; neither is news to a test.
    static void Filter(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
        if (!msg.startsWith(QLatin1String("This plugin does not support")) &&
            !msg.contains(QLatin1String("QSystemTrayIcon")) && !msg.contains(QLatin1String("systemTrayWindowChanged")))
            s_previousHandler(type, context, msg);
    }
    static inline QtMessageHandler s_previousHandler = nullptr;
    QTemporaryDir m_runtimeDir;
    std::unique_ptr<QApplication> m_app;
};

inline const auto* const g_qtOffscreen = ::testing::AddGlobalTestEnvironment(new QtOffscreenEnvironment);
