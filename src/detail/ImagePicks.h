#pragma once

#include "core/AutoAction.h"

#include <QPointer>

#include <functional>
#include <string>

class QAbstractButton;

namespace zemblaro {

class ActionDetailBuilder;

inline constexpr const char* kTargetImageSetPrefix = "🎯 Target image set: ";
inline constexpr const char* kTargetPickCancelledText = "⎋ Target image pick cancelled";
inline constexpr const char* kTargetCaptureFailedText = "⚠️ Target image capture failed";
inline constexpr const char* kTargetSaveFailedText = "⚠️ Target image could not be saved";
inline constexpr const char* kTriggerImageSetPrefix = "🎯 Trigger image set: ";
inline constexpr const char* kTriggerPickCancelledText = "⎋ Trigger image pick cancelled";
inline constexpr const char* kTriggerCaptureFailedText = "⚠️ Trigger image capture failed";
inline constexpr const char* kTriggerSaveFailedText = "⚠️ Trigger image could not be saved";

// The success line of a pick: prefix, "W×Hpx @", the scale as "%g", "×".
std::string templatePickSetLine(const char* prefix, int width, int height, double scale);

// The three template picks: an on-screen rectangle captured at the screen's pixel scale and
// stored as a PNG template. Each does nothing when the action or its identifiers are unusable.
void pickImageMatchTarget(ActionDetailBuilder& builder, QAbstractButton* button, const AutoActionPtr& action);
void pickImageScrollTarget(ActionDetailBuilder& builder, QAbstractButton* button, const AutoActionPtr& action);
void pickTriggerImage(ActionDetailBuilder& builder, QAbstractButton* button, const AutoActionPtr& action, int index);

}  // namespace zemblaro
