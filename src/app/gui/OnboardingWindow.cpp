// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/OnboardingWindow.h"

#include "app/gui/AccessibleRole.h"
#include "app/gui/DisplayText.h"
#include "app/gui/LoginItem.h"
#include "app/gui/QrCode.h"
#include "app/gui/TrayMenu.h"
#include "platform/report/Report.h"

#include <QCheckBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tessil {

namespace {

    // Changes one role in the widget's own palette. The colour is worked out once, from the
    // palette at the time of the call, and the opacity is set rather than multiplied, so a second
    // call does not fade the text further.
    void makeSecondary(QWidget& widget)
    {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::WindowText, secondaryTextColor(palette));
        widget.setPalette(palette);
    }

    QLabel* plainLabel(QWidget* parent, double scale = 1.0, QFont::Weight weight = QFont::Normal)
    {
        auto* label = new QLabel(parent);
        // These labels also show texts from outside, such as a phone's name; as plain text, any
        // markup in them is displayed and not interpreted.
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        // The scale is relative to the inherited font, so the labels keep their proportions when
        // the desktop's font size changes between runs.
        font.setPointSizeF(font.pointSizeF() * scale);
        font.setWeight(weight);
        label->setFont(font);
        return label;
    }

    const QColor done(38, 162, 105);

    // A step's number in a ring, or a check mark once it is done.
    class Badge final : public QWidget {
    public:
        Badge(int number, QWidget* parent)
            : QWidget(parent)
            , m_number(number)
        {
            // Only the starting size: the screen peek row sets 18 by 18 afterwards, and the
            // painting scales to whatever size the badge has.
            setFixedSize(28, 28);
        }

        void setDone(bool isDone)
        {
            m_done = isDone;
            update();
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // Drawn on a 28-point square, scaled to the badge's size.
            painter.scale(width() / 28.0, height() / 28.0);
            // The ring spans 1.5 to 26.5 in both directions, which leaves room inside the 28-point
            // square for half the pen's width and its antialiasing.
            const QRectF ring(1.5, 1.5, 25, 25);
            if (m_done) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(done);
                painter.drawEllipse(ring);
                QPen tick(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
                painter.setPen(tick);
                painter.setBrush(Qt::NoBrush);
                painter.drawPolyline(QPolygonF({ QPointF(8.5, 14.5), QPointF(12.5, 18.5), QPointF(19.5, 10) }));
                // The check mark stands in place of the number, so the ring and digit below are
                // drawn only for an open step.
                return;
            }
            painter.setPen(QPen(secondaryTextColor(palette()), 1.5));
            painter.drawEllipse(ring);
            QFont number = font();
            number.setWeight(QFont::DemiBold);
            painter.setFont(number);
            painter.drawText(QRectF(0, 0, 28, 28), Qt::AlignCenter, QString::number(m_number));
        }

    private:
        int m_number;
        bool m_done = false;
    };

    // An open ring that turns while the window waits for a phone.
    class Spinner final : public QWidget {
    public:
        explicit Spinner(QWidget* parent)
            : QWidget(parent)
        {
            setFixedSize(16, 16);
            setAccessibleName(QStringLiteral("Waiting for your phone"));
            setAccessibleRole(*this, QAccessible::Animation);
            // At 12 degrees every 30 ms a turn takes 30 ticks, or 0.9 seconds.
            m_timer.setInterval(30);
            QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
                // The remainder keeps the angle in 0 to 348, so it cannot grow without limit in a
                // window left open.
                m_angle = (m_angle + 12) % 360;
                update();
            });
        }

    protected:
        // The timer runs only while the ring can be seen: refresh hides the spinner once a phone
        // is paired, and closing the window hides it as well, so neither leaves it repainting.
        void showEvent(QShowEvent*) override { m_timer.start(); }
        void hideEvent(QHideEvent*) override { m_timer.stop(); }
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(secondaryTextColor(palette()), 2, Qt::SolidLine, Qt::RoundCap));
            // 72 % of the circle; Qt counts angles in sixteenths of a degree, counter-clockwise.
            painter.drawArc(QRectF(1.5, 1.5, 13, 13), -m_angle * 16, static_cast<int>(-0.72 * 360 * 16));
        }

    private:
        QTimer m_timer;
        int m_angle = 0;
    };

    // One step: badge, title and detail, and what to do while it is open.
    class StepCard final : public QWidget {
    public:
        StepCard(int number, QWidget* parent)
            : QWidget(parent)
            , m_number(number)
            , m_badge(new Badge(number, this))
            , m_title(plainLabel(this, 1.08, QFont::DemiBold))
            , m_detail(plainLabel(this))
        {
            setAccessibleRole(*this, QAccessible::Grouping);
            auto* row = new QHBoxLayout(this);
            row->setContentsMargins(16, 16, 16, 16);
            row->setSpacing(14);
            row->addWidget(m_badge, 0, Qt::AlignVCenter);
            // The texts stay together, centred beside a taller accessory.
            auto* texts = new QVBoxLayout;
            texts->setSpacing(3);
            texts->addStretch();
            texts->addWidget(m_title);
            m_detail->setWordWrap(true);
            makeSecondary(*m_detail);
            texts->addWidget(m_detail);
            texts->addStretch();
            // The texts take all the spare width, so the detail wraps only where the accessory
            // begins.
            row->addLayout(texts, 1);
            m_accessories = new QHBoxLayout;
            m_accessories->setContentsMargins(8, 0, 0, 0);
            row->addLayout(m_accessories);
            // The effect fades the whole card, its child widgets included. The widget owns the
            // effect once it is set, so it needs no deletion here.
            m_opacity = new QGraphicsOpacityEffect(this);
            m_opacity->setOpacity(1.0);
            setGraphicsEffect(m_opacity);
        }

        // Accessories stand to the right of the texts. A hidden one takes no room in the layout,
        // so the texts widen when refresh hides it.
        void addAccessory(QWidget* accessory) { m_accessories->addWidget(accessory, 0, Qt::AlignVCenter); }

        // Called for each card on every refresh, changed or not; it only sets values, so repeating
        // it with the same arguments leaves the card as it was.
        void set(bool isDone, const QString& title, const QString& detail)
        {
            m_badge->setDone(isDone);
            m_title->setText(title);
            m_detail->setText(detail);
            m_opacity->setOpacity(isDone ? 0.75 : 1.0);
            // The number is filled in first, then the three texts in a single call. That single
            // call matters: a detail may contain a phone's name, and a "%1" inside it is not taken
            // for a place to fill. The result reads like "Step 2, done: Get the phone app. …".
            setAccessibleName(QStringLiteral("Step %1, %2: %3. %4")
                                  .arg(m_number)
                                  .arg(isDone ? QStringLiteral("done") : QStringLiteral("to do"), title, detail));
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // A faint wash of the text colour stands out from the background in light and dark
            // palettes alike.
            QColor fill = palette().color(QPalette::WindowText);
            fill.setAlphaF(0.06f);
            QPainterPath shape;
            // The half-pixel inset keeps the antialiased edge inside the widget, where it would
            // otherwise be clipped.
            shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
            painter.fillPath(shape, fill);
        }

    private:
        int m_number;
        Badge* m_badge;
        QLabel* m_title;
        QLabel* m_detail;
        QHBoxLayout* m_accessories;
        QGraphicsOpacityEffect* m_opacity;
    };

} // namespace

