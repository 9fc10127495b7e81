// SPDX-License-Identifier: GPL-3.0-or-later
// Advertises one service the way the server does, for tests that look at it from another machine:
//   tessil_advertise_probe NAME PORT
// prints every status as a line, "advertised<TAB>NAME" or "not advertised<TAB>REASON", and withdraws the
// advertisement and exits with 0 once its standard input ends.
#include "platform/avahi/AvahiAdvertiser.h"

#include "core/wire/Message.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s NAME PORT\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    tessil::AvahiAdvertiser advertiser;
    advertiser.advertise(argv[1], std::string(tessil::tessilServiceType), std::uint16_t(std::stoi(argv[2])),
        [](const tessil::ServiceAdvertiser::Status& status) {
            if (status.advertised)
                std::printf("advertised\t%s\n", status.name.c_str());
            else
                std::printf("not advertised\t%s\n", status.reason.c_str());
            std::fflush(stdout);
        });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            advertiser.withdraw();
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}
