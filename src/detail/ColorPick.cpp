/*
 * Runs an interactive colour pick: a swatch in the form, a magnifier beside the pointer, a session
 * that samples the screen and an input that grabs pointer and keyboard. startColorPick ties them
 * together in one shared Pick. Pointer moves go from the input to the session, whose finished
 * samples go to the loupe and the swatch; a click stores the last sample, and Escape leaves the
 * stored colour alone. Both endings go through the same finish step, which releases the grab
 * before the input itself is dropped. Positions travel as root-window pixels and are converted to
 * Qt's points just for placing the loupe.
 */
#include "detail/ColorPick.h"

#include "ui/ScreenPixels.h"

#include "core/MainQueue.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/DetailCardHelpers.h"
#include "detail/FormParts.h"
#include "vision/OCRImageFilter.h"
#include "vision/ScreenCapture.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace zemblaro {

using namespace formparts;

bool swatchTextIsBlack(const OCRColor& c)
{
    // The weights add up to 1, so the result stays on the 0 to 255 scale. Pure green gives about
    // 150 and gets black text, while pure red gives about 76 and gets white.
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b > 140;
}

namespace {

QColor qcolor(const OCRColor& c)
{
    // The mask keeps the low eight bits, so QColor receives channels from 0 to 255. It wraps
    // rather than clamps: 256 would become 0.
    return QColor(c.r & 0xFF, c.g & 0xFF, c.b & 0xFF);
}

const QCursor& eyedropperCursor()
{
    // Built on the first call and then reused. A QPixmap needs a running QGuiApplication, so this
    // can't be a namespace-level constant.
    static const QCursor cursor = [] {
        QPixmap plate(26, 26);
        plate.fill(Qt::transparent);
        QPainter p(&plate);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(1.5, 1.5, 23, 23), 5, 5);
        p.fillPath(path, QColor(255, 255, 255, 235));
        p.setPen(QPen(QColor(0, 0, 0, 128), 1));
        p.drawPath(path);
        // A small dropper: a slanted body ending in the tip at the hot spot's corner.
        p.setPen(QPen(QColor(30, 30, 30), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7, 19), QPointF(16, 10));
        p.setBrush(QColor(30, 30, 30));
        p.drawEllipse(QPointF(17.5, 8.5), 3, 3);
        // The hot spot (3, 23) sits near the lower left of the 26 by 26 plate, just past the
        // dropper's end at (7, 19). If the drawing moves, the hot spot has to move with it, or
        // clicks would seem to land beside the tip.
        return QCursor(plate, 3, 23);
    }();
    return cursor;
}

using LogLine = std::function<void(const std::string&)>;

void logLine(const LogLine& log, const std::string& line)
{
    // Calling an empty std::function throws, so a pick without a log has to be caught here.
    if (log)
        log(line);
}

}  // namespace

ColorSwatchView::ColorSwatchView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("colorSwatch"));
    setFixedSize(64, 24);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::PointingHandCursor);
}

void ColorSwatchView::setColor(std::optional<OCRColor> color)
{
    m_color = color;
    update();
}

QString ColorSwatchView::text() const
{
    return m_color ? qs(hexText(*m_color)) : QString::fromUtf8(kNoColorText);
}

void ColorSwatchView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the one-pixel outline on whole pixels and keeps it inside the
    // widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    QColor textColor;
    QFont font;
    if (m_color) {
        p.fillPath(shape, qcolor(*m_color));
        textColor = swatchTextIsBlack(*m_color) ? Qt::black : Qt::white;
        font = monospacedFont(9, QFont::Medium);
    } else {
        // A faint tint of the palette's text colour marks the empty state, so it shows on light
        // and dark themes alike.
        QColor empty = palette().color(QPalette::WindowText);
        empty.setAlphaF(0.1f);
        p.fillPath(shape, empty);
        textColor = secondaryLabelColor(palette());
        font = sizedFont(9);
    }
    p.setFont(font);
    p.setPen(textColor);
    p.drawText(rect(), Qt::AlignCenter, text());
    p.setPen(QPen(separatorColor(palette()), 1));
    p.drawPath(shape);
}

void ColorSwatchView::mousePressEvent(QMouseEvent* event)
{
    if (onClick)
        onClick();
    event->accept();
}

