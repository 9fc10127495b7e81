// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "server/TrustProvider.h"

#include <QMetaObject>

#include <memory>

namespace tessil {

class MutterSession;

// Trusted while mutter's own remote desktop session runs. A phone admitted opens it; once mutter has refused it
// (or was not to be asked), the fallback's trust serves instead, asked at once if a phone was admitted meanwhile,
// and its line says why mutter's session is not used.
class MutterTrustProvider final : public TrustProvider {
public:
    MutterTrustProvider(std::shared_ptr<MutterSession> session, std::unique_ptr<TrustProvider> fallback);
    ~MutterTrustProvider() override;

    bool trusted() override;
    std::string whyUntrusted() override;
    void phoneAdmitted() override;
    std::string inputRoute() override;

private:
    bool fellBack() const;

    std::shared_ptr<MutterSession> m_session;
    std::unique_ptr<TrustProvider> m_fallback;
    bool m_phoneAdmitted = false;
    bool m_fallbackAsked = false;
    QMetaObject::Connection m_stateChanged;
};

} // namespace tessil
