// SPDX-License-Identifier: GPL-3.0-or-later
// A paired phone that asks for the screen peek N times at once and leaves: it reconnects with the identity in
// $XDG_CONFIG_HOME/tessil-remote, writes N `peek` on messages behind its welcome in one go, and ends the
// connection once the system has taken them all. Run by bench/peek-burst.sh.
//   bench_peek_burst N HOST PORT
#include "remote/PhoneLink.h"
#include "remote/RemoteIdentity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace tessil;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_peek_burst N HOST PORT\n");
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    RemoteIdentity identity;
    auto deviceID = identity.deviceID();
    if (!deviceID) {
        std::fprintf(stderr, "no identity: %s\n", deviceID.error().c_str());
        return 1;
    }

    int status = 1;
    QElapsedTimer clock;
    qint64 written = 0;
    std::unique_ptr<PhoneLink> link;
    QTimer drained;
    drained.setInterval(1);
    QObject::connect(&drained, &QTimer::timeout, [&] {
        if (link->bytesToWrite() > 0)
            return;
        drained.stop();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        link->close();
        std::printf(
            "%ld peek on messages, %lld bytes, written in %.1f ms\n", count, static_cast<long long>(written), ms);
        status = 0;
        QCoreApplication::quit();
    });
    link = std::make_unique<PhoneLink>(identity, *deviceID, "Burst", PhoneLink::Mode::reconnect,
        PhoneLink::Callbacks {
            .pairingCode = {},
            .pairingPending = {},
            .welcomed =
                [&](const msg::Welcome&) {
                    const qint64 before = link->bytesToWrite();
                    clock.start();
                    for (long i = 0; i < count; ++i)
                        link->send(msg::Peek { .on = true, .maxWidth = 1280 });
                    written = link->bytesToWrite() - before;
                    drained.start();
                },
            .message = {},
            .videoPacket = {},
            .failed =
                [&](const Failure& failure) {
                    std::fprintf(stderr, "bench_peek_burst: %s\n", failure.text.c_str());
                    QCoreApplication::exit(1);
                },
        });
    link->connectTo(QString::fromLocal8Bit(argv[2]), static_cast<std::uint16_t>(std::atoi(argv[3])));
    const int loop = application.exec();
    return loop != 0 ? loop : status;
}
