#include "editor/SequenceRecording.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace zemblaro {

RecordingBanner::RecordingBanner()
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                  | Qt::X11BypassWindowManagerHint)
{
    setObjectName(QStringLiteral("recordingBanner"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(320, 56);
    setStyleSheet(QStringLiteral("QWidget#recordingBanner { background: rgba(30,30,32,235); border-radius: 12px; }"
                                 "QLabel { color: white; }"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QString::fromUtf8(kText), this);
    label->setObjectName(QStringLiteral("recordingBannerText"));
    QFont f = QApplication::font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

void RecordingBanner::showOnScreen()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center().x() - width() / 2, area.top() + 30);
    }
    show();
    raise();
}

}  // namespace zemblaro
