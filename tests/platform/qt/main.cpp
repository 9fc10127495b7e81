// SPDX-License-Identifier: GPL-3.0-or-later
#include <QGuiApplication>

#include <gtest/gtest.h>

// The clipboard lives in a GUI application on the X display the wrapper starts, as in the program.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int qtCount = 3;
    char platformOption[] = "-platform";
    char platformName[] = "xcb";
    char* qtArguments[] = { argv[0], platformOption, platformName, nullptr };
    QGuiApplication application(qtCount, qtArguments);
    return RUN_ALL_TESTS();
}
