#include "detail/PickerFormServices.h"

#include "pickers/AreaSelectionController.h"
#include "pickers/EscCancelMonitor.h"
#include "pickers/PickerContext.h"
#include "pickers/PickerWindowHiding.h"

#include "detail/FormParts.h"
#include "detail/ScanAreaRow.h"
#include "detail/ScrollRecordingSession.h"

namespace zemblaro {

namespace {

// The overlay and its Escape monitor as the image picks' area selection.
class OverlayAreaPick final : public AreaPick
{
public:
    explicit OverlayAreaPick(std::shared_ptr<InputObserver> observer)
        : m_escape(std::move(observer))
    {}

    ~OverlayAreaPick() override
    {
        m_escape.stop();
        m_controller.closePanels();
    }

    void start(std::function<void(std::optional<Rect>)> onFinish) override
    {
        m_controller.onFinish = [this, onFinish](std::optional<Rect> rect) {
            m_escape.stop();
            if (onFinish)
                onFinish(rect);
        };
        // Escape's cancel runs on a later turn: the pick may be gone by then.
        std::weak_ptr<bool> alive = m_alive;
        m_escape.onCancel = [this, alive] {
            if (alive.lock())
                m_controller.cancel();
        };
        m_controller.begin();
        m_escape.start();
    }

    void cancel() override
    {
        m_escape.stop();
        m_controller.cancel();
    }

private:
    AreaSelectionController m_controller;
    EscCancelMonitor m_escape;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace

void usePickers(ImageFormServices& services, PickerContext& pickers)
{
    if (!services.makeAreaPick) {
        auto observer = pickers.services().inputObserver;
        services.makeAreaPick = [observer]() -> std::unique_ptr<AreaPick> {
            return std::make_unique<OverlayAreaPick>(observer);
        };
    }
    if (!services.setPickerWindowsHidden)
        services.setPickerWindowsHidden = [](bool hidden) {
            PickerWindowHiding::setPickerWindowsHidden(hidden, nullptr);
        };
    if (!services.makeScanAreaRow) {
        PickerContext* context = &pickers;
        services.makeScanAreaRow = [context](const AutoActionPtr& action, DisposeBag& bag) {
            return makeScanAreaRow(action, bag, context);
        };
    }
}

void usePickers(DetailPicks& picks, PickerContext& pickers)
{
    PickerContext* context = &pickers;
    if (!picks.setPickerWindowsHidden)
        picks.setPickerWindowsHidden = [](bool hidden, QWidget* view) {
            PickerWindowHiding::setPickerWindowsHidden(hidden, view);
        };
    if (!picks.showScanPreview)
        picks.showScanPreview = [context](QSize size) {
            context->scanPreviewPanel().showPreview(size);
        };
    if (!picks.hideScanPreview)
        picks.hideScanPreview = [context] {
            context->scanPreviewPanel().hidePreview();
        };
    if (!picks.saveSnapshot)
        picks.saveSnapshot = [context](const std::string& actionId, const QImage& image) {
            OCRSnapshotStore* snapshots = context->services().snapshots;
            if (snapshots && !image.isNull())
                snapshots->save(formparts::matFromImage(image), actionId);
        };
    // The scroll card's recording.
    if (!picks.recordScroll)
        picks.recordScroll = [context](std::function<void(double, double)> onEnd, std::function<void()> onCancel) {
            return startScrollRecording(*context, std::move(onEnd), std::move(onCancel));
        };
}

}  // namespace zemblaro
