#pragma once

#include "core/AutoAction.h"
#include "core/Observable.h"

#include <QImage>
#include <QPalette>

#include <functional>
#include <optional>

class QWidget;

namespace zemblaro {

class NotificationCenter;
class OCRSnapshotStore;

// An image shown instead of the raw snapshot; nothing means the raw snapshot is shown.
using PreviewTransform = std::function<std::optional<QImage>(const QImage&)>;

inline constexpr const char* kNotCapturedYetText = "(Not captured yet)";

// The snapshot preview box: the action's snapshot in a 240 pt high box, reloaded when the store
// saves a new snapshot for this action. For the kinds that click at an offset from what they find
// (their kind row's preview click offset) the end handle writes the click offset; the start stays
// at the found centre, because a run clicks at the centre plus the offset only. `registerRefresh` receives the function
// that re-applies `transform`. Every subscription ends with `bag`. Main thread only.
QWidget* makeSnapshotPreviewBox(const AutoActionPtr& action,
                                DisposeBag& bag,
                                const QPalette& palette,
                                OCRSnapshotStore* snapshots,
                                NotificationCenter& notifications,
                                PreviewTransform transform = {},
                                const std::function<void(std::function<void()>)>& registerRefresh = {});

}  // namespace zemblaro
