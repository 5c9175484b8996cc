/*
 * Builds a form whose fields write their preference as soon as they change, with no separate save
 * step. The constructor creates the fields, connects them and then fills them through load, which
 * showAndRaise repeats each time the window is shown. Values are bounded in both directions, so a
 * bad stored number is not displayed and a bad entry is not stored. The account button is added
 * later, when a callback for it is set.
 */
#include "shell/SettingsWindow.h"

#include "ui/NumberField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace zemblaro {

namespace {
constexpr const char* kFilterBinary = "binary";
constexpr const char* kFilterColorHSV = "colorHSV";
// Not offered in the list: load shows this value as Binary, and colorPick as Color (HSV).
constexpr const char* kFilterGray = "gray";
constexpr const char* kFilterColorPick = "colorPick";
}  // namespace

SettingsWindow::SettingsWindow(Preferences& preferences, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_preferences(preferences)
{
    setObjectName("SettingsWindow");
    setWindowTitle(QString::fromUtf8(kTitle));
    auto* form = new QFormLayout(this);
    form->setContentsMargins(20, 16, 20, 16);
    form->setVerticalSpacing(10);

    m_defaultActionDelay = new NumberField(0, NumberKind::decimal, this);
    m_defaultActionDelay->setObjectName("defaultActionDelayField");
    m_maxRandomDelay = new NumberField(0, NumberKind::decimal, this);
    m_maxRandomDelay->setObjectName("maxRandomDelayField");
    m_clickHoldMs = new NumberField(static_cast<double>(kDefaultClickHoldMs), NumberKind::whole, this);
    m_clickHoldMs->setObjectName("clickHoldMsField");
    m_hideWindowOnRun = new QCheckBox("Hide the window while a scenario runs", this);
    m_hideWindowOnRun->setObjectName("hideWindowOnRunCheckbox");
    m_defaultOCRFilter = new QComboBox(this);
    m_defaultOCRFilter->setObjectName("defaultOCRFilterPopup");
    // Each item carries the string to store. This one's is empty, which the handler below turns
    // into removing the key.
    m_defaultOCRFilter->addItem("None", QString());
    m_defaultOCRFilter->addItem("Binary", QString::fromUtf8(kFilterBinary));
    m_defaultOCRFilter->addItem("Color (HSV)", QString::fromUtf8(kFilterColorHSV));

    for (auto* f : {m_defaultActionDelay, m_maxRandomDelay, m_clickHoldMs})
        f->setMaximumWidth(120);
    form->addRow("Default action delay (sec)", m_defaultActionDelay);
    form->addRow("Maximum random delay (sec)", m_maxRandomDelay);
    form->addRow("Click hold (ms)", m_clickHoldMs);
    form->addRow("Default OCR filter", m_defaultOCRFilter);
    form->addRow(QString(), m_hideWindowOnRun);

    // An entry of -1.5 is stored as 0. The finite check is needed because max alone would let
    // positive infinity through.
    m_defaultActionDelay->onValueChanged = [this](double v) {
        m_preferences.set(kDefaultActionDelayKey, std::isfinite(v) ? std::max(0.0, v) : 0.0);
    };
    m_maxRandomDelay->onValueChanged = [this](double v) {
        m_preferences.set(kMaxRandomDelayKey, std::isfinite(v) ? std::max(0.0, v) : 0.0);
    };
    m_clickHoldMs->onValueChanged = [this](double v) {
        // The field gives whole numbers within 32 bits only.
        m_preferences.set(kClickHoldMsKey, std::max<std::int64_t>(0, static_cast<std::int64_t>(v)));
    };
    // Setting the box from load also fires this when its state changes, which stores the value
    // just read.
    connect(
        m_hideWindowOnRun, &QCheckBox::toggled, this, [this](bool on) { m_preferences.set(kHideWindowOnRunKey, on); });
    // The activated signal comes from the user's choice and not from setCurrentIndex. So load can
    // show a stored "gray" as Binary without overwriting it; it changes only when the user picks
    // an item.
    connect(m_defaultOCRFilter, &QComboBox::activated, this, [this](int index) {
        QString value = m_defaultOCRFilter->itemData(index).toString();
        if (value.isEmpty())
            m_preferences.remove(kDefaultOCRFilterKey);
        else
            m_preferences.set(kDefaultOCRFilterKey, value.toStdString());
    });
    load();
    resize(420, sizeHint().height());
}

// Missing delays show as 0 and a missing click hold as 120, while a stored hold of 0 stays 0.
// Negative numbers show as 0.
void SettingsWindow::load()
{
    m_defaultActionDelay->setValue(std::max(0.0, m_preferences.doubleValue(kDefaultActionDelayKey).value_or(0)));
    m_maxRandomDelay->setValue(std::max(0.0, m_preferences.doubleValue(kMaxRandomDelayKey).value_or(0)));
    m_clickHoldMs->setValue(static_cast<double>(
        std::max<std::int64_t>(0, m_preferences.integerValue(kClickHoldMsKey).value_or(kDefaultClickHoldMs))));
    m_hideWindowOnRun->setChecked(m_preferences.boolValue(kHideWindowOnRunKey).value_or(false));
    std::string filter = m_preferences.stringValue(kDefaultOCRFilterKey).value_or("");
    // An absent or unknown filter shows as None. The indexes follow the order in which the
    // constructor added the items.
    int index = 0;
    if (filter == kFilterBinary || filter == kFilterGray)
        index = 1;
    else if (filter == kFilterColorHSV || filter == kFilterColorPick)
        index = 2;
    m_defaultOCRFilter->setCurrentIndex(index);
}

// The values are read again because the preferences may have changed since the window was last
// filled. Raising orders the window above others, and activating asks for the keyboard focus.
void SettingsWindow::showAndRaise()
{
    load();
    show();
    raise();
    activateWindow();
}

void SettingsWindow::setOpenAccountDialog(std::function<void()> open)
{
    // Must be read before the move below, which would make the callback look already set. Once one
    // is held, a later call only replaces it and adds no second button.
    const bool first = !m_openAccountDialog;
    m_openAccountDialog = std::move(open);
    if (!first)
        return;
    auto* button = new QPushButton(QString::fromUtf8(kAccountButton), this);
    button->setObjectName("openAccountDialogButton");
    // The click reads the member rather than a copy, so the button follows a replaced callback and
    // does nothing when it is empty.
    connect(button, &QPushButton::clicked, this, [this] {
        if (m_openAccountDialog)
            m_openAccountDialog();
    });
    // The cast relies on the constructor having installed a QFormLayout; the button becomes its
    // last row.
    static_cast<QFormLayout*>(layout())->addRow(QString(), button);
}

}  // namespace zemblaro
