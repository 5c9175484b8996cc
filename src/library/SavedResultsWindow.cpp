/*
 * Shows the stored rows of one table in a window whose filters, date bounds and header clicks each
 * start the load of a new first page. The main thread copies the query state into a job, a worker
 * thread runs it against the store, and the answer comes back through the main queue to fill the
 * model, the footer and the paging flags. A generation number, raised by each first-page load,
 * tells whether an answer still matches what the window asks for. Once rows arrive, the view
 * position decides whether the next page is fetched. A registry of weak pointers keeps one window
 * per table.
 */
#include "library/SavedResultsWindow.h"

#include "ui/ChildSignals.h"
#include "ui/LayoutClearing.h"
#include "ui/ListWindowScaffold.h"

#include "core/DataPaths.h"
#include "core/MainQueue.h"
#include "library/CsvExport.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zemblaro {

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

QString u8s(const char* text)
{
    return QString::fromUtf8(text);
}

// Zero padding keeps text order equal to date order for four-digit years: 7 March 2024 gives
// "2024-03-07". That is ten characters and a terminator, which fit the buffer.
std::string dateText(const QDate& date)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year(), date.month(), date.day());
    return buffer;
}

// Spaces and tabs only: a filter keeps the other characters it was typed with.
std::string trimmedSpacesAndTabs(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    // Text that is empty or all blanks has no first character to keep and yields an empty string,
    // which conditions() treats as no filter.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    // Both ends are inclusive, hence the + 1: "  ab " has first 2 and last 3, so two characters
    // are taken from position 2.
    return text.substr(first, last - first + 1);
}

}  // namespace

// --- Model

SavedResultsModel::SavedResultsModel(QObject* parent)
    : QAbstractTableModel(parent)
{}

void SavedResultsModel::reset(std::vector<std::string> columns, std::vector<Row> rows)
{
    // Columns and rows change inside one reset, so an attached view never reads new rows under old
    // headers.
    beginResetModel();
    m_columns = std::move(columns);
    m_rows = std::move(rows);
    endResetModel();
}

// Adds a page below the loaded rows. Existing rows keep their indexes, so the view holds its
// scroll position and selection, which a reset would drop.
void SavedResultsModel::append(std::vector<Row> rows)
{
    // An empty batch would announce a range whose last row lies before its first, which Qt does
    // not allow.
    if (rows.empty())
        return;
    const int first = static_cast<int>(m_rows.size());
    // The range is inclusive: with 20 rows held and 5 arriving, rows 20 to 24 are announced.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (auto& row : rows)
        m_rows.push_back(std::move(row));
    endInsertRows();
}

int SavedResultsModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so a valid parent, meaning a cell, has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int SavedResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant SavedResultsModel::data(const QModelIndex& index, int role) const
{
    // The tooltip repeats the cell text, so a value cut off by a narrow column can still be read.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const auto& row = m_rows[static_cast<std::size_t>(index.row())];
    // A row may hold fewer cells than there are columns; the absent ones show as blank instead of
    // being read past the end.
    if (index.column() < 0 || index.column() >= static_cast<int>(row.size()))
        return {};
    return qs(row[static_cast<std::size_t>(index.column())]);
}

QVariant SavedResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(m_columns.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return qs(m_columns[static_cast<std::size_t>(section)]);
    // The first click on a header sorts ascending; the next one reverses.
    if (role == Qt::InitialSortOrderRole)
        return static_cast<int>(Qt::AscendingOrder);
    return {};
}

// --- Worker

SavedResultsWorker::SavedResultsWorker()
    : m_thread([this] {
        // The thread starts while the constructor is still in its initializer list. The mutex,
        // condition, queue and stop flag must therefore stay declared before m_thread, so that
        // they exist when this loop first uses them.
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                // The predicate covers spurious wake-ups and also a job queued before the thread
                // began to wait, whose notification nobody received.
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                // Stopping is tested before the queue, so shutdown wins over waiting jobs.
                if (m_stopping)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // The job runs with the mutex released, so run() can queue more work during a long
            // query without blocking the main thread.
            job();
        }
    })
{}

