#include "detail/PickerFormServices.h"

#include "pickers/AreaSelectionController.h"
#include "pickers/EscCancelMonitor.h"
#include "pickers/PickerContext.h"
#include "pickers/PickerWindowHiding.h"
#include "pickers/PointPick.h"

#include "core/MainQueue.h"
#include "detail/FormParts.h"
#include "detail/ScanAreaRow.h"
#include "detail/ScrollRecordingSession.h"
#include "engine/InputListeners.h"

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

// The browser's place pick as the forms see it: going away ends it without a word.
class LocationPickSession final : public PickSession
{
public:
    LocationPickSession(std::shared_ptr<PickHandle> handle, std::shared_ptr<bool> ended)
        : m_handle(std::move(handle))
        , m_ended(std::move(ended))
    {}

    ~LocationPickSession() override
    {
        *m_ended = true;
        m_handle->finish();
    }

private:
    std::shared_ptr<PickHandle> m_handle;
    std::shared_ptr<bool> m_ended;
};

// A capture of `size` follows the pointer; the next left or right press anywhere is swallowed and
// ends the pick with its point and a capture of the place pressed, taken after the press. Escape,
// a newer pick or a rebuilt form cancel it. The form hides the windows and shows the preview panel itself.
std::unique_ptr<PickSession> startLocationPick(PickerContext& context,
                                               QSize size,
                                               std::function<void(Point, QImage)> onPicked,
                                               std::function<void()> onCancel)
{
    const auto observer = context.services().inputObserver;
    auto capture = std::make_shared<PickerCaptureSession>(
        QSizeF(size), observer, pickerCapture(context), PickerCaptureSession::qtPointer(context.mainScreenHeight()));
    auto listener = std::make_shared<MouseListener>(observer);
    auto ended = std::make_shared<bool>(false);
    PickOptions options;
    options.hidesWindows = false;
    auto handle = context.activePick().begin(options, [capture, ended, onCancel] {
        if (std::exchange(*ended, true))
            return;
        capture->stop();  // its picture is dropped
        if (onCancel)
            onCancel();
    });
    handle->own([listener] {
        listener->setOnMouseDown(nullptr);
        listener->stop();
        listener->setConsumesAllClicks(false);
    });
    handle->own([capture] { capture->stop(); });
    capture->start();

    std::weak_ptr<PickHandle> weakHandle = handle;
    PickerContext* ctx = &context;
    auto clicked = [ctx, capture, ended, weakHandle, onPicked](Point at) {
        if (std::exchange(*ended, true))
            return;
        // The picture is of the place clicked, taken after the click: the newest one of the
        // following may still show where the pointer was before.
        const Point atNS{at.x, ctx->mainScreenHeight() - at.y};
        capture->finish(atNS, [at, onPicked](std::optional<cv::Mat> image) {
            if (onPicked)
                onPicked(at, image && !image->empty() ? formparts::imageFromMat(*image) : QImage());
        });
        if (auto h = weakHandle.lock())
            h->finish();
    };
    // The press arrives on the observer's thread, before it would reach any application.
    listener->setOnMouseDown([clicked](Point at, InputEventType) { MainQueue::post([clicked, at] { clicked(at); }); });
    listener->setConsumesAllClicks(true);
    listener->start();
    if (!listener->isRunning()) {
        // No click could ever end it.
        *ended = true;
        handle->finish();
        return nullptr;
    }
    return std::make_unique<LocationPickSession>(std::move(handle), std::move(ended));
}

}  // namespace

void usePickers(ImageFormPicks& picks, PickerContext& pickers)
{
    if (!picks.makeAreaPick) {
        auto observer = pickers.services().inputObserver;
        picks.makeAreaPick = [observer]() -> std::unique_ptr<AreaPick> {
            return std::make_unique<OverlayAreaPick>(observer);
        };
    }
    if (!picks.setPickerWindowsHidden)
        picks.setPickerWindowsHidden = [](bool hidden) {
            PickerWindowHiding::setPickerWindowsHidden(hidden, nullptr);
        };
    if (!picks.makeScanAreaRow) {
        PickerContext* context = &pickers;
        picks.makeScanAreaRow = [context](const AutoActionPtr& action, DisposeBag& bag) {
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
    if (!picks.pickLocation)
        picks.pickLocation = [context](QSize size,
                                       std::function<void(Point, QImage)> onPicked,
                                       std::function<void()> onCancel) -> std::unique_ptr<PickSession> {
            return startLocationPick(*context, size, std::move(onPicked), std::move(onCancel));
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

void usePickers(ActionDetailServices& services, PickerContext& pickers)
{
    services.pickers = &pickers;
    usePickers(services.imagePicks, pickers);
    usePickers(services.picks, pickers);
}

}  // namespace zemblaro
