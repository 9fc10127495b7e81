// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/report/ReportSink.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Widgets need an application object on the main thread; assistive technology sees it only with the bridge on.
// The front end's lines read as the program writes them on a terminal.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    tessil::ReportSink::install(tessil::ReportSink::Form::plain, false);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
