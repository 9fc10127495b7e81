// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DesktopSettings.h"

#include <QHostAddress>

#include <cstdio>
#include <functional>

namespace tessil {

namespace {

    constexpr const char* defaultProductPage = "https://tessil.app/";
    constexpr const char* defaultUpdateFeed = "https://tessil.app/updates.json";

    bool loopback(const QUrl& url)
    {
        if (url.host() == QLatin1String("localhost"))
            return true;
        QHostAddress address(url.host());
        return !address.isNull() && address.isLoopback();
    }

    QUrl readURL(
        const Defaults& defaults, const char* key, const char* fallback, const std::function<bool(const QUrl&)>& ok)
    {
        auto value = defaults.value(key);
        if (!value)
            return QUrl(QString::fromLatin1(fallback));
        if (value->is_string()) {
            QUrl url(QString::fromStdString(value->get<std::string>()), QUrl::StrictMode);
            if (url.isValid() && !url.host().isEmpty() && ok(url))
                return url;
        }
        std::fprintf(stderr, "Settings: %s is not a usable address; using %s\n", key, fallback);
        return QUrl(QString::fromLatin1(fallback));
    }

} // namespace

DesktopSettings DesktopSettings::read(const Defaults& defaults)
{
    return {
        .productPageURL = readURL(defaults, "productPageURL", defaultProductPage,
            [](const QUrl& url) { return url.scheme() == QLatin1String("https"); }),
        .updateFeedURL = readURL(defaults, "updateFeedURL", defaultUpdateFeed,
            [](const QUrl& url) {
                return url.scheme() == QLatin1String("https")
                    || (url.scheme() == QLatin1String("http") && loopback(url));
            }),
    };
}

} // namespace tessil
