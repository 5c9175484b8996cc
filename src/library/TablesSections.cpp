/*
 * Builds the form sections that edit a table's capture action: counts, grid preview, variable
 * columns, saved-results buttons and a scan-area summary. The action's published text holds the
 * settings, so handlers decode it when needed or pass the edit to a setter instead of keeping a
 * settings copy. Edits flow from a widget to the action; the preview and the summary also listen
 * to the action and redraw from what it publishes. Widgets hold the action weakly, so an open form
 * doesn't keep it alive, and edits made after it is gone do nothing. Result buttons go by table
 * identifier and work on the capture store.
 */
#include "library/TablesSections.h"

#include "ui/Bindings.h"
#include "ui/LayoutClearing.h"
#include "ui/MatImage.h"
#include "ui/NumberField.h"

#include "core/TableCaptureSettings.h"
#include "core/Unicode.h"
#include "library/SavedResultsWindow.h"
#include "library/TableGridOverlay.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

namespace zemblaro {

namespace {

// Reads the bytes as UTF-8, which labels such as kAddVariable and kViewResults need for their
// signs outside ASCII.
QString u8s(const char* text)
{
    return QString::fromUtf8(text);
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// The window's text colour at 35 % opacity, so the hint text follows a light or dark palette
// without a fixed colour.
QColor tertiary(const QWidget* w)
{
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.35f);
    return c;
}

// Reports every edit of a line edit while typing and once more when editing ends.
void onFieldChange(QLineEdit* field, std::function<void(const std::string&)> handler)
{
    // textEdited fires for typing but not for setText, so a handler may rewrite the field without
    // being called again from inside itself. Handlers must accept the same text twice, since the
    // end of editing repeats the last report.
    QPointer<QLineEdit> weak(field);
    auto report = [weak, handler] {
        if (weak && handler)
            handler(weak->text().toStdString());
    };
    QObject::connect(field, &QLineEdit::textEdited, field, report);
    QObject::connect(field, &QLineEdit::editingFinished, field, report);
}

// Gives a null QImage when the store has no picture for `id`, so callers can hand the result to
// the overlay without a check.
QImage snapshotImage(OCRSnapshotStore& snapshots, const std::string& id)
{
    // Through the store, whose decoder refuses a picture too large to hold.
    auto picture = snapshots.image(id);
    return picture ? imageFromMat(*picture) : QImage();
}

// The list of variable columns of one action, rebuilt after an addition or a removal only, so
// typing keeps the focus.
class TableVariableListBridge final : public QObject
{
public:
    // `list` must already be set on a widget, because that widget is what later tells whether the
    // layout still exists. As a child of `outer`, the bridge goes away together with the form it
    // serves.
    TableVariableListBridge(QWidget* outer, std::weak_ptr<AutoAction> action, QVBoxLayout* list)
        : QObject(outer)
        , m_action(std::move(action))
        , m_listOwner(list->parentWidget())
        , m_list(list)
    {}

    // Builds the rows again from the action's current text. The handlers capture their row's
    // index, so a removal has to end here: with rows 0, 1, 2 and row 1 removed, the old row 2 must
    // report as 1 from then on.
    void rebuild()
    {
        auto action = m_action.lock();
        if (!action || !m_listOwner)
            return;
        clearLayout(*m_list, RemovedWidgets::deleteNow);
        const auto settings = TableCaptureSettings::decode(action->text.valueOr({}));
        // An empty list shows one grey hint in place of rows; the next rebuild clears it like a
        // row.
        if (settings.vars.empty()) {
            auto* label = new QLabel(u8s(TableCaptureSections::kNoVariables));
            label->setObjectName("noVariablesLabel");
            QFont f = label->font();
            f.setPixelSize(11);
            label->setFont(f);
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, tertiary(m_listOwner));
            label->setPalette(p);
            m_list->addWidget(label);
            return;
        }
        for (std::size_t i = 0; i < settings.vars.size(); ++i) {
            const int index = static_cast<int>(i);
            auto* row = new QWidget();
            row->setObjectName(QStringLiteral("variableRow%1").arg(index));
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            auto* name = new QLineEdit(qs(settings.vars[i].name), row);
            name->setObjectName("variableNameField");
            name->setPlaceholderText(u8s(TableCaptureSections::kColumnNamePlaceholder));
            name->setFixedWidth(120);
            // Passes nullopt for the value, so typing a name leaves the stored value of that
            // column as it is; the value field below does the reverse.
            onFieldChange(name, [this, index](const std::string& text) { update(index, text, std::nullopt); });
            auto* value = new QLineEdit(qs(settings.vars[i].value), row);
            value->setObjectName("variableValueField");
            value->setPlaceholderText(u8s(TableCaptureSections::kValuePlaceholder));
            value->setMinimumWidth(140);
            value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            onFieldChange(value, [this, index](const std::string& text) { update(index, std::nullopt, text); });
            auto* remove = new QPushButton(u8s(TableCaptureSections::kRemoveVariable), row);
            remove->setObjectName("removeVariableButton");
            remove->setProperty("tag", index);
            remove->setFixedWidth(32);
            connect(remove, &QPushButton::clicked, this, [this, index] { removeTapped(index); });
            layout->addWidget(name);
            layout->addWidget(value, 1);
            layout->addWidget(remove);
            m_list->addWidget(row);
        }
    }

