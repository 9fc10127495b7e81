// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/PairingWindow.h"

#include "app/gui/AccessibleRole.h"
#include "app/gui/DisplayText.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace tessil {

namespace {

    xcb_atom_t atom(xcb_connection_t* connection, const char* name)
    {
        // The zero asks the server to create the atom if no client has used the name yet. Waiting
        // for the reply is a round trip to the X server.
        auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        // xcb allocates the reply with malloc and leaves it to the caller, hence std::free as the
        // deleter. A failed request gives a null reply and so XCB_ATOM_NONE.
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // Asks the window manager to show the window on every workspace (EWMH: all desktops, and sticky for those
    // that look at the state only). Qt has no setting of its own for it.
    void showOnEveryWorkspace(QWidget& window)
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        // Outside X11, on Wayland for instance, there is no such interface and the panel is shown
        // without this request.
        if (!x11 || !x11->connection())
            return;
        xcb_connection_t* connection = x11->connection();
        const auto root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // winId creates the native window if there is none yet, so the id is valid for the
        // messages.
        const auto id = static_cast<xcb_window_t>(window.winId());
        // Sends one EWMH request. It goes to the root window with the two substructure masks
        // because that is where a window manager listens; event.window names the window it is
        // about. Format 32 means that the data is read as five 32-bit values.
        auto send = [&](xcb_atom_t type, std::array<std::uint32_t, 5> data) {
            xcb_client_message_event_t event {};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = id;
            event.type = type;
            std::copy(data.begin(), data.end(), event.data.data32);
            xcb_send_event(connection, 0, root,
                XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                reinterpret_cast<const char*>(&event));
        };
        constexpr std::uint32_t allDesktops = 0xffffffff;
        constexpr std::uint32_t add = 1;
        constexpr std::uint32_t sourceApplication = 1;
        send(atom(connection, "_NET_WM_DESKTOP"), { allDesktops, sourceApplication, 0, 0, 0 });
        // One state message can carry two properties, so sticky and above are added together.
        send(atom(connection, "_NET_WM_STATE"),
            { add, atom(connection, "_NET_WM_STATE_STICKY"), atom(connection, "_NET_WM_STATE_ABOVE"), sourceApplication,
                0 });
        // xcb only queues requests; without the flush these could wait until something else is
        // sent.
        xcb_flush(connection);
    }

    // A window that does not take the focus from the window manager may take it itself when the user clicks it
    // (the globally active input model of X11); the window manager alone may refuse an application's request.
    void takeFocusOnClick(QWidget& window, std::uint32_t time)
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return;
        // The time is that of the click. The X server ignores a focus request older than the last
        // focus change, so a late one cannot take the keyboard back from a window the user has
        // since turned to. If the panel is unmapped while focused, the focus passes to its parent.
        xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window.winId()), time);
        xcb_flush(x11->connection());
    }

} // namespace

// The code, a box per character; to assistive technology one text that reads the code in groups.
class CodeView final : public QWidget {
public:
    static constexpr int boxWidth = 40;
    static constexpr int boxHeight = 54;
    static constexpr int spacing = 8;
    static constexpr int groupGap = 10;

    explicit CodeView(QWidget* parent)
        : QWidget(parent)
    {
        QFont digits = font();
        digits.setPixelSize(32);
        digits.setWeight(QFont::Medium);
        digits.setStyleHint(QFont::SansSerif);
        setFont(digits);
        setAccessibleRole(*this, QAccessible::StaticText);
    }

    // Splits the code into code points, one string per box; sizeHint, boxLeft and the painting all
    // work from that list.
    void setCode(const QString& code)
    {
        m_code.clear();
        for (char32_t c : code.toUcs4())
            m_code << QString::fromUcs4(&c, 1);
        // The size depends on the number of boxes, so it is set only after the list is filled.
        setFixedSize(sizeHint());
        // "Code 123 456": spoken in two groups, as it is seen.
        QString spoken;
        for (qsizetype i = 0; i < m_code.size(); ++i) {
            // "123456" is spoken as "123 456". A code of three characters or fewer never gets here
            // and has no space.
            if (i == 3)
                spoken += QLatin1Char(' ');
            spoken += m_code[i];
        }
        setAccessibleName(QStringLiteral("Code ") + spoken);
        update();
    }