class Onboarding::Window final : public QWidget {
public:
    // Builds every widget once; from then on refresh only changes texts, visibility and opacity.
    // As a class nested in Onboarding it may use the owner's private parts, quit callback and
    // finish. Both references stay valid because the owner holds this window in its last member,
    // which is destroyed before the members the window refers to.
    Window(Onboarding& owner)
        // Only a close button: the window has a fixed size and is not one to minimise.
        : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
        , m_owner(owner)
        , m_parts(owner.m_parts)
    {
        setObjectName(QStringLiteral("onboarding"));
        setWindowTitle(QStringLiteral("Tessil"));
        setAccessibleName(QStringLiteral("Welcome to Tessil"));
        setWindowIcon(TrayMenu::icon(TrayMenu::State::idle));
        // With the width fixed, the wrapping of the texts is settled and the height can be
        // computed from it in fitHeight.
        setFixedWidth(540);

        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);

        auto* header = new QVBoxLayout;
        header->setContentsMargins(32, 34, 32, 24);
        header->setSpacing(10);
        auto* icon = new QLabel(this);
        // The desktop theme's icon is preferred and the tray's drawn one is the fallback when the
        // theme has none. Passing the device pixel ratio gives a sharp picture on a scaled screen.
        icon->setPixmap(QIcon::fromTheme(QStringLiteral("app.tessil.Tessil"), TrayMenu::icon(TrayMenu::State::idle))
                            .pixmap(QSize(76, 76), devicePixelRatioF()));
        icon->setAccessibleName(QStringLiteral("Tessil"));
        header->addWidget(icon, 0, Qt::AlignHCenter);
        m_title = plainLabel(this, 2.0, QFont::DemiBold);
        m_title->setAlignment(Qt::AlignCenter);
        header->addWidget(m_title);
        m_subtitle = plainLabel(this, 1.15);
        m_subtitle->setAlignment(Qt::AlignCenter);
        m_subtitle->setWordWrap(true);
        makeSecondary(*m_subtitle);
        header->addWidget(m_subtitle);
        stack->addLayout(header);