    // The action is changed first, because rebuild() reads the rows back from its text.
    void addTapped()
    {
        if (auto action = m_action.lock()) {
            addTableCaptureVariable(*action);
            rebuild();
        }
    }

    void removeTapped(int index)
    {
        if (auto action = m_action.lock()) {
            removeTableCaptureVariable(*action, index);
            rebuild();
        }
    }

    // Changes one half of one variable column; nullopt means "leave it". It decodes the current
    // text at each call, so grid lines, counts or other columns edited since the rows were built
    // are kept when the whole text is encoded again.
    void update(int index, std::optional<std::string> name, std::optional<std::string> value)
    {
        auto action = m_action.lock();
        if (!action)
            return;
        auto settings = TableCaptureSettings::decode(action->text.valueOr({}));
        // An index that no longer matches a column is dropped, so a late report can't write past
        // the end.
        if (index < 0 || index >= static_cast<int>(settings.vars.size()))
            return;
        auto& column = settings.vars[static_cast<std::size_t>(index)];
        if (name)
            column.name = *name;
        if (value)
            column.value = *value;
        const std::string encoded = settings.encode();
        // Reported again when editing ends; an unchanged text publishes nothing.
        if (encoded != action->text.valueOr({}))
            action->text.push(encoded);
    }

private:
    std::weak_ptr<AutoAction> m_action;
    // Guards m_list: the layout is owned by this widget, so once this pointer is null m_list must
    // not be touched.
    QPointer<QWidget> m_listOwner;
    QVBoxLayout* m_list;
};

}  // namespace

// Returns true just for a click on "Delete"; Cancel or closing the alert gives false. A
// confirmDelete callback replaces the alert entirely, and `parent` is then unused.
bool confirmDeletion(TablesServices& services, QWidget* parent, const QString& message, const QString& informative)
{
    if (services.confirmDelete)
        return services.confirmDelete(message, informative);
    QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::NoButton, parent);
    box.setObjectName("deleteAlert");
    box.setInformativeText(informative);
    QPushButton* deleteButton = box.addButton(QStringLiteral("Delete"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(deleteButton);
    box.exec();
    return box.clickedButton() == deleteButton;
}

// --- Stepper

CountStepper::CountStepper(int minimum, int maximum, int value, QWidget* parent)
    : QWidget(parent)
    , m_minimum(minimum)
    , m_maximum(maximum)
    , m_value(std::clamp(value, minimum, maximum))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto arrow = [this](Qt::ArrowType type, int delta, const char* name) {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setArrowType(type);
        button->setFixedSize(18, 12);
        // Holding an arrow repeats the click, so the count runs on until step() meets a bound and
        // stops reporting.
        button->setAutoRepeat(true);
        connect(button, &QToolButton::clicked, this, [this, delta] { step(delta); });
        return button;
    };
    layout->addWidget(arrow(Qt::UpArrow, 1, "stepUp"));
    layout->addWidget(arrow(Qt::DownArrow, -1, "stepDown"));
    setFixedSize(18, 24);
}

// Stays silent so that the count field can bring the stepper in line with typed text without
// onStep writing back into the field.
void CountStepper::setValue(int value)
{
    m_value = std::clamp(value, m_minimum, m_maximum);
}