// The flags keep the panel above other windows while input passes through it and focus stays where
// it was, so it can sit beside the pointer without disturbing the pick.
ColorLoupePanel::ColorLoupePanel()
    : QWidget(nullptr,
              Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
                  | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("colorLoupe"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(132, 150);
}

void ColorLoupePanel::showAt(Point pointer)
{
    // The old sample is cleared and the panel placed before it is shown, so neither a stale colour
    // nor a wrong position appears. repaint draws at once instead of waiting for the event loop,
    // giving a grey square and a dash until the first sample arrives.
    m_color.reset();
    m_image = QImage();
    moveNear(pointer);
    show();
    raise();
    repaint();
}

void ColorLoupePanel::moveNear(Point pointer)
{
    // Not kept inside the screen: near the lower right the loupe extends past the edge. The offset
    // is in Qt's points, like the panel.
    const QPointF at = ScreenPixels::current().fromPixels(pointer);
    // floor rounds down for negative coordinates too, as on a screen left of the main one: -0.5
    // becomes -1, where a plain cast would give 0.
    move(static_cast<int>(std::floor(at.x())) + 18, static_cast<int>(std::floor(at.y())) + 18);
}

void ColorLoupePanel::setSample(std::optional<OCRColor> color, const QImage& image)
{
    // Colour and picture are replaced together, so the hex caption belongs to the magnified sample
    // above it.
    m_color = color;
    m_image = image;
    update();
}

void ColorLoupePanel::hidePanel()
{
    hide();
}

void ColorLoupePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(26, 26, 26));
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
    p.fillPath(plate, QColor(26, 26, 26, 235));
    p.setPen(QPen(QColor(255, 255, 255, 89), 1));
    p.drawPath(plate);

    // With the fixed size of 132 by 150 the square is 116 wide and ends at y = 124, which leaves a
    // strip of 26 for the caption. Changing the panel size shifts all of these.
    const double side = width() - 16;
    const QRectF square(8, 8, side, side);
    QPainterPath squarePath;
    squarePath.addRoundedRect(square, 5, 5);
    // The clip gives the picture rounded corners. The matching restore removes it, as the rings
    // and the caption are drawn without it.
    p.save();
    p.setClipPath(squarePath);
    if (!m_image.isNull()) {
        // Nearest pixels: each sampled pixel becomes a visible block.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(square, m_image);
    } else {
        p.fillRect(square, QColor(64, 64, 64));
    }
    p.restore();
    const QPointF c = square.center();
    p.setBrush(Qt::NoBrush);
    // A wide white ring with a thin dark one on top stays visible on both light and dark samples.
    p.setPen(QPen(Qt::white, 2));
    p.drawEllipse(c, 3, 3);
    p.setPen(QPen(QColor(0, 0, 0, 230), 1));
    p.drawEllipse(c, 3, 3);
    p.setPen(QPen(QColor(255, 255, 255, 102), 1));
    p.drawPath(squarePath);

    const QString caption = m_color ? qs(hexText(*m_color)) : QStringLiteral("—");
    QFont font = monospacedFont(11, QFont::Medium);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(caption);
    // The group is a chip of 10, a gap of 5 and the text. For a text width of 60 it spans 75, so
    // it starts at 66 - 37.5 = 28.5 and the text starts at 43.5, with equal margins on both sides.
    const double x0 = width() / 2.0 - (textWidth + 15) / 2;
    // The caption strip lies below the square: chip and text centred as a group.
    const double stripTop = square.bottom();
    const double stripHeight = height() - stripTop;
    QPainterPath chip;
    chip.addRoundedRect(QRectF(x0, stripTop + (stripHeight - 10) / 2, 10, 10), 2, 2);
    p.fillPath(chip, m_color ? qcolor(*m_color) : QColor(64, 64, 64));
    p.setPen(QPen(QColor(255, 255, 255, 102), 1));
    p.drawPath(chip);
    p.setPen(Qt::white);
    p.drawText(QRectF(x0 + 15, stripTop, textWidth + 4, stripHeight), Qt::AlignVCenter | Qt::AlignLeft, caption);
}

ColorPickSession::ColorPickSession(Capture capture)
    : m_capture(std::move(capture))
{}

void ColorPickSession::start(Point pointer)
{
    if (m_stopped)
        return;
    m_pending = pointer;
    captureNext();
}

void ColorPickSession::moveTo(Point pointer)
{
    if (m_stopped)
        return;
    m_pending = pointer;
    captureNext();
}

void ColorPickSession::stop()
{
    // Stopping is final: nothing clears this flag, so a later start or moveTo returns at once.
    // Each pick needs its own session.
    m_stopped = true;
    m_pending.reset();
}