// Drops the jobs that have not started, including a queued export, and waits for the one that is
// running. Closing a window can therefore block for the rest of one query.
SavedResultsWorker::~SavedResultsWorker()
{
    {
        // The flag changes under the mutex; otherwise the thread could test the predicate, miss
        // the change and then sleep through the notification, leaving join() to wait forever.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

// Jobs run one at a time in the order queued, so a later query never overtakes an earlier one.
void SavedResultsWorker::run(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

// --- Window

std::map<std::string, QPointer<TableResultsWindowController>>& TableResultsWindowController::registry()
{
    // The pointers are weak: an entry whose window has been destroyed reads as null instead of
    // dangling.
    static std::map<std::string, QPointer<TableResultsWindowController>> windows;
    return windows;
}

// Gives null both when the table has no entry and when the entry's window is already gone.
TableResultsWindowController* TableResultsWindowController::openWindow(const std::string& tableId)
{
    auto it = registry().find(tableId);
    return it == registry().end() ? nullptr : it->second.data();
}

TableResultsWindowController*
TableResultsWindowController::show(TableCaptureStore& store, const std::string& tableId, const std::string& title)
{
    if (auto* open = openWindow(tableId)) {
        open->reload();
        // The static show() of this class hides QWidget::show(), so the base method has to be
        // named in full.
        open->QWidget::show();
        open->raise();
        open->activateWindow();
        return open;
    }
    // The window has no parent and deletes itself on closing, so callers get a borrowed pointer.
    // It keeps a reference to the store, which must outlive it.
    auto* window = new TableResultsWindowController(store, tableId, title);
    registry()[tableId] = window;
    window->QWidget::show();
    window->raise();
    window->activateWindow();
    return window;
}

void TableResultsWindowController::reloadIfOpen(const std::string& tableId)
{
    if (auto* open = openWindow(tableId))
        open->reload();
}

// Builds the widgets, sets the default hooks and ends with reload(), which needs the widgets in
// place. The hooks are public members, so they can be replaced once the window exists.
TableResultsWindowController::TableResultsWindowController(TableCaptureStore& store,
                                                           std::string tableId,
                                                           std::string title)
    : QWidget(nullptr, Qt::Window)
    , m_store(store)
    , m_tableId(std::move(tableId))
    , m_displayTitle(std::move(title))
    , m_worker(std::make_unique<SavedResultsWorker>())
{
    setUpListWindow(*this,
                    {"savedResultsWindow",
                     u8s(kWindowTitle) + u8s(kTitleSeparator) + qs(m_displayTitle),
                     QSize(),
                     QSize(720, 460)});
    setAttribute(Qt::WA_DeleteOnClose);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // The offset is half of the 720 by 460 size given above, which centres the window in the
        // area free of system bars.
        move(area.center() - QPoint(360, 230));
    }
    buildInterface();
    beep = [] {
        QApplication::beep();
    };
    chooseExportPath = [this](const QString& suggested) -> std::optional<QString> {
        QString path = QFileDialog::getSaveFileName(this, u8s(kExportButton), suggested, QStringLiteral("CSV (*.csv)"));
        // The dialog returns an empty path on Cancel; it is turned into "no choice" here.
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
    showFailure = [this](const QString& message, const QString& detail) {
        QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::Ok, this);
        box.setObjectName("exportFailureAlert");
        box.setInformativeText(detail);
        box.exec();
    };
    reload();
}

TableResultsWindowController::~TableResultsWindowController()
{
    // The QWidget base destroys the child widgets after this class's members are gone, so a child
    // signal arriving then would run a handler on destroyed state.
    disconnectChildSignals(this);
    auto it = registry().find(m_tableId);
    // The entry is removed only if it is this window's or dead. After a close, the same table may
    // have been opened again before this destructor ran, and the newer window must stay
    // registered.
    if (it != registry().end() && (it->second == this || it->second.isNull()))
        registry().erase(it);
    // The query thread ends first; answers it posts afterwards find the window gone.
    m_worker.reset();
}

void TableResultsWindowController::closeEvent(QCloseEvent* event)
{
    // Deletion on close is deferred, so the entry goes at once. A show() before the actual
    // deletion then creates a fresh window instead of raising the closing one.
    registry().erase(m_tableId);
    QWidget::closeEvent(event);
}

void TableResultsWindowController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A taller window can reveal the last loaded row without any scrolling, so the check for more
    // rows is made here as well.
    checkNeedsMore();
}

void TableResultsWindowController::buildInterface()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 10, 12, 10);
    root->setSpacing(8);

    root->addWidget(makeDateRow(), 0, Qt::AlignLeft);

    m_filterStrip = new QScrollArea(this);
    m_filterStrip->setObjectName("filterStrip");
    m_filterStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_filterStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_filterStrip->setFrameShape(QFrame::NoFrame);
    m_filterStrip->setFixedHeight(26);
    m_filterStrip->viewport()->setAutoFillBackground(false);
    m_filterBar = new QWidget();
    m_filterBar->setObjectName("filterBar");
    m_filterLayout = new QHBoxLayout(m_filterBar);
    m_filterLayout->setContentsMargins(0, 0, 0, 0);
    m_filterLayout->setSpacing(6);
    m_filterStrip->setWidget(m_filterBar);
    // The bar keeps the width rebuildFilterBar() gives it, instead of being squeezed into the
    // strip when there are many columns.
    m_filterStrip->setWidgetResizable(false);
    root->addWidget(m_filterStrip);

    m_model = new SavedResultsModel(this);
    m_tableView = new QTableView(this);
    m_tableView->setObjectName("tableView");
    m_tableView->setModel(m_model);
    m_tableView->setAlternatingRowColors(true);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setWordWrap(false);
    m_tableView->verticalHeader()->hide();
    // Row heights are fixed, which lets updatePageSize() compute how many rows fit from the
    // default section size alone.
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(22);
    QHeaderView* header = m_tableView->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Section -1 means that no column is marked as sorted.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(60);
    header->setDefaultSectionSize(120);
    header->setStretchLastSection(true);
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        sortChanged(section, order);
    });
    connect(m_tableView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { checkNeedsMore(); });
    // The range changes when rows are added or the view's size changes, cases in which the scroll
    // value itself may stay the same.
    connect(m_tableView->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { checkNeedsMore(); });
    root->addWidget(m_tableView, 1);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(8);
    m_footer = new QLabel(this);
    m_footer->setObjectName("footer");
    QFont small = m_footer->font();
    small.setPixelSize(11);
    m_footer->setFont(small);
    QPalette p = m_footer->palette();
    QColor secondary = p.color(QPalette::WindowText);
    secondary.setAlphaF(0.55f);
    p.setColor(QPalette::WindowText, secondary);
    m_footer->setPalette(p);
    auto* exportButton = new QPushButton(u8s(kExportButton), this);
    exportButton->setObjectName("exportButton");
    connect(exportButton, &QPushButton::clicked, this, [this] { exportCSV(); });
    auto* refreshButton = new QPushButton(u8s(kRefreshButton), this);
    refreshButton->setObjectName("refreshButton");
    connect(refreshButton, &QPushButton::clicked, this, [this] { reload(); });
    bottom->addWidget(m_footer);
    bottom->addStretch(1);
    bottom->addWidget(exportButton);
    bottom->addWidget(refreshButton);
    root->addLayout(bottom);
}