// Clamps first and compares afterwards: at 50 a step of 1 gives 50 again and reports nothing. The
// new value is stored before onStep runs, so a callback that asks value() sees it.
void CountStepper::step(int delta)
{
    const int next = std::clamp(m_value + delta, m_minimum, m_maximum);
    if (next == m_value)
        return;
    m_value = next;
    if (onStep)
        onStep(m_value);
}

// --- Sections

TableCaptureSections::TableCaptureSections(TablesServices& services)
    : m_services(services)
{}

// Trims, takes one optional sign, then requires digits to the end. "+7" gives 7, "-3" gives 1,
// "80" gives 50; "12a", "+" and blank text give nothing, which callers must treat as "not a count
// yet" and not as zero.
std::optional<int> TableCaptureSections::countFromText(const std::string& text)
{
    const std::string t = unicode::trimmed(text);
    if (t.empty())
        return std::nullopt;
    std::string_view digits = t;
    bool negative = false;
    // The sign is taken off by hand because from_chars refuses a leading '+'. A second sign, as in
    // "+-5", then fails the digits check.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits too many for a long long are still a whole number, so they go to the bound on their
    // side. from_chars leaves `value` untouched here, so the sign has to decide.
    if (error == std::errc::result_out_of_range)
        return negative ? kMinimumCount : kMaximumCount;
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    if (negative)
        value = -value;
    // Clamps as long long before narrowing; 4294967297 becomes 50, where a plain cast to a 32-bit
    // int would have wrapped to 1.
    return static_cast<int>(std::clamp<long long>(value, kMinimumCount, kMaximumCount));
}