void ColorPickSession::captureNext()
{
    // While a capture runs, the new point just waits in m_pending. Moves to A, B and C during one
    // capture therefore lead to a single further capture, at C.
    if (m_capturing || m_stopped || !m_pending || !m_capture)
        return;
    const Point at = *m_pending;
    // The point is taken and the flag set before the call, so a capture that calls back
    // immediately finds the state already in order.
    m_pending.reset();
    m_capturing = true;
    // The square's centre pixel is the one under the pointer, also at a screen edge: the capture
    // is not clipped, so the centre stays where the pointer is.
    const double half = (kSampleSide - 1) / 2.0;
    // For a side of 15, half is 7. A pointer at (100.6, 50.2) gives a square from (93, 43) that
    // covers x 93 to 107, with pixel 100 in the middle.
    const Rect square{std::floor(at.x) - half, std::floor(at.y) - half, kSampleSide, kSampleSide};
    // The session can be destroyed while a capture is running. m_alive goes with it, so an expired
    // pointer tells the callback not to touch this.
    std::weak_ptr<bool> alive = m_alive;
    m_capture(square, [this, alive](std::optional<cv::Mat> image) {
        if (alive.expired())
            return;
        // A failed or empty capture keeps the previous colour and reports nothing.
        if (image && !image->empty()) {
            if (auto color = OCRImageFilter::sampleCenter(*image)) {
                m_lastColor = color;
                if (onColorChange)
                    onColorChange(*color, *image);
            }
        }
        // Cleared after failures as well, and before captureNext, which would otherwise return at
        // once and end the sampling.
        m_capturing = false;
        if (!m_stopped && m_pending)
            captureNext();
    });
}

namespace {

// A one-pixel window that exists to hold the grab: while it does, pointer and key events from the
// whole screen arrive here and are passed to the handlers.
class GrabWindow final : public QWidget
{
public:
    ColorPickInput::Handlers handlers;

    GrabWindow()
        : QWidget(nullptr,
                  Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint)
    {
        setObjectName(QStringLiteral("colorPickGrab"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        // Without tracking, Qt reports moves only while a button is held down.
        setMouseTracking(true);
        setFixedSize(1, 1);
        setCursor(eyedropperCursor());
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (handlers.onMove)
            handlers.onMove(ScreenPixels::current().toPixels(event->globalPosition()));
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        // Left and right presses both commit the pick; other buttons are swallowed without effect.
        if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
            // The handler is copied before it runs, because it ends in cancel, which empties the
            // handlers and would destroy the function during its own call. Escape does the same
            // below.
            if (auto click = handlers.onClick)
                click();
        }
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            if (auto escape = handlers.onEscape)
                escape();
        }
    }
};

class GrabColorPickInput final : public ColorPickInput
{
public:
    ~GrabColorPickInput() override { cancel(); }

    void start(Handlers handlers) override
    {
        m_window = new GrabWindow();
        m_window->handlers = std::move(handlers);
        m_window->move(0, 0);
        m_window->show();
        tryGrab(0);
    }

    // Can be called repeatedly: the first call clears m_window and later ones return. The handlers
    // go first so that nothing more is reported. Deletion is deferred because the call may come
    // from inside one of the window's own event handlers.
    void cancel() override
    {
        if (!m_window)
            return;
        m_window->handlers = {};
        if (QWindow* w = m_window->windowHandle()) {
            w->setMouseGrabEnabled(false);
            w->setKeyboardGrabEnabled(false);
        }
        m_window->releaseMouse();
        m_window->releaseKeyboard();
        m_window->hide();
        m_window->deleteLater();
        m_window = nullptr;
    }

private:
    // Takes both grabs or tries again. Attempts run from 0 to 100 with 10 ms between them, so the
    // retries last about a second.
    void tryGrab(int attempt)
    {
        if (!m_window)
            return;
        // The window must be mapped before X accepts a grab on it; retry until it is.
        QWindow* w = m_window->windowHandle();
        const bool pointer = w && w->setMouseGrabEnabled(true);
        const bool keyboard = w && w->setKeyboardGrabEnabled(true);
        if (pointer && keyboard) {
            // The window-level grabs make the system send events here; the widget-level ones make
            // Qt deliver them to this widget, with the eyedropper as cursor.
            m_window->grabMouse(eyedropperCursor());
            m_window->grabKeyboard();
            return;
        }
        if (attempt < 100) {
            QPointer<GrabWindow> window(m_window);
            QTimer::singleShot(10, m_window, [this, window, attempt] {
                if (window)
                    tryGrab(attempt + 1);
            });
        }
    }

    QPointer<GrabWindow> m_window;
};

}  // namespace

std::unique_ptr<ColorPickInput> makeGrabColorPickInput()
{
    return std::make_unique<GrabColorPickInput>();
}

