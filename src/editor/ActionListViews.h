#pragma once

#include "core/ActionType.h"

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QVariantAnimation;

namespace zemblaro {

// The accessibility label of a list row: "3. Name", then ", Disabled" and ", Running" as they hold.
std::string actionRowAccessibilityLabel(std::int64_t row, const std::string& name, bool disabled, bool running);

// The ring beside the running action that fills while the action waits out its delay.
class CircularProgressView final : public QWidget
{
public:
    static constexpr qreal lineWidth = 1.5;

    explicit CircularProgressView(QWidget* parent = nullptr);

    // Fills the ring over `duration` seconds; at once when it is 0 or less.
    void animateFill(double duration);
    // Hides the ring's fill and drops a fill that waits for the first layout.
    void reset();

    // How far the ring is filled, 0 to 1.
    double strokeEnd() const { return m_strokeEnd; }

    bool isAnimating() const;
    // Whether the ring has been laid out with room to draw in.
    bool hasPath() const;

    // A fill asked for before the ring had a size to draw in.
    std::optional<double> pendingDuration;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_laidOut = false;
    double m_strokeEnd = 0;
    QVariantAnimation* m_animation = nullptr;
};

// One row's cell: number, the kind's symbol, the name and the delay ring.
class ActionListCellView final : public QWidget
{
public:
    explicit ActionListCellView(QWidget* parent = nullptr);

    void configure(std::int64_t number,
                   const ActionType& type,
                   const std::string& name,
                   bool disabled,
                   std::optional<double> runningDelay);

    QLabel* numberLabel = nullptr;
    QLabel* iconView = nullptr;
    QLabel* nameLabel = nullptr;
    CircularProgressView* progressView = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideName();

    std::string m_name;
};

// The row's background: tinted with a bar at its left edge while the row's action runs.
class ActiveRowView final : public QWidget
{
public:
    explicit ActiveRowView(QWidget* parent = nullptr);

    bool isActive = false;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The bar that shows how far a run has come.
class GradientProgressBar final : public QWidget
{
public:
    explicit GradientProgressBar(QWidget* parent = nullptr);

    double minValue = 0;
    double maxValue = 1;
    double doubleValue = 0;

    // The filled part of the range; the span never counts below 0.0001.
    static double fraction(double minValue, double maxValue, double value);
    // The percentage told to assistive technology, 0 to 100.
    static int accessibilityValue(double fraction);

    // Redraws and tells assistive technology after the owner changed the values.
    void valuesChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace zemblaro