        auto* steps = new QVBoxLayout;
        steps->setContentsMargins(24, 0, 24, 0);
        steps->setSpacing(10);
        // The order is fixed, since refresh addresses the cards by index: 0 is control, 1 the
        // phone app, 2 pairing. The numbers shown are one higher.
        for (int i = 0; i < 3; ++i) {
            m_steps[i] = new StepCard(i + 1, this);
            steps->addWidget(m_steps[i]);
        }
        m_openSettings = new QPushButton(QStringLiteral("What’s Missing…"), this);
        m_openSettings->setAccessibleName(m_openSettings->text());
        m_openSettings->setMinimumHeight(32);
        QPalette prominent = m_openSettings->palette();
        // The button borrows the palette's selection colours, so it stands out while still
        // following the user's theme.
        prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
        prominent.setColor(QPalette::ButtonText, prominent.color(QPalette::HighlightedText));
        m_openSettings->setPalette(prominent);
        QObject::connect(m_openSettings, &QPushButton::clicked, this, [this] {
            // The action is optional, and calling an empty std::function would throw.
            if (m_parts.promptForAccessibility)
                m_parts.promptForAccessibility();
        });
        m_steps[0]->addAccessory(m_openSettings);
        // The code is made once from the address given at construction; refresh only shows or
        // hides it.
        m_qr = new QrCodeView(m_parts.productPage.toString(), this);
        m_steps[1]->addAccessory(m_qr);
        m_spinner = new Spinner(this);
        m_steps[2]->addAccessory(m_spinner);
        stack->addLayout(steps);

        m_screenRow = new QWidget(this);
        // The dimming covers the whole row, badge and text together.
        m_screenOpacity = new QGraphicsOpacityEffect(m_screenRow);
        m_screenRow->setGraphicsEffect(m_screenOpacity);
        auto* screenRow = new QHBoxLayout(m_screenRow);
        screenRow->setContentsMargins(40, 18, 40, 0);
        screenRow->setSpacing(8);
        m_screenIcon = new Badge(0, m_screenRow);
        m_screenIcon->setFixedSize(18, 18);
        m_screenText = plainLabel(m_screenRow, 0.95);
        m_screenText->setWordWrap(true);
        makeSecondary(*m_screenText);
        screenRow->addWidget(m_screenIcon, 0, Qt::AlignVCenter);
        screenRow->addWidget(m_screenText, 1);
        stack->addWidget(m_screenRow);

