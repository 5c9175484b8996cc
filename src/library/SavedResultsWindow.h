#pragma once

#include "stores/TableCaptureStore.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableView;

namespace zemblaro {

// The rows a results window has loaded, as its table view reads them.
class SavedResultsModel final : public QAbstractTableModel
{
public:
    using Row = std::vector<std::string>;

    explicit SavedResultsModel(QObject* parent = nullptr);

    void reset(std::vector<std::string> columns, std::vector<Row> rows);
    void append(std::vector<Row> rows);

    const std::vector<std::string>& columns() const { return m_columns; }

    const std::vector<Row>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<std::string> m_columns;
    std::vector<Row> m_rows;
};

// One thread that runs the window's store queries in order, so that the window never waits for
// the file; what a job answers reaches the main thread through the main queue.
class SavedResultsWorker
{
public:
    SavedResultsWorker();
    ~SavedResultsWorker();
    SavedResultsWorker(const SavedResultsWorker&) = delete;
    SavedResultsWorker& operator=(const SavedResultsWorker&) = delete;

    void run(std::function<void()> job);

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

// The saved rows of one table: a search field per column, an optional range of capture dates,
// sorting by any column, pages loaded while scrolling, the row counter, Refresh and the CSV
// export. One window per table, found by its identifier; closing it deletes it. Queries run on a
// thread of the window's own. Main thread only.
class TableResultsWindowController final : public QWidget
{
public:
    static constexpr const char* kWindowTitle = "Saved Results";
    static constexpr const char* kTitleSeparator = " — ";
    static constexpr const char* kStartDate = "Start Date";
    static constexpr const char* kEndDate = "End Date";
    static constexpr const char* kRows = "rows";
    static constexpr const char* kExportButton = "Export CSV…";
    static constexpr const char* kRefreshButton = "Refresh";
    static constexpr const char* kSaveFailed = "Couldn't save the CSV file.";
    static constexpr const char* kTimeColumn = "datetime";
    static constexpr int kMinimumPageSize = 20;
    static constexpr int kExtraPageRows = 5;

    // Brings the open window of the table to the front, reloaded (its title stays), or opens one
    // titled after `title`.
    static TableResultsWindowController*
    show(TableCaptureStore& store, const std::string& tableId, const std::string& title);
    // Reloads the open window of the table, if there is one.
    static void reloadIfOpen(const std::string& tableId);
    // The open window of the table, or nothing.
    static TableResultsWindowController* openWindow(const std::string& tableId);

    ~TableResultsWindowController() override;

    // Columns, filter fields and the first page; filters survive when the column count does.
    void reload();
    void loadFirstPage();
    void loadMore();
    void exportCSV();
    // The export to `path`, on the query thread; `done` gets the failure's text (nothing on success)
    // on the main thread.
    void writeExport(const std::string& path, std::function<void(std::optional<std::string>)> done = {});

    // The query parameters of the window's current state.
    RowConditions conditions() const;
    std::optional<std::string> sortColumnName() const;
    std::optional<std::string> dateBound(bool start) const;

    const std::string& tableId() const { return m_tableId; }

    const std::string& displayTitle() const { return m_displayTitle; }

    const std::vector<std::string>& columns() const { return m_columns; }

    const std::vector<std::vector<std::string>>& rows() const { return m_model->rows(); }

    const std::vector<std::string>& filters() const { return m_filters; }

    int pageSize() const { return m_pageSize; }

    std::int64_t totalCount() const { return m_totalCount; }

    bool hasMore() const { return m_hasMore; }

    bool isLoading() const { return m_isLoading || m_firstPagePending; }

    // How many page queries the window has sent; for tests.
    int pageQueries() const { return m_pageQueries; }

    QTableView* tableView() const { return m_tableView; }

    QLabel* footer() const { return m_footer; }

    const std::vector<QLineEdit*>& filterFields() const { return m_filterFields; }

    // Hooks of the export, replaceable by tests: the save panel (the chosen path, nothing on
    // Cancel), the beep and the failure alert.
    std::function<std::optional<QString>(const QString& suggestedName)> chooseExportPath;
    std::function<void()> beep;
    std::function<void(const QString& message, const QString& detail)> showFailure;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TableResultsWindowController(TableCaptureStore& store, std::string tableId, std::string title);

    void buildInterface();
    QWidget* makeDateRow();
    void rebuildColumns();
    void rebuildFilterBar();
    QLineEdit* makeFilterField(int index, const std::string& name);
    void updatePageSize();
    void updateFooter();
    void filterChanged(int index, const QString& text);
    void dateChanged();
    void sortChanged(int section, Qt::SortOrder order);
    // Schedules a load-more when the view shows the last loaded row.
    void checkNeedsMore();

    static std::map<std::string, QPointer<TableResultsWindowController>>& registry();

    TableCaptureStore& m_store;
    const std::string m_tableId;
    const std::string m_displayTitle;
    std::vector<std::string> m_columns;
    std::vector<std::string> m_filters;
    std::optional<int> m_sortColumn;
    bool m_ascending = true;
    int m_pageSize = kMinimumPageSize;
    std::int64_t m_totalCount = 0;
    bool m_hasMore = true;
    bool m_isLoading = false;
    bool m_firstPagePending = false;
    bool m_moreScheduled = false;
    // Answers of queries sent before the latest first page are dropped.
    std::uint64_t m_generation = 0;
    int m_pageQueries = 0;

    SavedResultsModel* m_model = nullptr;
    QTableView* m_tableView = nullptr;
    std::vector<QLineEdit*> m_filterFields;
    QLabel* m_footer = nullptr;
    QWidget* m_filterBar = nullptr;
    QHBoxLayout* m_filterLayout = nullptr;
    QScrollArea* m_filterStrip = nullptr;
    QCheckBox* m_startCheck = nullptr;
    QCheckBox* m_endCheck = nullptr;
    QDateEdit* m_startPicker = nullptr;
    QDateEdit* m_endPicker = nullptr;
    // Last, so that its thread ends before the rest of the window goes.
    std::unique_ptr<SavedResultsWorker> m_worker;
};

}  // namespace zemblaro