// Pairs a text field with a stepper for the row or column count. Whichever one the user changes
// updates the other silently and then writes the action once through `set`. The row doesn't listen
// to the action afterwards.
QWidget* TableCaptureSections::makeTableGridCountRow(const AutoActionPtr& action, bool isRow)
{
    const auto settings = TableCaptureSettings::decode(action->text.valueOr({}));
    // The stored count is 64 bits wide, so it is clamped before the cast to int. A stored 0 shows
    // as 1, and building the row writes nothing back.
    const int n = static_cast<int>(std::clamp<std::int64_t>(isRow ? settings.rows : settings.cols, 1, 1000));
    auto* row = new QWidget();
    row->setObjectName(isRow ? "rowCountRow" : "columnCountRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* field = new QLineEdit(QString::number(n), row);
    field->setObjectName(isRow ? "rowCountField" : "columnCountField");
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setFixedWidth(52);
    // Uses the same reading as the change handler below, so the marking and the acceptance of a
    // text agree.
    markUnreadableNumbers(
        field, NumberKind::whole, [](const std::string& text) { return countFromText(text).has_value(); });
    auto* stepper = new CountStepper(kMinimumCount, kMaximumCount, n, row);
    stepper->setObjectName(isRow ? "rowCountStepper" : "columnCountStepper");
    layout->addWidget(field, 0, Qt::AlignVCenter);
    layout->addWidget(stepper, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    std::weak_ptr<AutoAction> weak = action;
    auto set = [weak, isRow](int value) {
        if (auto a = weak.lock()) {
            if (isRow)
                setTableCaptureRows(*a, value);
            else
                setTableCaptureColumns(*a, value);
        }
    };
    QPointer<QLineEdit> weakField(field);
    QPointer<CountStepper> weakStepper(stepper);
    onFieldChange(field, [weakField, weakStepper, set](const std::string& text) {
        auto value = countFromText(text);
        // Text that is no count, such as a field emptied before retyping, leaves the stepper and
        // the action at the last good number.
        if (!value || !weakField || !weakStepper)
            return;
        weakStepper->setValue(*value);
        const std::string typed = unicode::trimmed(text);
        // Rewrites the field when the text isn't the plain number: "80" becomes "50" and "007"
        // becomes "7". "7" and "+7" stay as typed, since setText would move the cursor to the end
        // in mid-typing.
        if (typed != std::to_string(*value) && typed != "+" + std::to_string(*value))
            weakField->setText(QString::number(*value));
        set(*value);
    });
    stepper->onStep = [weakField, set](int value) {
        if (weakField)
            weakField->setText(QString::number(value));
        set(value);
    };
    return row;
}

// Shows the captured picture with its grid and ties it to the action both ways. Finished drags and
// renames go to the action's setters, and the published text comes back to the overlay through the
// first observer. The subscriptions go into `bag`, which the caller owns.
QWidget* TableCaptureSections::makeTableGridPreview(const AutoActionPtr& action, DisposeBag& bag)
{
    auto* container = new QFrame();
    container->setObjectName("tableGridPreview");
    container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    container->setMinimumWidth(240);
    container->setFixedHeight(260);
    QColor separator = container->palette().color(QPalette::WindowText);
    separator.setAlphaF(0.2f);
    container->setStyleSheet(QStringLiteral("QFrame#tableGridPreview { border: 1px solid rgba(%1,%2,%3,%4); "
                                            "border-radius: 6px; }")
                                 .arg(separator.red())
                                 .arg(separator.green())
                                 .arg(separator.blue())
                                 .arg(separator.alpha()));
    auto* layout = new QVBoxLayout(container);
    // One point on each side keeps the overlay from covering the frame's 1px border.
    layout->setContentsMargins(1, 1, 1, 1);
    auto* overlay = new TableGridOverlayView(container);
    layout->addWidget(overlay);

    const std::string id = action->id();
    // The lambdas below take the store's address and a copy of the identifier instead of `this`,
    // so they depend on the store living on and not on this object.
    OCRSnapshotStore* snapshots = &m_services.snapshots;
    overlay->setImage(snapshotImage(*snapshots, id));
    std::weak_ptr<AutoAction> weak = action;
    overlay->onLinesChanged = [weak](const std::vector<double>& rows, const std::vector<double>& cols) {
        if (auto a = weak.lock())
            setTableCaptureGridLines(*a, rows, cols);
    };
    overlay->onColumnNameChanged = [weak](int index, const std::string& name) {
        if (auto a = weak.lock())
            setTableCaptureColumnName(*a, index, name);
    };
    // Also runs for edits made in the overlay itself. A rename keeps the number of names, so
    // setColumnNames leaves the field being typed in where it is.
    bag.insert(observeOnMain<std::string>(action->text, overlay, [overlay](const std::string& text) {
        const auto settings = TableCaptureSettings::decode(text);
        overlay->setColLines(settings.colLines);
        overlay->setRowLines(settings.rowLines);
        overlay->setColumnNames(settings.colNames);
    }));
    // The point's value isn't used; its change is the cue to read the picture again.
    bag.insert(observeOnMain<Point>(action->point, overlay, [overlay, snapshots, id](const Point&) {
        overlay->setImage(snapshotImage(*snapshots, id));
    }));
    bag.insert(observeNotificationOnMain<TableGridOverlayView>(m_services.notifications,
                                                               OCRSnapshotStore::kNotification,
                                                               overlay,
                                                               [overlay, snapshots, id](const Notification& n) {
                                                                   const auto* changed
                                                                       = n.info<std::string>(OCRSnapshotStore::kIdKey);
                                                                   // The notification covers the whole store, so
                                                                   // pictures saved under other identifiers are
                                                                   // skipped.
                                                                   if (changed && *changed == id)
                                                                       overlay->setImage(snapshotImage(*snapshots, id));
                                                               }));
    return container;
}

// The rows get a widget of their own, so a rebuild can clear them without touching the add button.
// The list reads the action when built and after an addition or removal; it subscribes to nothing
// and so needs no bag.
QWidget* TableCaptureSections::makeTableVariableList(const AutoActionPtr& action)
{
    auto* outer = new QWidget();
    outer->setObjectName("tableVariableList");
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    outerLayout->setSpacing(8);
    auto* listWidget = new QWidget(outer);
    listWidget->setObjectName("variableRows");
    auto* list = new QVBoxLayout(listWidget);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(6);
    auto* add = new QPushButton(u8s(kAddVariable), outer);
    add->setObjectName("addVariableButton");
    outerLayout->addWidget(listWidget);
    outerLayout->addWidget(add, 0, Qt::AlignLeft);
    auto* bridge = new TableVariableListBridge(outer, action, list);
    QObject::connect(add, &QPushButton::clicked, bridge, [bridge] { bridge->addTapped(); });
    bridge->rebuild();
    return outer;
}

// The handlers capture `this`, so the sections object must outlive the row. They hold the table's
// identifier by value and don't need the action.
QWidget* TableCaptureSections::makeTableResultsButtons(const AutoActionPtr& action)
{
    auto* row = new QWidget();
    row->setObjectName("tableResultsButtons");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* view = new QPushButton(u8s(kViewResults), row);
    view->setObjectName("viewResultsButton");
    auto* erase = new QPushButton(u8s(kDeleteData), row);
    erase->setObjectName("deleteDataButton");
    const std::string tableId = action->id();
    QObject::connect(view, &QPushButton::clicked, row, [this, tableId] { openResults(tableId); });
    // Asks for the window at click time, because the row has no parent yet while it is being
    // built.
    QObject::connect(erase, &QPushButton::clicked, row, [this, tableId, row] { deleteData(tableId, row->window()); });
    layout->addWidget(view);
    layout->addWidget(erase);
    layout->addStretch(1);
    return row;
}

QWidget* TableCaptureSections::makeScanAreaSummary(const AutoActionPtr& action, DisposeBag& bag)
{
    auto* label = new QLabel();
    label->setObjectName("scanAreaSummary");
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    label->setFont(mono);
    label->setFixedHeight(22);
    label->setMinimumWidth(220);
    label->setStyleSheet(QStringLiteral("QLabel#scanAreaSummary { border: 1px solid rgba(128,128,128,90); "
                                        "border-radius: 6px; padding: 0 6px; }"));
    std::weak_ptr<AutoAction> weak = action;
    QPointer<QLabel> weakLabel(label);
    // Reads both point and size afresh, so either observer below can call it. Values are rounded
    // to whole numbers: a point of (10.4, 20.6) with a size of 300 by 150 shows as "(10, 21)  300
    // × 150".
    auto refresh = [weak, weakLabel] {
        auto a = weak.lock();
        if (!a || !weakLabel)
            return;
        const Point p = a->point.valueOr({});
        const auto [w, h] = a->scanAreaSize();
        weakLabel->setText(QStringLiteral("  (%1, %2)  %3 × %4")
                               .arg(std::lround(p.x))
                               .arg(std::lround(p.y))
                               .arg(std::lround(w))
                               .arg(std::lround(h)));
    };
    bag.insert(observeOnMain<Point>(action->point, label, [refresh](const Point&) { refresh(); }));
    bag.insert(observeOnMain<std::int64_t>(action->count, label, [refresh](const std::int64_t&) { refresh(); }));
    return label;
}

// Looks the name up at each call, so window titles, alerts and log lines follow a renamed table;
// an unknown identifier gives kUnknownTable.
std::string TableCaptureSections::tableName(const std::string& tableId) const
{
    if (auto table = m_services.tables.tableWithIdString(tableId))
        return table->name;
    return kUnknownTable;
}

void TableCaptureSections::beep()
{
    if (m_services.beep)
        m_services.beep();
    else
        QApplication::beep();
}

void TableCaptureSections::openResults(const std::string& tableId)
{
    TableResultsWindowController::show(m_services.captures, tableId, tableName(tableId));
}

// Deletes a table's saved rows after asking. With nothing saved it beeps, logs and returns before
// any question is put.
void TableCaptureSections::deleteData(const std::string& tableId, QWidget* parent)
{
    const std::string name = tableName(tableId);
    // Taken before the deletion, because both the question and the final log line name this
    // number.
    const std::int64_t count = m_services.captures.exists(tableId) ? m_services.captures.count(tableId, {}) : 0;
    if (count < 1) {
        beep();
        m_services.logger.log(std::string("⚠️ ") + kNoSavedData + ": " + name);
        return;
    }
    // Both values go in with one arg call, which replaces in a single pass, so a table name that
    // contains "%1" is shown as written.
    const QString informative = u8s(kDeleteDataFormat).arg(QString::number(count), qs(name));
    if (!confirmDeletion(m_services, parent, u8s(kDeleteDataTitle), informative))
        return;
    m_services.captures.deleteFiles(tableId);
    // Has to follow deleteFiles, so that an open results window reloads the state after the
    // deletion.
    TableResultsWindowController::reloadIfOpen(tableId);
    m_services.logger.log(std::string("🗑 ") + kDataDeleted + ": " + name + " (" + std::to_string(count) + ")");
}

}  // namespace zemblaro