        stack->addSpacing(20);
        auto* divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        stack->addWidget(divider);

        auto* footer = new QHBoxLayout;
        footer->setContentsMargins(24, 16, 24, 16);
        footer->setSpacing(10);
        m_openAtLogin = new QCheckBox(QStringLiteral("Open at login"), this);
        m_openAtLogin->setAccessibleName(m_openAtLogin->text());
        // Called before the connection below is made, so setting the first state cannot reach the
        // handler.
        showLoginItem();
        // Any way of switching it (a click, the space bar, assistive technology's toggle) changes the entry; the
        // toggle then shows the entry's real state, which it sets without switching again.
        QObject::connect(m_openAtLogin, &QCheckBox::toggled, this, [this](bool on) {
            // setChecked in showLoginItem emits the same signal as the user's click; without this
            // test, displaying the state would try to change the entry.
            if (m_showingRealState)
                return;
            // The answer is not needed here, because showLoginItem reads the entry again. If
            // writing was refused, the box the user has just ticked goes back to unticked.
            m_parts.loginItem.setEnabled(on);
            showLoginItem();
        });
        footer->addWidget(m_openAtLogin);
        footer->addStretch();
        auto* lives = plainLabel(this, 0.95);
        lives->setText(QStringLiteral("Lives in the tray"));
        makeSecondary(*lives);
        footer->addWidget(lives);
        m_quit = new QPushButton(QStringLiteral("Quit Tessil"), this);
        m_quit->setAccessibleName(m_quit->text());
        // Stays hidden until the owner passes on a quit action through offerQuit.
        m_quit->hide();
        QObject::connect(m_quit, &QPushButton::clicked, this, [this] {
            // Looked up at the click, so an action replaced after the window was made is the one
            // that runs.
            if (m_owner.m_quit)
                m_owner.m_quit();
        });
        footer->addWidget(m_quit);
        m_main = new QPushButton(this);
        m_main->setMinimumSize(120, 34);
        m_main->setDefault(true);
        // Return and Enter then press this button while it has the focus, as the space bar does.
        m_main->setAutoDefault(true);
        QObject::connect(m_main, &QPushButton::clicked, this, [this] { m_owner.finish(); });
        footer->addWidget(m_main);
        stack->addLayout(footer);

        // Chained in the order the controls appear on screen. A hidden button is skipped when
        // tabbing, so m_quit can stay in the chain.
        setTabOrder(m_openSettings, m_openAtLogin);
        setTabOrder(m_openAtLogin, m_quit);
        setTabOrder(m_quit, m_main);

