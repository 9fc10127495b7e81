// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "nowplaying/CoverArtSource.h"

#include <QByteArray>

#include <memory>

class QNetworkAccessManager;

namespace tessil {

// Reads cover art from file: addresses and base64 data: addresses at once and fetches http: and https: ones in
// the background, at most maxBytes each and within five seconds; any other address has none.
class CoverArtLoader final : public CoverArtSource {
public:
    static constexpr qint64 maxBytes = 10 * 1024 * 1024;

    CoverArtLoader();
    ~CoverArtLoader() override;

    void load(const std::string& url, Done done) override;

    // The picture drawn into a 256 × 256 square, its aspect not kept, as JPEG of quality 70; nothing when
    // it does not decode.
    static std::optional<Bytes> squareJpeg(const QByteArray& picture);

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace tessil