    QSize sizeHint() const override
    {
        const int count = static_cast<int>(m_code.size());
        // Without this case the formula below would give a width of -8 for no boxes.
        if (count == 0)
            return { 0, boxHeight };
        // Six boxes: 6 × 40 + 5 × 8 + 10 = 290. This has to agree with boxLeft, where the last box
        // starts at 5 × 48 + 10 = 250 and ends at 290. Three boxes have no second group and give
        // 136.
        return { count * boxWidth + (count - 1) * spacing + (count > 3 ? groupGap : 0), boxHeight };
    }

    // The left edge of each box, for the tests of the layout as well.
    int boxLeft(int index) const { return index * (boxWidth + spacing) + (index >= 3 ? groupGap : 0); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.08f);
        for (qsizetype i = 0; i < m_code.size(); ++i) {
            // Boxes 2 and 3 start at 96 and 154, so the space between the groups is 18 instead of
            // 8.
            QRectF box(boxLeft(static_cast<int>(i)), 0, boxWidth, boxHeight);
            QPainterPath shape;
            shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            painter.fillPath(shape, fill);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(box, Qt::AlignCenter, m_code[i]);
        }
    }

private:
    QStringList m_code;
};

namespace {

    // A drawn phone: the panel's emblem.
    class PhoneGlyph final : public QWidget {
    public:
        explicit PhoneGlyph(QWidget* parent)
            : QWidget(parent)
        {
            setFixedSize(28, 40);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPen pen(secondaryTextColor(palette()), 2);
            painter.setPen(pen);
            painter.drawRoundedRect(QRectF(3, 1, 22, 38), 5, 5);
            painter.drawLine(QPointF(11, 5), QPointF(17, 5));
            painter.setBrush(secondaryTextColor(palette()));
            painter.drawEllipse(QPointF(14, 33), 1.4, 1.4);
        }
    };

} // namespace