        TessilServer& server = m_parts.server;
        // The list has one element type, so a signal added here must have the same signature as
        // the others. With this window as the context object, the connections end when it is
        // destroyed.
        for (auto changed :
            { &TessilServer::trustedChanged, &TessilServer::connectedDevicesChanged, &TessilServer::phonesChanged })
            QObject::connect(&server, changed, this, [this] { refresh(); });
        // The missing parts and the screen permission are callbacks with no signal connected here,
        // so a change in them is noticed only by asking again.
        m_tick.setInterval(1500);
        QObject::connect(&m_tick, &QTimer::timeout, this, [this] { refresh(); });
        refresh();
    }

    // Showing the button can change the footer's size, so the height is computed again.
    void offerQuit(bool offered)
    {
        m_quit->setVisible(offered);
        fitHeight();
    }

    // Reads the whole state afresh and sets every text from it, so it can run at any time and in
    // any order with the signals and the timer. Nothing is remembered between calls, and a step
    // goes back to open when its condition no longer holds, for example after the last paired
    // phone is removed.
    void refresh()
    {
        const TessilServer& server = m_parts.server;
        const bool trusted = server.trusted();
        const bool paired = server.hasPairedPhones();
        const bool allSet = trusted && paired;
        m_title->setText(allSet ? QStringLiteral("You’re all set") : QStringLiteral("Welcome to Tessil"));
        m_subtitle->setText(allSet ? QStringLiteral("Your phone now controls this computer. You can close this window.")
                                   : QStringLiteral("Three steps and your phone controls this computer."));

        // No callback and an empty answer both lead to the general sentence below. displayName
        // also takes out line breaks, so the reason remains one paragraph that wraps by itself.
        QString missing = displayName(m_parts.whatIsMissing ? m_parts.whatIsMissing() : std::string());
        if (missing.isEmpty())
            missing = QStringLiteral("Tessil cannot send input to this desktop yet.");
        m_steps[0]->set(trusted, QStringLiteral("Let it control this computer"),
            trusted ? QStringLiteral("Tessil can move the pointer and type here.") : missing);
        m_openSettings->setVisible(!trusted);

        const QString host = m_parts.productPage.host();
        // The window cannot see whether the app is installed, so a paired phone serves as the
        // proof: steps 2 and 3 turn done together.
        m_steps[1]->set(paired, QStringLiteral("Get the phone app"),
            QStringLiteral("Point your phone’s camera at the code, or go to %1 on your phone.").arg(host));
        m_qr->setVisible(!paired);

        // With several phones connected only the first is named. With none connected, front would
        // be invalid, hence the test for empty before it.
        const auto& connected = server.connectedDevices();
        QString pairing;
        if (paired && !connected.empty())
            pairing = displayName(connected.front()) + QStringLiteral(" is connected.");
        else if (paired)
            pairing = QStringLiteral("Your phone is paired.");
        else
            pairing = QStringLiteral("Open the app on your phone, on the same Wi-Fi, and tap “%1”. A code appears on "
                                     "both screens: if they match, click Pair here.")
                          .arg(displayName(server.hostName()));
        // The card is done once a phone is paired, connected or not; the connection changes only
        // the detail.
        m_steps[2]->set(paired, QStringLiteral("Pair your phone"), pairing);
        m_spinner->setVisible(!paired);

        // Without a callback the screen counts as allowed, as with the default in OnboardingParts.
        const bool screen = m_parts.screenAllowed ? m_parts.screenAllowed() : true;
        // The member is held as a plain QWidget, but the constructor always makes it a Badge, so
        // the cast holds. Another kind of widget there would break it.
        static_cast<Badge*>(m_screenIcon)->setDone(screen);
        // Three cases: allowed, not allowed with step 1 done, and not allowed with step 1 still
        // open, when the text sends the user to step 1 first.
        m_screenText->setText(screen ? QStringLiteral("Screen peek is allowed.")
                : trusted            ? QStringLiteral("Optional: let your phone show this computer’s screen.")
                          : QStringLiteral("Optional, after step 1: let your phone show this computer’s screen."));
        m_screenText->setAccessibleName(m_screenText->text());
        // Dimmed until step 1 is done: the screen is the second thing to allow.
        m_screenOpacity->setOpacity(trusted ? 1.0 : 0.6);
        // Both wordings do the same: finish records onboarding as finished even when steps are
        // still open.
        m_main->setText(allSet ? QStringLiteral("Done") : QStringLiteral("Finish Later"));
        m_main->setAccessibleName(m_main->text());
        setAccessibleName(m_title->text());
        // Comes last, because the texts and the hidden or shown accessories above decide how tall
        // the window must be.
        fitHeight();
    }

    // The wrapped texts decide the height at the window's fixed width.
    void fitHeight()
    {
        // The layout caches its sizes, so it is invalidated and activated first; otherwise the
        // height could be taken from the earlier texts.
        QLayout* stack = layout();
        stack->invalidate();
        stack->activate();
        // Word-wrapped labels make the height depend on the width, and the plain size hint does
        // not take this window's width into account. It is used only if nothing in the layout
        // wraps.
        const int needed
            = stack->hasHeightForWidth() ? stack->totalHeightForWidth(width()) : stack->totalSizeHint().height();
        // Never below the layout's minimum, so no widget is squeezed when the computed height
        // comes out smaller.
        setFixedHeight(std::max(needed, stack->totalMinimumSize().height()));
    }

