/*
 * Shows an update's progress as a bar and a line of text in a small window of fixed size. The bar
 * starts with a real range that setProgress() fills, and showInstalling() turns it into a busy
 * bar, which no method here turns back. Closing depends on one flag: dismiss() sets it and then
 * closes, and closeEvent() checks it to tell the owner's close from the user's.
 */
#include "shell/UpdateProgressWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

namespace zemblaro {

namespace {

// Finer than the whole percentages of the text: a fraction of 0.1234 puts the bar at 123 of 1000
// while the label says 12%.
constexpr int barSteps = 1000;

QString text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

QString downloadingText(double fraction)
{
    // Written as a negation so that NaN, which fails every comparison, becomes 0 along with
    // negative values; converting NaN to int would be undefined.
    if (!(fraction >= 0))
        fraction = 0;
    // Rounding down keeps 100% for a finished download: 0.999 gives 99.
    const int percent = static_cast<int>(std::floor(std::min(fraction, 1.0) * 100));
    QString format = text(updateDownloadingFormat);
    // For 50 the format's "%d%%" becomes "50%%" here and "50%" after the next replacement.
    format.replace(QStringLiteral("%d"), QString::number(percent));
    format.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return format;
}

UpdateProgressWindow::UpdateProgressWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_progressBar(new QProgressBar(this))
    , m_statusLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("UpdateProgressWindow"));
    setWindowTitle(text(updateWindowTitle));
    setFixedSize(360, 120);

    auto* title = new QLabel(text(updateHeadline), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);

    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setRange(0, barSteps);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);

    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setText(text(updateStarting));
    QFont statusFont = m_statusLabel->font();
    statusFont.setPixelSize(11);
    m_statusLabel->setFont(statusFont);
    QPalette secondary = m_statusLabel->palette();
    // Taking the colour from the palette keeps the dimmed text in step with the desktop's theme.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_statusLabel->setPalette(secondary);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 0);
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addSpacing(16);
    layout->addWidget(m_progressBar);
    layout->addSpacing(10);
    layout->addWidget(m_statusLabel);
    layout->addStretch(1);
}

void UpdateProgressWindow::setProgress(double fraction)
{
    // showInstalling() sets the maximum to 0, so the range itself records the busy state and no
    // separate flag is needed.
    if (m_progressBar->maximum() != 0) {
        const double clamped = fraction >= 0 ? std::min(fraction, 1.0) : 0.0;
        m_progressBar->setValue(static_cast<int>(std::lround(clamped * barSteps)));
    }
    m_statusLabel->setText(downloadingText(fraction));
}

void UpdateProgressWindow::showInstalling()
{
    // A range of 0 to 0 is Qt's animated busy bar.
    m_progressBar->setRange(0, 0);
    m_statusLabel->setText(text(updateInstalling));
}

void UpdateProgressWindow::dismiss()
{
    // Must come before close(), which runs closeEvent() before it returns.
    m_closable = true;
    close();
}

void UpdateProgressWindow::closeEvent(QCloseEvent* event)
{
    // Only the window manager's close (the user's) is refused. A close the application sends on
    // its own, as when it quits, goes through: a refusal there would cancel the quit.
    if (!m_closable && event->spontaneous())
        event->ignore();
    else
        event->accept();
}

}  // namespace zemblaro