class PairingWindow::Panel final : public QWidget {
public:
    // One panel serves all requests: the constructor builds what stays the same, and present fills
    // in the code and name. It decides nothing itself; buttons and keys alike end in the owner's
    // answer, which also hides it.
    explicit Panel(PairingWindow& owner)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
        , m_owner(owner)
    {
        // Works together with the window flag against taking focus: a request arrives at any
        // moment, and keys the user is typing into another program must not answer it.
        setAttribute(Qt::WA_ShowWithoutActivating);
        setObjectName(QStringLiteral("pairingPanel"));
        // A question to answer, whatever kind of window carries it.
        setAccessibleRole(*this, QAccessible::Dialog);
        setWindowTitle(QStringLiteral("Pair"));
        setAutoFillBackground(true);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(36, 28, 36, 28);
        layout->setSpacing(16);
        // The window follows the layout's size hint, so it shrinks again when a short name comes
        // after a long one.
        layout->setSizeConstraint(QLayout::SetFixedSize);

        auto* glyph = new PhoneGlyph(this);
        glyph->setAccessibleName(QStringLiteral("Phone"));
        setAccessibleRole(*glyph, QAccessible::Graphic);
        layout->addWidget(glyph, 0, Qt::AlignHCenter);

        m_title = new QLabel(this);
        // The title contains a name chosen on the phone, so markup in it must be shown as text.
        m_title->setTextFormat(Qt::PlainText);
        m_title->setAlignment(Qt::AlignCenter);
        m_title->setWordWrap(true);
        QFont titleFont = m_title->font();
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
        titleFont.setWeight(QFont::DemiBold);
        m_title->setFont(titleFont);
        layout->addWidget(m_title, 0, Qt::AlignHCenter);

        m_code = new CodeView(this);
        layout->addWidget(m_code, 0, Qt::AlignHCenter);

        auto* hint = new QLabel(
            QStringLiteral("Pair only if your phone shows this same code.\nIt will be able to control this computer."),
            this);
        hint->setTextFormat(Qt::PlainText);
        hint->setAlignment(Qt::AlignCenter);
        QPalette hintPalette = hint->palette();
        hintPalette.setColor(QPalette::WindowText, secondaryTextColor(palette()));
        hint->setPalette(hintPalette);
        layout->addWidget(hint, 0, Qt::AlignHCenter);

        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        buttons->setContentsMargins(0, 2, 0, 0);
        m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
        m_pair = new QPushButton(QStringLiteral("Pair"), this);
        for (auto* button : { m_cancel, m_pair }) {
            button->setMinimumSize(110, 34);
            button->setAccessibleName(button->text());
        }
        // Marks the button as the default one; Return and Enter elsewhere in the panel are handled
        // in keyPressEvent.
        m_pair->setDefault(true);
        QPalette prominent = m_pair->palette();
        prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
        prominent.setColor(QPalette::ButtonText, prominent.color(QPalette::HighlightedText));
        m_pair->setPalette(prominent);
        buttons->addStretch();
        buttons->addWidget(m_cancel);
        buttons->addWidget(m_pair);
        buttons->addStretch();
        layout->addLayout(buttons);
        setTabOrder(m_cancel, m_pair);

        QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { m_owner.answer(false); });
        // The answer hides the panel but does not delete it, so the button is still there when its
        // click handler returns.
        QObject::connect(m_pair, &QPushButton::clicked, this, [this] { m_owner.answer(true); });
    }

    // Also runs while the panel is visible, when a new request replaces the one shown: texts,
    // size, position and focus are all set again.
    void present(const QString& code, const QString& device)
    {
        const QString title = QStringLiteral("Pair “") + device + QStringLiteral("”?");
        m_title->setText(title);
        // As wide as the title needs, up to a limit beyond which a long name wraps.
        m_title->setFixedWidth(std::min(m_title->fontMetrics().horizontalAdvance(title) + 2, 420));
        m_title->setAccessibleName(title);
        setAccessibleName(title);
        setWindowTitle(title);
        m_code->setCode(code);
        // The size must be settled before the position below is worked out from it.
        adjustSize();

        // Until the user clicks it the panel leaves the keyboard where it is.
        acceptFocus(false);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // Centred across, its middle 62 % of the way up the free area of the screen.
            const QRect free = screen->availableGeometry();
            const QSize size = sizeHint().expandedTo(minimumSizeHint());
            // QRect's centre rounds down, hence the 1: on an area 1920 wide from 0 it is 959, so a
            // panel of 400 starts at 760 and leaves 760 on the other side. Down the screen, an
            // area 1000 high puts the panel's middle at 380, and a panel 300 high starts at 230.
            move(free.center().x() + 1 - size.width() / 2,
                free.top() + static_cast<int>(free.height() * 0.38) - size.height() / 2);
        }
        // Read before show changes it. The workspace request is made each time the panel appears,
        // because a window manager drops such state when a window is withdrawn, and only after
        // show, because it concerns a mapped window.
        const bool wasVisible = isVisible();
        QWidget::show();
        raise();
        if (!wasVisible)
            showOnEveryWorkspace(*this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor edge = palette().color(QPalette::WindowText);
        edge.setAlphaF(0.18f);
        painter.setPen(edge);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // A click is the user turning to the panel: from now on it takes the keyboard.
        acceptFocus(true);
        // Qt turns down requestActivate for a window that does not accept focus, so the flag has
        // to be cleared first.
        if (QWindow* handle = windowHandle())
            handle->requestActivate();
        takeFocusOnClick(*this, static_cast<std::uint32_t>(event->timestamp()));
        // From here Return pairs and Tab moves on. A left press on a button is handled by that
        // button and does not reach this method.
        m_pair->setFocus();
        QWidget::mousePressEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Keys arrive here when the focused child has not used them.
        switch (event->key()) {
        case Qt::Key_Escape:
            m_owner.answer(false);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter follows the focus: on Cancel it cancels, anywhere else in the panel it pairs.
            if (focusWidget() == m_cancel)
                m_owner.answer(false);
            else
                m_owner.answer(true);
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }

private:
    // The widget's flags and its window's change together: showing the widget again applies the widget's own.
    void acceptFocus(bool accept)
    {
        const Qt::WindowFlags flags
            = accept ? windowFlags() & ~Qt::WindowDoesNotAcceptFocus : windowFlags() | Qt::WindowDoesNotAcceptFocus;
        // Changes the flags without hiding the widget, which setWindowFlags would do to a visible
        // panel. Before the first show there may be no native window yet; it then takes the flags
        // when it is created.
        overrideWindowFlags(flags);
        if (QWindow* handle = windowHandle())
            handle->setFlags(flags);
    }

    PairingWindow& m_owner;
    QLabel* m_title = nullptr;
    CodeView* m_code = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_pair = nullptr;
};

