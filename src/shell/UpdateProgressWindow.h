#pragma once

#include <QWidget>

#include <string_view>

class QLabel;
class QProgressBar;

namespace zemblaro {

inline constexpr std::string_view updateWindowTitle = "Updating Zemblaro";
inline constexpr std::string_view updateHeadline = "Downloading the latest version…";
inline constexpr std::string_view updateStarting = "Starting…";
inline constexpr std::string_view updateDownloadingFormat = "Downloading… %d%%";
inline constexpr std::string_view updateInstalling = "Verifying and installing…";

// "Downloading… 50%": the whole percentage of the fraction, its fractional part dropped.
QString downloadingText(double fraction);

// The small window that stays up while an update downloads, is verified and staged. It has no
// buttons and cannot be closed by the user; its owner closes it after a failure.
class UpdateProgressWindow : public QWidget
{
public:
    explicit UpdateProgressWindow(QWidget* parent = nullptr);

    // The download's fraction, 0 to 1. Leaves an indeterminate bar as it is.
    void setProgress(double fraction);
    // Switches the bar to its busy animation for the checks and the install.
    void showInstalling();
    // The owner's close; a close request of the user or the window manager is ignored, one of the
    // application (quitting) is not.
    void dismiss();

    QProgressBar* progressBar() const { return m_progressBar; }

    QLabel* statusLabel() const { return m_statusLabel; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QProgressBar* m_progressBar;
    QLabel* m_statusLabel;
    bool m_closable = false;
};

}  // namespace zemblaro
