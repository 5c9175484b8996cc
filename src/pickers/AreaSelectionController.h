#pragma once

#include "ui/ScreenPixels.h"

#include "core/Geometry.h"

#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zemblaro {

// The parts of a selection a point can hit.
enum class AreaResizeHandle
{
    topLeft,
    top,
    topRight,
    left,
    right,
    bottomLeft,
    bottom,
    bottomRight,
    inside,
    outside,
};

class AreaSelectionView;

// Lets the user mark a rectangle on the screen: every screen is covered by a dimmed panel, the
// user drags out a rectangle, adjusts it with eight handles or moves it, and confirms with Return
// or Enter. onFinish gets the rectangle in stored (top-left) coordinates, or nothing when the user
// cancels; it runs at most once. The controller works in window-system coordinates (root-window
// pixels with the origin at the bottom left of the main screen, y up; names ending in NS), with
// `mainScreenHeight` for the flip; its panels convert Qt's points through ScreenPixels, so what it
// hands over is in pixels at any device pixel ratio. One controller per pick, kept alive by its
// owner until onFinish has run. Main thread only.
class AreaSelectionController
{
public:
    enum class Phase
    {
        creating,
        editing,
    };

    static constexpr double minDragSize = 5;
    // In Qt points: a handle is as easy to grab at every ratio.
    static constexpr double grabTolerance = 10;
    static constexpr const char* kEnterHint = "Press enter to finish";

    AreaSelectionController();
    ~AreaSelectionController();
    AreaSelectionController(const AreaSelectionController&) = delete;
    AreaSelectionController& operator=(const AreaSelectionController&) = delete;

    std::function<void(std::optional<Rect>)> onFinish;

    // Covers every screen with a panel; the first becomes the key window.
    void begin();
    // Orders every panel out; leaves onFinish alone.
    void closePanels();
    // Ends with the selection (when editing and at least 5 x 5) or, cancelled, with nothing.
    void finish(bool cancelled);
    // Closes the panels and hands nothing to onFinish (the Escape path).
    void cancel();

    static AreaResizeHandle hitTest(const Rect& rect, Point point, double tolerance);
    static Rect resized(AreaResizeHandle handle, const Rect& rect, double dx, double dy);

    // `tolerance` is in pixels: grabTolerance times the ratio of the screen pressed on.
    void handleMouseDown(Point globalNS, double tolerance = grabTolerance);
    void handleMouseDragged(Point globalNS);
    void handleMouseUp();

    Phase phase() const { return m_phase; }

    const Rect& globalSelectionNS() const { return m_globalSelectionNS; }

    const std::vector<QPointer<AreaSelectionView>>& panels() const { return m_panels; }

    // The main screen's height for the flips, in pixels: the root window's, which all screens
    // share.
    static double mainScreenHeight();
    // A point of Qt's global coordinates in window-system coordinates, and a selection back to
    // Qt's, scaled on the given screen.
    static Point toGlobalNS(QPointF qtGlobal);
    static QRectF toQtGlobal(const Rect& globalNS, const ScreenScale& screen);

private:
    void updateViews();

    std::vector<QPointer<AreaSelectionView>> m_panels;
    Rect m_globalSelectionNS{};
    Phase m_phase = Phase::creating;
    std::optional<Point> m_dragStartGlobalNS;
    AreaResizeHandle m_activeHandle = AreaResizeHandle::outside;
    std::optional<Point> m_dragAnchorGlobalNS;
    Rect m_rectAtDragStartNS{};
    std::shared_ptr<AreaSelectionController*> m_self = std::make_shared<AreaSelectionController*>(this);
};

// One screen's panel of the overlay, which is also its view. Its closures hold the controller
// weakly.
class AreaSelectionView final : public QWidget
{
public:
    explicit AreaSelectionView(ScreenScale screen);

    // The screen the panel covers: its geometry in Qt's points and its device pixel ratio.
    ScreenScale screenScale;
    QRect screenGeometry;
    // The screen as it was when the overlay opened: the panel is opaque and draws it beneath the
    // dimming, so the overlay looks the same with or without a compositing manager.
    QPixmap background;
    Rect globalSelectionNS{};
    bool isEditing = false;
    std::function<void(Point)> onMouseDown;
    std::function<void(Point)> onMouseDragged;
    std::function<void(Point)> onMouseUp;
    std::function<void()> onCommit;
    std::function<void()> onCancel;
    // The part under a point, with the tolerance in pixels.
    std::function<AreaResizeHandle(Point, double)> handleHitTest;

    // The cursor for a point (window-system coordinates) as the view shows it there.
    Qt::CursorShape cursorFor(Point globalNS) const;
    // The handles' grab tolerance on this panel's screen, in pixels.
    double pixelGrabTolerance() const;

    // The selection's size in pixels as its label reads, whole numbers with the fractions dropped.
    static QString sizeLabelText(const Rect& selection);
    // The selection in this view's coordinates (top-left origin, as Qt draws).
    QRectF localSelection() const;
    // The size label's box in this view's coordinates: above the selection, or below it when
    // there is no room above; empty without a selection.
    QRectF sizeLabelBox() const;
    // The pill of the enter hint in this view's coordinates, centred in the selection while it is
    // edited; empty when the selection is too small to hold it (or is not being edited).
    QRectF hintBox() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The enter hint's font: the view's own, at 13 pixels and demibold.
    QFont hintFont() const;
};

}  // namespace zemblaro