PairingWindow::PairingWindow(std::unique_ptr<WithdrawalTimer> timer)
    : m_timer(std::move(timer))
{ }

// Panel is complete only in this file, so the destructor must be defined here for the unique_ptr
// to delete it.
PairingWindow::~PairingWindow() = default;

// Null before the first request; afterwards the same panel, visible or not.
QWidget* PairingWindow::panel() const
{
    return m_panel.get();
}

void PairingWindow::show(
    const std::string& code, const std::string& device, std::function<void()> onPair, std::function<void()> onCancel)
{
    // The callbacks of an earlier request are dropped uncalled.
    m_onPair = std::move(onPair);
    m_onCancel = std::move(onCancel);
    // Keeps the name and code as received. Only the panel gets the cleaned texts, so a code given
    // elsewhere is compared with the real one.
    m_pending = ControlHandler::PairingRequest { device, code };
    if (!m_panel)
        m_panel = std::make_unique<Panel>(*this);
    m_panel->present(displayName(code), displayName(device));
    // No answer in time counts as Cancel, and the phone's request ends through the same callback.
    m_timer->start(withdrawal, [this] { answer(false); });
}

// Ends the request without telling anyone: both callbacks are dropped uncalled. It can be called
// with nothing pending or before the first show, as each step then changes nothing.
void PairingWindow::hide()
{
    m_onPair = {};
    m_onCancel = {};
    m_pending.reset();
    m_timer->stop();
    if (m_panel)
        m_panel->QWidget::hide();
}

// A copy, so it remains usable after the request has ended.
std::optional<ControlHandler::PairingRequest> PairingWindow::pending() const
{
    return m_pending;
}

ControlHandler::PairingAnswer PairingWindow::answerElsewhere(bool pair, const std::string& code)
{
    if (!m_pending)
        return ControlHandler::PairingAnswer::nonePending;
    // An empty code means whichever request is pending. With 123456 pending, 123457 is turned away
    // and the request goes on waiting.
    if (!code.empty() && code != m_pending->code)
        return ControlHandler::PairingAnswer::otherCode;
    // This clears m_pending, so the code had to be compared before it.
    answer(pair);
    return ControlHandler::PairingAnswer::answered;
}

void PairingWindow::answer(bool pair)
{
    // Taken before hide clears them; the panel is gone before the answer runs, which may show it again.
    auto chosen = pair ? std::exchange(m_onPair, {}) : std::exchange(m_onCancel, {});
    // Clears the callback that was not chosen and stops the timer, so a request gets one answer at
    // most. A second call, from a key after a click for example, finds both callbacks empty and
    // runs nothing.
    hide();
    // The callback is held in a local, so it can call show and set new callbacks without replacing
    // the function that is running.
    if (chosen)
        chosen();
}

} // namespace tessil
