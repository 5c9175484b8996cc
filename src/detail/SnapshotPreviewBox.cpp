#include "detail/SnapshotPreviewBox.h"

#include "ui/Bindings.h"

#include "core/ImageMatchPayload.h"
#include "core/ImageScrollSettings.h"
#include "core/NotificationCenter.h"
#include "core/OCRClickPayload.h"
#include "core/OCRScrollPayload.h"
#include "detail/DetailCardHelpers.h"
#include "detail/FormParts.h"
#include "detail/SnapshotOverlayView.h"
#include "stores/ImageStores.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>

#include <memory>

namespace zemblaro {

using namespace formparts;

bool previewShowsOffsetHandles(const ActionType& type)
{
    using K = ActionType::Kind;
    return type.isOCR(OCRMode::click) || type.isImageMatch(ImageMatchMode::click) || type.kind == K::ocrScroll
        || type.kind == K::imageScroll;
}

namespace {

struct Offsets
{
    std::int64_t startOffsetX = 0, startOffsetY = 0, offsetX = 0, offsetY = 0;
};

template <typename Payload> Offsets readOffsets(const std::string& text)
{
    const Payload p = Payload::decode(text);
    return Offsets{p.startOffsetX, p.startOffsetY, p.offsetX, p.offsetY};
}

template <typename Payload> std::string writeOffsets(const std::string& text, const Offsets& o)
{
    Payload p = Payload::decode(text);
    p.startOffsetX = o.startOffsetX;
    p.startOffsetY = o.startOffsetY;
    p.offsetX = o.offsetX;
    p.offsetY = o.offsetY;
    return p.encode();
}

Offsets decodeOffsets(const ActionType& type, const std::string& text)
{
    if (type.kind == ActionType::Kind::ocr)
        return readOffsets<OCRClickPayload>(text);
    if (type.kind == ActionType::Kind::imageMatch)
        return readOffsets<ImageMatchPayload>(text);
    if (type.kind == ActionType::Kind::ocrScroll)
        return readOffsets<OCRScrollPayload>(text);
    return readOffsets<ImageScrollSettings>(text);
}

std::string encodeOffsets(const ActionType& type, const std::string& text, const Offsets& o)
{
    if (type.kind == ActionType::Kind::ocr)
        return writeOffsets<OCRClickPayload>(text, o);
    if (type.kind == ActionType::Kind::imageMatch)
        return writeOffsets<ImageMatchPayload>(text, o);
    if (type.kind == ActionType::Kind::ocrScroll)
        return writeOffsets<OCRScrollPayload>(text, o);
    return writeOffsets<ImageScrollSettings>(text, o);
}

}  // namespace

QWidget* makeSnapshotPreviewBox(const AutoActionPtr& action,
                                DisposeBag& bag,
                                const QPalette& palette,
                                OCRSnapshotStore* snapshots,
                                NotificationCenter& notifications,
                                PreviewTransform transform,
                                const std::function<void(std::function<void()>)>& registerRefresh)
{
    auto* container = new QWidget();
    container->setObjectName(QStringLiteral("snapshotPreviewBox"));
    container->setMinimumWidth(240);
    container->setFixedHeight(240);
    container->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* grid = new QGridLayout(container);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* overlay = new SnapshotOverlayView(container);
    grid->addWidget(overlay, 0, 0);
    auto* placeholder
        = label(QString::fromUtf8(kNotCapturedYetText), 11, tertiaryLabelColor(palette), "snapshotPlaceholder");
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(placeholder, 0, 0, Qt::AlignCenter);

    const ActionType type = action->type();
    const bool offsets = previewShowsOffsetHandles(type);
    overlay->setShowOffsetGuide(offsets);
    overlay->setStartFixed(true);

    auto raw = std::make_shared<std::optional<QImage>>();
    const std::string id = action->id();
    auto load = [raw, snapshots, id] {
        raw->reset();
        if (!snapshots)
            return;
        if (auto mat = snapshots->image(id)) {
            QImage image = imageFromMat(*mat);
            if (!image.isNull())
                *raw = image;
        }
    };
    QPointer<SnapshotOverlayView> weakOverlay(overlay);
    QPointer<QLabel> weakPlaceholder(placeholder);
    auto apply = [raw, transform, weakOverlay, weakPlaceholder] {
        if (!weakOverlay)
            return;
        std::optional<QImage> shown = *raw;
        if (*raw && transform) {
            if (auto changed = transform(**raw))
                shown = std::move(changed);
        }
        weakOverlay->setImage(shown);
        if (weakPlaceholder)
            weakPlaceholder->setVisible(!raw->has_value());
    };
    load();
    apply();
    if (registerRefresh)
        registerRefresh(apply);

    std::weak_ptr<AutoAction> weak = action;
    if (offsets) {
        auto sync = [weak, weakOverlay, type] {
            auto a = weak.lock();
            if (!a || !weakOverlay)
                return;
            const Offsets o = decodeOffsets(type, a->currentText());
            // The start is shown at the found centre: a run clicks at the centre plus the offset.
            weakOverlay->setStartOffsetX(0);
            weakOverlay->setStartOffsetY(0);
            weakOverlay->setOffsetX(o.offsetX);
            weakOverlay->setOffsetY(o.offsetY);
        };
        sync();
        overlay->onHandleDrag = [weak, type](std::int64_t, std::int64_t, std::int64_t ex, std::int64_t ey) {
            auto a = weak.lock();
            if (!a)
                return;
            a->text.push(encodeOffsets(type, a->currentText(), Offsets{0, 0, ex, ey}));
        };
        bag.insert(observeOnMain<std::string>(action->text, overlay, [sync, apply](const std::string&) {
            sync();
            apply();
        }));
    } else if (transform) {
        bag.insert(observeOnMain<std::string>(action->text, overlay, [apply](const std::string&) { apply(); }));
    }
    const std::string notification = snapshots ? snapshots->notificationName() : OCRSnapshotStore::kNotification;
    bag.insert(
        observeNotificationOnMain(notifications, notification, overlay, [id, load, apply](const Notification& n) {
            const std::string* key = n.info<std::string>(ImageStore::kIdKey);
            if (!key || *key != id)
                return;
            load();
            apply();
        }));
    return container;
}

}  // namespace zemblaro