protected:
    void showEvent(QShowEvent*) override
    {
        // The entry may have changed elsewhere (the tray menu, a file manager) while the window was closed.
        showLoginItem();
        refresh();
        // Started only after the refresh, so the window opens with current texts and the first
        // tick follows 1.5 seconds later.
        m_tick.start();
    }
    // Closing hides the window but keeps it, so the timer has to be stopped here or it would go on
    // asking.
    void hideEvent(QHideEvent*) override { m_tick.stop(); }

private:
    // The entry's real state, set without switching it again. A program that others could replace is not offered
    // to open at login, though an entry already there can still be switched off; the description says why.
    void showLoginItem()
    {
        // The toggled signal is delivered within setChecked, so the flag needs to be set only
        // around that one call.
        m_showingRealState = true;
        m_openAtLogin->setChecked(m_parts.loginItem.enabled());
        m_showingRealState = false;
        const QString why = m_parts.loginItem.whyUnavailable();
        // If there is a reason against it and the entry exists, the box is enabled and ticked.
        // Once the user unticks it, the handler calls this again and the box is disabled, since it
        // could not be ticked back.
        m_openAtLogin->setEnabled(why.isEmpty() || m_openAtLogin->isChecked());
        // An empty reason clears the tooltip and description left from an earlier call.
        m_openAtLogin->setToolTip(why);
        m_openAtLogin->setAccessibleDescription(why);
    }

    Onboarding& m_owner;
    OnboardingParts& m_parts;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    StepCard* m_steps[3] = {};
    QPushButton* m_openSettings = nullptr;
    QrCodeView* m_qr = nullptr;
    Spinner* m_spinner = nullptr;
    QWidget* m_screenRow = nullptr;
    QGraphicsOpacityEffect* m_screenOpacity = nullptr;
    QWidget* m_screenIcon = nullptr;
    QLabel* m_screenText = nullptr;
    QCheckBox* m_openAtLogin = nullptr;
    bool m_showingRealState = false;
    QPushButton* m_quit = nullptr;
    QPushButton* m_main = nullptr;
    QTimer m_tick;
};

Onboarding::Onboarding(OnboardingParts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
{ }

// Defined here, where Window is complete: the unique_ptr cannot delete the type from the header,
// which only declares it.
Onboarding::~Onboarding() = default;

// Null until show has been called once; after that the same window, open or closed.
QWidget* Onboarding::window() const
{
    return m_window.get();
}

void Onboarding::show()
{
    // A quit action given before the first show was only stored, so it is handed to the new window
    // here. Later ones go straight to the window in offerQuit.
    if (!m_window) {
        m_window = std::make_unique<Window>(*this);
        m_window->offerQuit(static_cast<bool>(m_quit));
        m_window->refresh();
    }
    // An open window is not moved, so calling show again only brings it forward.
    if (!m_window->isVisible()) {
        // Centred on the screen each time it opens; it stays where the user moves it while open.
        m_window->move(m_window->screen()->availableGeometry().center() - m_window->rect().center());
    }
    m_window->show();
    // Showing does nothing for a window that is already visible, so it is also raised and asked to
    // become active.
    m_window->raise();
    m_window->activateWindow();
}

void Onboarding::offerQuit(std::function<void()> quit)
{
    // Stored first, since the window's button calls this member. An empty function hides the
    // button again.
    m_quit = std::move(quit);
    if (m_window)
        m_window->offerQuit(static_cast<bool>(m_quit));
}

void Onboarding::finish()
{
    // A failure to record is only reported: the window still closes, and since the key was not
    // stored it cannot be relied on at the next start.
    if (!m_parts.defaults.setValue(onboardedKey, true))
        report::warning("Onboarding: could not record that it is finished", reportDesktop());
    if (m_window)
        m_window->close();
}

} // namespace tessil
