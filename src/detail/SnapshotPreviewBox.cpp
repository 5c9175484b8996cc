/*
 * Builds the preview box and connects it to the action's text and the snapshot store. Three
 * closures do the work: load fetches the stored picture, apply shows it, transformed if asked, and
 * sync copies the click offset from the text to the overlay. A notification for this action runs
 * load and then apply. A text change runs apply, after sync for kinds with a click offset, and a
 * drag of the end handle writes the text.
 */
#include "detail/SnapshotPreviewBox.h"

#include "ui/Bindings.h"

#include "core/NotificationCenter.h"
#include "detail/ActionKindTable.h"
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
    // The placeholder shares the grid cell with the overlay and lies on top of it, so mouse events
    // must pass through to reach the markers.
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(placeholder, 0, 0, Qt::AlignCenter);

    const PreviewClickOffset clickOffset = actionKindRow(action->type()).previewClickOffset;
    const bool offsets = static_cast<bool>(clickOffset);
    overlay->setShowOffsetGuide(offsets);
    overlay->setStartFixed(true);

    // Shared by pointer because the closures are copied into several callbacks: what load stores
    // in one copy must be seen by apply in another.
    auto raw = std::make_shared<std::optional<QImage>>();
    const std::string id = action->id();
    auto load = [raw, snapshots, id] {
        // Cleared first, so a missing store, a missing picture or a failed conversion ends in the
        // placeholder and not in an old picture.
        raw->reset();
        if (!snapshots)
            return;
        if (auto mat = snapshots->image(id)) {
            QImage image = imageFromMat(*mat);
            if (!image.isNull())
                *raw = image;
        }
    };
    // apply is also handed to registerRefresh, whose holder may keep it longer than the widgets
    // live; the guarded pointers turn a late call into a no-op.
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
        // Depends on the raw picture, not on the transformed one: the label tells whether a
        // snapshot exists.
        if (weakPlaceholder)
            weakPlaceholder->setVisible(!raw->has_value());
    };
    load();
    apply();
    if (registerRefresh)
        registerRefresh(apply);

    // The callbacks hold the action weakly, so an open preview does not keep it alive.
    std::weak_ptr<AutoAction> weak = action;
    if (offsets) {
        auto sync = [weak, weakOverlay, clickOffset] {
            auto a = weak.lock();
            if (!a || !weakOverlay)
                return;
            const auto [x, y] = clickOffset.read(a->currentText());
            // The start is shown at the found centre: a run clicks at the centre plus the offset.
            weakOverlay->setStartOffsetX(0);
            weakOverlay->setStartOffsetY(0);
            weakOverlay->setOffsetX(x);
            weakOverlay->setOffsetY(y);
        };
        sync();
        // ex and ey are measured from the picture's centre. They can be written as the click
        // offset because sync puts the start at (0, 0) and setStartFixed keeps it from being
        // dragged.
        overlay->onHandleDrag = [weak, clickOffset](std::int64_t, std::int64_t, std::int64_t ex, std::int64_t ey) {
            auto a = weak.lock();
            if (!a)
                return;
            a->text.push(clickOffset.write(a->currentText(), ex, ey));
        };
        bag.insert(observeOnMain<std::string>(action->text, overlay, [sync, apply](const std::string&) {
            sync();
            apply();
        }));
    } else if (transform) {
        // Without a click offset the text can affect the picture only through the transform, so no
        // subscription is made when there is none.
        bag.insert(observeOnMain<std::string>(action->text, overlay, [apply](const std::string&) { apply(); }));
    }
    const std::string notification = snapshots ? snapshots->notificationName() : OCRSnapshotStore::kNotification;
    bag.insert(
        observeNotificationOnMain(notifications, notification, overlay, [id, load, apply](const Notification& n) {
            // The notification is shared by all actions of the store; one without an id or with
            // another action's id is ignored.
            const std::string* key = n.info<std::string>(ImageStore::kIdKey);
            if (!key || *key != id)
                return;
            load();
            apply();
        }));
    return container;
}

}  // namespace zemblaro
