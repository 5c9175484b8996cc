#pragma once

#include "ui/RowDragView.h"

#include <QTableView>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// The action list's table: one column of rows 25 pixels high, painted by the list's delegate
// from its model (no widget per row). Rows dragged within it carry their indexes under the row
// type, and a drop between rows is handed to the editor. Drags from anywhere else are refused.
class ActionTableView final : public RowDragView<QTableView, std::int64_t>
{
public:
    explicit ActionTableView(QWidget* parent = nullptr);

    // The rows of the model; 0 without one.
    int rowCount() const;

    // Called after every change of the selection, except while the view's signals are blocked.
    std::function<void()> onSelectionChanged;
    // Asked before a drag starts; false keeps the rows where they are.
    std::function<bool()> canStartDrag;
    // A drop of the dragged rows' index texts above row `dropRow` (the row count: after the last).
    std::function<void(const std::vector<std::string>& items, std::int64_t dropRow)> onDrop;

    // The row a drop at `position` (viewport coordinates) lands above; nothing onto a row.
    std::optional<std::int64_t> dropRowAt(const QPoint& position) const;

protected:
    void changeEvent(QEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    QStringList rowsToDrag() const override;
    std::optional<std::int64_t> dropTarget(const QDropEvent* event) const override;
    void dropRows(const std::vector<std::string>& items, const std::int64_t& dropRow) override;
    void markDrop(QPainter& painter, const std::int64_t& dropRow) override;

private:
    // Makes the selection a tint of the highlight colour of `base`.
    void tintSelection(const QPalette& base);
};

}  // namespace zemblaro
