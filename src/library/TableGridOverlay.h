#pragma once

#include <QImage>
#include <QLineEdit>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// The geometry of the grid overlay, in the view's own coordinates (origin top left, y down).
// Divider positions are fractions of the image: rows from its top edge, columns from its left.
namespace tablegrid {

enum class Axis
{
    row,
    col
};

struct LinePick
{
    Axis axis;
    int index;
    bool operator==(const LinePick&) const = default;
};

// Where the image goes inside `bounds`: the area left by the margins (4 left, 26 top for the
// name fields, 20 right for the row handles, 20 bottom for the column handles), or the image
// fitted into it keeping its aspect and centred on whole points. Empty when the area is 10 points
// or less in either direction; the whole area without an image of positive size.
QRectF gridRect(const QRectF& bounds, const QSizeF& imageSize);

// A dragged line's fraction kept 0.01 from its neighbours in `lines` and from the edges; when the
// neighbours are closer than 0.02 it sits 0.01 after the one before.
double clampedLine(const std::vector<double>& lines, int index, double value);

// The line a click at `p` picks: the nearest column or row line within 8 points inside its band;
// among equally near lines the first column line wins, and a column line over a row line.
std::optional<LinePick> pickLine(const QRectF& grid,
                                 const std::vector<double>& rowLines,
                                 const std::vector<double>& colLines,
                                 const QPointF& p);

// The frame of column `index`'s name field: over its column in the band above the image, 4
// points narrower than the column, 24 to 110 points wide, inside the view horizontally.
QRectF nameFieldFrame(const QRectF& bounds, const QRectF& grid, const std::vector<double>& colLines, int index);

}  // namespace tablegrid

// The last captured picture of a table's capture action with its grid: draggable row and column
// dividers with handles, and a name field above each column. The owner gives it the picture,
// the lines and the names and stores what the two callbacks report. Main thread only.
class TableGridOverlayView final : public QWidget
{
public:
    static constexpr const char* kNotCaptured = "Not captured yet";
    static constexpr const char* kColumnNameTooltip = "Column name";

    explicit TableGridOverlayView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    void setRowLines(std::vector<double> lines);
    void setColLines(std::vector<double> lines);
    // Keeps the existing fields and their texts when the number of names is unchanged.
    void setColumnNames(const std::vector<std::string>& names);

    const QImage& image() const { return m_image; }

    const std::vector<double>& rowLines() const { return m_rowLines; }

    const std::vector<double>& colLines() const { return m_colLines; }

    const std::vector<QLineEdit*>& nameFields() const { return m_nameFields; }

    bool isDragging() const { return m_isDragging; }

    std::optional<tablegrid::Axis> dragAxis() const { return m_dragAxis; }

    int dragIndex() const { return m_dragIndex; }

    QRectF lastGridRect() const { return m_lastGridRect; }

    QRectF currentGridRect() const;

    // Called at the end of every drag with the row lines and the column lines.
    std::function<void(const std::vector<double>& rows, const std::vector<double>& cols)> onLinesChanged;
    // Called when editing of a name field ends, with its column index and its text as typed.
    std::function<void(int index, const std::string& name)> onColumnNameChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutFields();
    void endDrag();
    void updateCursor(const QPointF& p);
    QLineEdit* makeNameField(int index, const std::string& text);

    QImage m_image;
    std::vector<double> m_rowLines;
    std::vector<double> m_colLines;
    QRectF m_lastGridRect;
    std::vector<QLineEdit*> m_nameFields;
    std::optional<tablegrid::Axis> m_dragAxis;
    int m_dragIndex = -1;
    bool m_isDragging = false;
};

}  // namespace zemblaro