QWidget* TableResultsWindowController::makeDateRow()
{
    auto* row = new QWidget(this);
    row->setObjectName("dateRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QDate today = QDate::currentDate();
    // addMonths() falls back to the last day of a shorter month: 31 March gives 28 or 29 February.
    const QDate monthBefore = today.addMonths(-1);
    auto makePicker = [this](const QDate& date, const char* name) {
        auto* picker = new QDateEdit(date, this);
        picker->setObjectName(name);
        picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        picker->setEnabled(false);
        // Connected after the initial date is set, so building the row starts no query;
        // dateChanged() reads all four date widgets and needs them to exist.
        connect(picker, &QDateEdit::dateChanged, this, [this] { dateChanged(); });
        return picker;
    };
    m_startCheck = new QCheckBox(u8s(kStartDate), row);
    m_startCheck->setObjectName("startCheck");
    m_startPicker = makePicker(monthBefore.isValid() ? monthBefore : today, "startPicker");
    m_endCheck = new QCheckBox(u8s(kEndDate), row);
    m_endCheck->setObjectName("endCheck");
    m_endPicker = makePicker(today, "endPicker");
    for (QCheckBox* check : {m_startCheck, m_endCheck})
        connect(check, &QCheckBox::toggled, this, [this] { dateChanged(); });
    layout->addWidget(m_startCheck);
    layout->addWidget(m_startPicker);
    layout->addSpacing(8);
    layout->addWidget(m_endCheck);
    layout->addWidget(m_endPicker);
    return row;
}

void TableResultsWindowController::reload()
{
    m_columns = m_store.columns(m_tableId);
    // Filter texts are kept by position, not by column name: with the same number of columns, the
    // second text applies to whichever column is now second. A different count clears them all.
    if (m_filters.size() != m_columns.size())
        m_filters.assign(m_columns.size(), std::string());
    rebuildColumns();
    rebuildFilterBar();
    loadFirstPage();
}

void TableResultsWindowController::rebuildColumns()
{
    // The model takes the new columns with the first page; until then the view shows none.
    m_model->reset(m_columns, {});
    QHeaderView* header = m_tableView->horizontalHeader();
    // Each reload puts the columns back to the starting width, including those the user has
    // resized.
    for (int i = 0; i < static_cast<int>(m_columns.size()); ++i)
        header->resizeSection(i, 120);
    // Setting the indicator would otherwise emit sortIndicatorChanged, and sortChanged() would
    // start a page load in the middle of a reload.
    QSignalBlocker block(header);
    if (m_sortColumn && *m_sortColumn < static_cast<int>(m_columns.size()))
        header->setSortIndicator(*m_sortColumn, m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    else
        header->setSortIndicator(-1, Qt::AscendingOrder);
}

void TableResultsWindowController::rebuildFilterBar()
{
    // The list goes first, so that it does not hold pointers to fields the next line removes.
    m_filterFields.clear();
    clearLayout(*m_filterLayout, RemovedWidgets::deleteNow);
    for (int i = 0; i < static_cast<int>(m_columns.size()); ++i) {
        QLineEdit* field = makeFilterField(i, m_columns[static_cast<std::size_t>(i)]);
        m_filterLayout->addWidget(field, 1);
        m_filterFields.push_back(field);
    }
    // Each column gets 130 pixels, with a floor of 200: one column gives 200, five give 650.
    const int width = std::max(200, 130 * static_cast<int>(m_columns.size()));
    m_filterBar->setGeometry(0, 0, width, 24);
}

QLineEdit* TableResultsWindowController::makeFilterField(int index, const std::string& name)
{
    auto* field = new QLineEdit(m_filterBar);
    field->setObjectName(QStringLiteral("filterField%1").arg(index));
    field->setPlaceholderText(qs(name));
    field->setClearButtonEnabled(true);
    QFont f = field->font();
    f.setPixelSize(11);
    field->setFont(f);
    // The kept text is restored before textChanged is connected; otherwise rebuilding the bar
    // would start a query for each non-empty filter.
    if (index < static_cast<int>(m_filters.size()))
        field->setText(qs(m_filters[static_cast<std::size_t>(index)]));
    field->setProperty("filterIndex", index);
    connect(field, &QLineEdit::textChanged, this, [this, index](const QString& text) { filterChanged(index, text); });
    return field;
}

// Sizes a page to fill the view with a few rows to spare, so that the first page normally leaves
// something to scroll. Only loadFirstPage() calls this, so the pages that follow use the same
// size.
void TableResultsWindowController::updatePageSize()
{
    const int visible = m_tableView->viewport()->isVisible() ? m_tableView->viewport()->height() : 0;
    const int rowHeight = std::max(1, m_tableView->verticalHeader()->defaultSectionSize());
    // A 440 pixel viewport with 22 pixel rows gives 20 + 5 = 25. A window not yet visible counts
    // as height 0, giving 5, which the minimum raises to 20.
    const int fitting = static_cast<int>(std::ceil(static_cast<double>(visible) / rowHeight)) + kExtraPageRows;
    m_pageSize = std::max(kMinimumPageSize, fitting);
}

std::optional<std::string> TableResultsWindowController::dateBound(bool start) const
{
    // Bounds widen to whole days: 2024-03-07 becomes "2024-03-07 00:00:00" as a start and
    // "2024-03-07 23:59:59" as an end. An unticked box gives no bound.
    if (start)
        return m_startCheck->isChecked() ? std::optional(dateText(m_startPicker->date()) + " 00:00:00") : std::nullopt;
    return m_endCheck->isChecked() ? std::optional(dateText(m_endPicker->date()) + " 23:59:59") : std::nullopt;
}

RowConditions TableResultsWindowController::conditions() const
{
    RowConditions c;
    // A table without this column gets no range at all, whatever the date boxes say.
    if (std::find(m_columns.begin(), m_columns.end(), kTimeColumn) != m_columns.end()) {
        c.rangeColumn = std::string(kTimeColumn);
        c.rangeStart = dateBound(true);
        c.rangeEnd = dateBound(false);
    }
    for (std::size_t i = 0; i < m_columns.size() && i < m_filters.size(); ++i) {
        std::string needle = trimmedSpacesAndTabs(m_filters[i]);
        if (!needle.empty())
            c.textFilters.push_back(TextFilter{m_columns[i], std::move(needle)});
    }
    return c;
}

std::optional<std::string> TableResultsWindowController::sortColumnName() const
{
    // The remembered index can outlast its column: after a reload from five columns to three,
    // index 4 yields no sort instead of an out-of-range read.
    if (m_sortColumn && *m_sortColumn >= 0 && *m_sortColumn < static_cast<int>(m_columns.size()))
        return m_columns[static_cast<std::size_t>(*m_sortColumn)];
    return std::nullopt;
}

// Starts the result over from row 0 for the current filters, dates and sort. The old rows stay on
// screen until the answer replaces them, unless reload() has emptied the model.
void TableResultsWindowController::loadFirstPage()
{
    updatePageSize();
    // Raising the number makes outstanding page answers stale. If typing sends generations 5 and
    // 6, the answer to 5 is dropped even though it arrives first.
    const std::uint64_t generation = ++m_generation;
    m_firstPagePending = true;
    // A stale loadMore() answer returns before clearing this flag, so it has to be cleared here or
    // paging would stay blocked.
    m_isLoading = false;
    m_moreScheduled = false;
    ++m_pageQueries;
    TableCaptureStore* store = &m_store;
    QPointer<TableResultsWindowController> weak(this);
    // The job carries copies of the query state because the main thread may change the members
    // while it runs. On the worker thread the weak pointer is only passed along; it is tested on
    // the main thread, where the window lives.
    m_worker->run([store,
                   weak,
                   generation,
                   tableId = m_tableId,
                   columns = m_columns,
                   conditions = conditions(),
                   sort = sortColumnName(),
                   ascending = m_ascending,
                   pageSize = m_pageSize] {
        const std::int64_t total = store->count(tableId, conditions);
        auto rows = store->page(tableId, columns, conditions, sort, ascending, pageSize, 0);
        MainQueue::post([weak, generation, columns, total, rows = std::move(rows), pageSize]() mutable {
            if (!weak || weak->m_generation != generation)
                return;
            auto* self = weak.data();
            self->m_firstPagePending = false;
            self->m_totalCount = total;
            // Measured before the rows are moved into the model, which leaves the vector
            // unspecified.
            const bool fullPage = static_cast<int>(rows.size()) == pageSize;
            self->m_model->reset(columns, std::move(rows));
            // Both conditions are needed: 20 rows out of 57 with a page size of 20 means more,
            // while 20 out of 20 is a full page with nothing after it.
            self->m_hasMore = fullPage && static_cast<std::int64_t>(self->m_model->rows().size()) < total;
            self->updateFooter();
            // One page may not fill the view, and then no scrolling would ever ask for the next.
            self->checkNeedsMore();
        });
    });
}

void TableResultsWindowController::loadMore()
{
    if (!m_hasMore || m_isLoading || m_firstPagePending)
        return;
    m_isLoading = true;
    ++m_pageQueries;
    // The generation is read, not raised: this page continues the current result and becomes stale
    // with it.
    const std::uint64_t generation = m_generation;
    TableCaptureStore* store = &m_store;
    QPointer<TableResultsWindowController> weak(this);
    // The offset is the number of rows already loaded, so with 40 in the model the page starts at
    // row 40. One page at a time is in flight, which keeps offsets from overlapping.
    m_worker->run([store,
                   weak,
                   generation,
                   tableId = m_tableId,
                   columns = m_columns,
                   conditions = conditions(),
                   sort = sortColumnName(),
                   ascending = m_ascending,
                   pageSize = m_pageSize,
                   offset = static_cast<std::int64_t>(m_model->rows().size())] {
        auto rows = store->page(tableId, columns, conditions, sort, ascending, pageSize, offset);
        MainQueue::post([weak, generation, rows = std::move(rows), pageSize]() mutable {
            if (!weak || weak->m_generation != generation)
                return;
            auto* self = weak.data();
            const bool fullPage = static_cast<int>(rows.size()) == pageSize;
            self->m_model->append(std::move(rows));
            // A short page ends the paging even if the earlier total promised more, so rows
            // deleted in the meantime cannot cause endless queries. With 57 rows in pages of 20,
            // the third brings 17 and stops.
            self->m_hasMore = fullPage && static_cast<std::int64_t>(self->m_model->rows().size()) < self->m_totalCount;
            // Cleared before checkNeedsMore(), which gives up while a load is marked as running.
            self->m_isLoading = false;
            self->updateFooter();
            self->checkNeedsMore();
        });
    });
}

void TableResultsWindowController::checkNeedsMore()
{
    // The model test covers resize events that arrive before the interface is built.
    if (!m_hasMore || m_isLoading || m_firstPagePending || m_moreScheduled || !m_model)
        return;
    const int loaded = static_cast<int>(m_model->rows().size());
    if (loaded == 0)
        return;
    // The last loaded row is on screen (or above the bottom edge): the next page is wanted.
    const int bottomRow = m_tableView->rowAt(m_tableView->viewport()->height() - 1);
    // rowAt() gives -1 when the rows end above the bottom edge. With 20 loaded, a bottom row of 18
    // stops here, while 19 or -1 goes on.
    if (bottomRow != -1 && bottomRow < loaded - 1)
        return;
    // The flag folds a burst of scroll and range signals into one request, and posting it keeps
    // the load out of the view's own signal handling.
    m_moreScheduled = true;
    QPointer<TableResultsWindowController> weak(this);
    MainQueue::post([weak] {
        if (!weak)
            return;
        weak->m_moreScheduled = false;
        weak->loadMore();
    });
}

void TableResultsWindowController::updateFooter()
{
    const auto loaded = static_cast<std::int64_t>(m_model->rows().size());
    // Shows "20 / 57 rows" while pages are outstanding and "57 rows" once all are loaded.
    QString text = loaded >= m_totalCount ? QStringLiteral("%1 %2").arg(m_totalCount).arg(u8s(kRows))
                                          : QStringLiteral("%1 / %2 %3").arg(loaded).arg(m_totalCount).arg(u8s(kRows));
    m_footer->setText(text);
}

// Queries again on each change of the text. It calls loadFirstPage() and not reload(), because
// reload() rebuilds the filter fields, including the one being typed in.
void TableResultsWindowController::filterChanged(int index, const QString& text)
{
    if (index < 0 || index >= static_cast<int>(m_filters.size()))
        return;
    m_filters[static_cast<std::size_t>(index)] = text.toStdString();
    loadFirstPage();
}

void TableResultsWindowController::dateChanged()
{
    m_startPicker->setEnabled(m_startCheck->isChecked());
    m_endPicker->setEnabled(m_endCheck->isChecked());
    loadFirstPage();
}

void TableResultsWindowController::sortChanged(int section, Qt::SortOrder order)
{
    // The header reports section -1 when its indicator is cleared; that leaves the remembered sort
    // as it is.
    if (section < 0 || section >= static_cast<int>(m_columns.size()))
        return;
    m_sortColumn = section;
    m_ascending = order == Qt::AscendingOrder;
    loadFirstPage();
}

void TableResultsWindowController::exportCSV()
{
    if (m_columns.empty()) {
        if (beep)
            beep();
        return;
    }
    const QString suggested = qs(csvexport::exportFileName(m_displayTitle) + std::string(csvexport::kExtension));
    // With no hook set, the export ends as if the user had cancelled.
    std::optional<QString> path = chooseExportPath ? chooseExportPath(suggested) : std::nullopt;
    if (!path || path->isEmpty())
        return;
    // The window may be closed before the write ends, so the callback holds it weakly.
    QPointer<TableResultsWindowController> weak(this);
    writeExport(path->toStdString(), [weak](std::optional<std::string> failure) {
        if (weak && failure && weak->showFailure)
            weak->showFailure(u8s(kSaveFailed), qs(*failure));
    });
}

// Exports with the filters and sort in force at the call; later changes do not affect it, and no
// generation check cancels it. It shares the queue with the page queries, so pages requested
// meanwhile wait for it.
void TableResultsWindowController::writeExport(const std::string& path,
                                               std::function<void(std::optional<std::string>)> done)
{
    TableCaptureStore* store = &m_store;
    QPointer<TableResultsWindowController> weak(this);
    // Every matching row, not only the loaded ones; read and written off the main thread.
    m_worker->run([store,
                   weak,
                   path,
                   done = std::move(done),
                   tableId = m_tableId,
                   columns = m_columns,
                   conditions = conditions(),
                   sort = sortColumnName(),
                   ascending = m_ascending] {
        auto rows = store->page(tableId, columns, conditions, sort, ascending, -1, 0);
        auto failure = DataPaths::writeDocumentAtomically(path, csvexport::csvText(columns, rows));
        // The callback is skipped if the window has gone, though the file has been written by then
        // if the write succeeded.
        MainQueue::post([weak, done, failure] {
            if (weak && done)
                done(failure);
        });
    });
}

}  // namespace zemblaro
