#pragma once

#include "pickers/LocalEventMonitor.h"

#include "core/Geometry.h"
#include "core/Observable.h"
#include "platform/InputObserver.h"

#include <QSize>
#include <QWidget>

#include <memory>
#include <optional>

namespace zemblaro {

// The small frame that follows the pointer while a point, a drag, a scroll or a browser place is
// picked: a yellow outline over a faint white wash, centred on the pointer, above every window
// and transparent to the mouse. Its size is in root-window pixels, as the captures and the stored
// sizes are, so at any device pixel ratio it frames the pixels a capture of that size takes. One
// panel serves the whole application (the picker context owns it). Main thread only.
class ScanPreviewPanel final : public QWidget
{
public:
    static constexpr int kMinimumSide = 20;
    static constexpr int kLineWidth = 3;

    explicit ScanPreviewPanel(std::shared_ptr<InputObserver> observer);
    ~ScanPreviewPanel() override;

    // Shows the frame at `size` (pixels, each side at least 20) around the pointer and follows it.
    void showPreview(QSize size);
    // Stops following and hides the frame; harmless when it is hidden.
    void hidePreview();

    QSize previewSize() const { return m_size; }

    bool isFollowing() const { return m_moveMonitor.has_value() || m_localMoveMonitor != nullptr; }

    // Moves the frame to the pointer: to `pointer` (root-window pixels) when given, else to where
    // Qt has it.
    void followPointer(std::optional<Point> pointer = std::nullopt);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<InputObserver> m_observer;
    std::optional<Disposable> m_moveMonitor;
    std::unique_ptr<LocalEventMonitor> m_localMoveMonitor;
    QSize m_size{200, 200};
    std::shared_ptr<ScanPreviewPanel*> m_self = std::make_shared<ScanPreviewPanel*>(this);
};

}  // namespace zemblaro
