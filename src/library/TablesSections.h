#pragma once

#include "core/AppLogger.h"
#include "core/AutoAction.h"
#include "core/NotificationCenter.h"
#include "core/Observable.h"
#include "core/Preferences.h"
#include "stores/ImageStores.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace zemblaro {

class TableGridOverlayView;

// What the Tables window and its form sections work with, handed in by the shell.
struct TablesServices
{
    TableStore& tables;
    TableCaptureStore& captures;
    OCRSnapshotStore& snapshots;
    NotificationCenter& notifications;
    AppLogger& logger;
    Preferences* preferences = nullptr;  // nothing: the window frame is not kept
    // The scan-area row of the detail pane for the capture action; nothing: a summary of the
    // area stands in.
    std::function<QWidget*(const AutoActionPtr&, DisposeBag&)> makeScanAreaRow;
    // Asks before deleting (message and informative text; true for "Delete"); nothing: an alert.
    std::function<bool(const QString& message, const QString& informative)> confirmDelete;
    // The system beep; nothing: QApplication::beep.
    std::function<void()> beep;
};

// Asks with a warning alert whose buttons are "Delete" (first) and "Cancel".
bool confirmDeletion(TablesServices& services, QWidget* parent, const QString& message, const QString& informative);

// A stepper: two small arrow buttons that count between a minimum and a maximum, never wrapping.
class CountStepper final : public QWidget
{
public:
    CountStepper(int minimum, int maximum, int value, QWidget* parent = nullptr);

    int value() const { return m_value; }

    // Sets the value within the bounds; reports nothing.
    void setValue(int value);
    // Steps by `delta` within the bounds and reports a change through onStep.
    void step(int delta);

    std::function<void(int)> onStep;

private:
    int m_minimum;
    int m_maximum;
    int m_value;
};

// The sections of a table's capture action in the Tables window: the row and column counts, the
// grid preview, the variable columns and the saved-results buttons. Each edit goes through the
// action's table-capture setters, which publish its new text. Main thread only.
class TableCaptureSections
{
public:
    static constexpr int kMinimumCount = 1;
    static constexpr int kMaximumCount = 50;
    static constexpr const char* kNoVariables = "(No variable columns)";
    static constexpr const char* kColumnNamePlaceholder = "Column name";
    static constexpr const char* kValuePlaceholder = "Value (supports {variable})";
    static constexpr const char* kAddVariable = "＋ Add Variable";
    static constexpr const char* kRemoveVariable = "－";
    static constexpr const char* kViewResults = "📊 View Saved Results";
    static constexpr const char* kDeleteData = "🗑 Delete Data";
    static constexpr const char* kUnknownTable = "Table";
    static constexpr const char* kNoSavedData = "No saved data";
    static constexpr const char* kDeleteDataTitle = "Delete Data";
    static constexpr const char* kDeleteDataFormat = "Delete all %1 saved rows in table '%2'? This can't be undone.";
    static constexpr const char* kDataDeleted = "Table data deleted";

    explicit TableCaptureSections(TablesServices& services);

    QWidget* makeTableGridCountRow(const AutoActionPtr& action, bool isRow);
    QWidget* makeTableGridPreview(const AutoActionPtr& action, DisposeBag& bag);
    QWidget* makeTableVariableList(const AutoActionPtr& action);
    QWidget* makeTableResultsButtons(const AutoActionPtr& action);
    // The summary row of the scan area when the shell gives no scan-area row.
    QWidget* makeScanAreaSummary(const AutoActionPtr& action, DisposeBag& bag);

    // A typed count: nothing for text that is no whole decimal number, else the number within
    // 1...50.
    static std::optional<int> countFromText(const std::string& text);

    // The buttons' actions, for the table of that identifier.
    void openResults(const std::string& tableId);
    void deleteData(const std::string& tableId, QWidget* parent);

private:
    std::string tableName(const std::string& tableId) const;
    void beep();

    TablesServices& m_services;
};

}  // namespace zemblaro
