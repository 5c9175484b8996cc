#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace zemblaro {

// An action's snapshot scaled to fit the view and, on request, two markers over it: the start
// point (an offset from the picture's centre) and the end point (an offset from the start),
// joined by an arrow. Dragging a marker rounds to whole picture units and reports the new
// positions. Offsets and the geometry below use a y axis that grows upward, as the click-offset
// rows do ("Y+ up"); only the Qt events are converted.
class SnapshotOverlayView final : public QWidget
{
public:
    enum class DragTarget
    {
        start,
        end
    };

    static constexpr double kGrabDistance = 14;

    explicit SnapshotOverlayView(QWidget* parent = nullptr);

    void setImage(std::optional<QImage> image);

    const std::optional<QImage>& image() const { return m_image; }

    void setOffsetX(std::int64_t value);
    void setOffsetY(std::int64_t value);
    void setStartOffsetX(std::int64_t value);
    void setStartOffsetY(std::int64_t value);

    std::int64_t offsetX() const { return m_offsetX; }

    std::int64_t offsetY() const { return m_offsetY; }

    std::int64_t startOffsetX() const { return m_startOffsetX; }

    std::int64_t startOffsetY() const { return m_startOffsetY; }

    void setShowOffsetGuide(bool show);

    bool showOffsetGuide() const { return m_showOffsetGuide; }

    // When set, only the end marker can be grabbed: the start stays where it is shown.
    void setStartFixed(bool fixed) { m_startFixed = fixed; }

    // Called on every drag step with the start and the end, both relative to the picture's centre.
    std::function<void(std::int64_t sx, std::int64_t sy, std::int64_t ex, std::int64_t ey)> onHandleDrag;

    // Where the picture lies for the current size (y upward from the bottom), and the scale.
    QRectF lastDrawRect() const { return m_lastDrawRect; }

    double lastScale() const { return m_lastScale; }

    std::optional<DragTarget> activeDrag() const { return m_activeDrag; }

    // The picture's rectangle in `bounds` (y upward) and its scale; halves round away from zero.
    static QRectF fittedRect(const QSizeF& image, const QSizeF& bounds, double* scale);
    static std::int64_t roundAway(double value);

    // The marker handling on points with y upward from the view's bottom.
    void pressAt(QPointF point);
    void dragTo(QPointF point, bool shift);
    void release();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPicture();
    QPointF startPoint() const;
    QPointF endPoint() const;

    QPointF flipped(QPointF p) const { return QPointF(p.x(), height() - p.y()); }

    std::optional<QImage> m_image;
    std::int64_t m_offsetX = 0;
    std::int64_t m_offsetY = 0;
    std::int64_t m_startOffsetX = 0;
    std::int64_t m_startOffsetY = 0;
    bool m_showOffsetGuide = false;
    bool m_startFixed = false;
    QRectF m_lastDrawRect;
    double m_lastScale = 1.0;
    std::optional<DragTarget> m_activeDrag;
};

}  // namespace zemblaro
