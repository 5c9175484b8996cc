#pragma once

#include "core/ActionType.h"
#include "editor/ActionListItemModel.h"

#include <QPixmap>
#include <QStyledItemDelegate>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <tuple>

class QLabel;
class QVariantAnimation;

namespace zemblaro {

// The accessibility label of a list row: "3. Name", then ", Disabled" and ", Running" as they hold.
std::string actionRowAccessibilityLabel(std::int64_t row, const std::string& name, bool disabled, bool running);

// Where the parts of a list row sit within the row's rectangle: the number, the kind's symbol,
// the name and the delay ring. The running row's cell view lays out its children here and the
// list's delegate paints every other row into the same places.
struct ActionRowGeometry
{
    static constexpr int kRowHeight = 25;

    QRect number;
    QRect icon;
    QRect name;
    QRect ring;

    static ActionRowGeometry of(const QRect& row);
};

// The colours and opacity of a row's parts, from the list's palette.
struct ActionRowColours
{
    QColor number;
    QColor name;
    QColor icon;
    qreal opacity = 1;  // of the name and the symbol

    static ActionRowColours of(const QPalette& palette, bool disabled);
};

// A row number's font and box: the box of the row's geometry, grown leftwards into the row's
// margin for a number of four digits or more, and a smaller font where even that is too narrow
// (down to the six digits of 100,000 rows).
struct ActionRowNumber
{
    QFont font;
    QRect box;

    static ActionRowNumber of(const QRect& row, const QString& text);
};

// Paints the running row's background: a blue tint over `dirty` and the bar at the row's left.
void paintActiveRowBackground(QPainter& painter, const QRect& row, const QRect& dirty);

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
    void configure(const ActionRowState& state);

    // What the cell was last configured with.
    const ActionRowState& state() const { return m_state; }

    QLabel* numberLabel = nullptr;
    QLabel* iconView = nullptr;
    QLabel* nameLabel = nullptr;
    CircularProgressView* progressView = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutParts();
    void elideName();

    ActionRowState m_state;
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

// Paints the action list's rows from the list's model (ActionListItemModel): the normal or
// selected background, then the number, the symbol and the name. A row that carries a cell view
// of its own (the running row) gets only its background here. Main thread only.
class ActionListDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The name as the row shows it: cut at its end to the room the row has.
    static QString shownName(const ActionRowState& state, const QFontMetrics& metrics, const QRect& row);

private:
    // The symbols drawn so far, by symbol name, colour and pixel ratio: a few dozen at most.
    const QPixmap& symbol(const ActionType& type, const QColor& colour, qreal devicePixelRatio) const;

    mutable std::map<std::tuple<std::string, QRgb, int>, QPixmap> m_symbols;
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