void startColorPick(ActionDetailBuilder& builder,
                    const OCRFilterAccess& access,
                    QPointer<ColorSwatchView> swatch,
                    std::function<void()> onPicked)
{
    const ActionDetailServices& services = builder.services();
    // Kept by the pick: the pane may be rebuilt while it runs.
    const LogLine log = services.log;

    // The state of one pick, shared by its handlers. Once ended is set, events that still arrive
    // are ignored.
    struct Pick
    {
        std::unique_ptr<ColorPickInput> input;
        std::unique_ptr<ColorPickSession> session;
        QPointer<ColorLoupePanel> loupe;
        bool ended = false;
    };

    auto pick = std::make_shared<Pick>();
    pick->loupe = new ColorLoupePanel();
    pick->input
        = services.imagePicks.makeColorPickInput ? services.imagePicks.makeColorPickInput() : makeGrabColorPickInput();
    ScreenCapture* capture = services.capture;
    pick->session = std::make_unique<ColorPickSession>(
        [capture](const Rect& rect, std::function<void(std::optional<cv::Mat>)> done) {
            if (!capture) {
                // Without a capture service the answer is posted rather than given on the spot, so
                // it still arrives asynchronously. The session then never gets a colour.
                MainQueue::post([done] { done(std::nullopt); });
                return;
            }
            capture->capturePickImage(rect, false, std::move(done));
        });
    QPointer<ColorLoupePanel> loupe = pick->loupe;
    // Captures the two widgets weakly and leaves out pick: the session belongs to the Pick, so a
    // strong reference here would keep both alive forever.
    pick->session->onColorChange = [swatch, loupe](const OCRColor& color, const cv::Mat& image) {
        if (loupe)
            loupe->setSample(color, imageFromMat(image));
        if (swatch)
            swatch->setColor(color);
    };

    // Ends the pick whether or not the builder is still there: the grab, the cursor and the loupe
    // belong to the pick, so a closed tab leaves none of them behind.
    auto finish = [pick, access, swatch] {
        // finish holds the Pick strongly and the input's handlers hold finish, which keeps the
        // pick alive after startColorPick returns. Dropping the input at the end breaks that
        // circle. The flag is set first so that events during the teardown do nothing.
        pick->ended = true;
        pick->session->stop();
        if (pick->input)
            pick->input->cancel();
        QGuiApplication::restoreOverrideCursor();
        if (pick->loupe) {
            pick->loupe->hidePanel();
            pick->loupe->deleteLater();
        }
        if (swatch)
            swatch->setColor(access.get().pickedColor);
        // The input holds these handlers; it is dropped after they have returned.
        MainQueue::post([pick] { pick->input.reset(); });
    };
    ColorPickInput::Handlers handlers;
    handlers.onMove = [weak = std::weak_ptr<Pick>(pick)](Point p) {
        auto current = weak.lock();
        if (!current || current->ended)
            return;
        if (current->loupe)
            current->loupe->moveNear(p);
        // The loupe follows each move at once, while the samples come as fast as captures finish.
        current->session->moveTo(p);
    };
    handlers.onClick = [weak = std::weak_ptr<Pick>(pick), finish, access, log, onPicked] {
        auto current = weak.lock();
        if (!current || current->ended)
            return;
        // Takes the last finished sample instead of capturing again, so the stored colour is one
        // the user has already seen. Before the first sample there is nothing to store or log.
        const std::optional<OCRColor> color = current->session->lastColor();
        current->session->stop();
        if (color) {
            access.setColor(*color);
            logLine(log, std::string(kColorPickedPrefix) + hexText(*color));
        }
        // Comes before onPicked, so that callback runs with the grab, the override cursor and the
        // loupe already gone.
        finish();
        if (onPicked)
            onPicked();
    };
    handlers.onEscape = [weak = std::weak_ptr<Pick>(pick), finish, log] {
        auto current = weak.lock();
        if (!current || current->ended)
            return;
        finish();
        logLine(log, kColorPickCancelledText);
    };

    // Override cursors form a stack, so this call is paired with the single restore in finish.
    QGuiApplication::setOverrideCursor(eyedropperCursor());
    const Point pointer = ScreenPixels::current().toPixels(QCursor::pos());
    pick->loupe->showAt(pointer);
    // Sampling begins at the current position, so a colour can appear before the mouse moves. The
    // input starts last because its handlers rely on the loupe and the session.
    pick->session->start(pointer);
    pick->input->start(std::move(handlers));
}

}  // namespace zemblaro
