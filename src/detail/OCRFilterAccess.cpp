/*
 * Gives a form one set of callables for an image filter, whichever settings record the action
 * keeps it in. forAction maps the action's kind and mode to a payload type with its five setters,
 * and the member template wraps them in lambdas. The choice is not revisited, so an access made
 * before the action changes kind or mode still addresses the earlier record.
 */
#include "detail/OCRFilterAccess.h"

#include "core/ImageMatchPayload.h"
#include "core/ImageSwitchPayload.h"
#include "core/OCRClickPayload.h"
#include "core/OCRSavePayload.h"
#include "core/OCRScriptPayload.h"
#include "core/OCRScrollPayload.h"
#include "core/OCRSwitchPayload.h"

namespace zemblaro {

namespace {

// The setters of the different payloads have the same signatures, as do Shape and AlsoOriginal, so
// the compiler does not notice a setter from another family or two in the wrong order. Each call
// has to name the payload and its own setters in this order.
template <typename Payload,
          void (*Selected)(AutoAction&, std::optional<OCRFilterKind>),
          void (*Contrast)(AutoAction&, OCRFilterKind, double),
          void (*Color)(AutoAction&, std::optional<OCRColor>),
          void (*Shape)(AutoAction&, bool),
          void (*AlsoOriginal)(AutoAction&, bool)>
OCRFilterAccess member(const std::weak_ptr<AutoAction>& weak)
{
    OCRFilterAccess access;
    // Decodes the action's current text on each call and caches nothing, so a read follows changes
    // made elsewhere.
    access.get = [weak] {
        if (auto a = weak.lock())
            return Payload::decode(a->currentText()).filters;
        return OCRFilterSettings::defaults();
    };
    access.setSelected = [weak](std::optional<OCRFilterKind> kind) {
        // The locked pointer keeps the action alive until the setter returns.
        if (auto a = weak.lock())
            Selected(*a, kind);
    };
    access.setContrast = [weak](OCRFilterKind kind, double value) {
        if (auto a = weak.lock())
            Contrast(*a, kind, value);
    };
    access.setColor = [weak](std::optional<OCRColor> color) {
        if (auto a = weak.lock())
            Color(*a, color);
    };
    access.setShape = [weak](bool on) {
        if (auto a = weak.lock())
            Shape(*a, on);
    };
    access.setAlsoOriginal = [weak](bool on) {
        if (auto a = weak.lock())
            AlsoOriginal(*a, on);
    };
    return access;
}

}  // namespace

OCRFilterAccess OCRFilterAccess::forAction(const AutoActionPtr& action)
{
    // The callables copy this weak pointer, so a form that stores them does not prolong the
    // action's life.
    std::weak_ptr<AutoAction> weak = action;
    // A null action is treated as a plain click and ends at the last return, with callables that
    // find nothing to lock.
    const ActionType type = action ? action->type() : ActionType::plain(ActionType::Kind::click);
    using K = ActionType::Kind;
    if (type.kind == K::ocr) {
        switch (type.ocrMode) {
        case OCRMode::click:
            // Leaves the switch for the last return, which holds the OCR click record.
            break;
        case OCRMode::scenarioMove:
            return member<OCRSwitchPayload,
                          setOCRSwitchFilterSelected,
                          setOCRSwitchFilterContrast,
                          setOCRSwitchFilterColor,
                          setOCRSwitchFilterShape,
                          setOCRSwitchFilterAlsoOriginal>(weak);
        case OCRMode::saveVariable:
            return member<OCRSavePayload,
                          setOCRSaveFilterSelected,
                          setOCRSaveFilterContrast,
                          setOCRSaveFilterColor,
                          setOCRSaveFilterShape,
                          setOCRSaveFilterAlsoOriginal>(weak);
        case OCRMode::script:
            return member<OCRScriptPayload,
                          setOCRScriptFilterSelected,
                          setOCRScriptFilterContrast,
                          setOCRScriptFilterColor,
                          setOCRScriptFilterShape,
                          setOCRScriptFilterAlsoOriginal>(weak);
        }
    } else if (type.kind == K::ocrScroll) {
        // OCR scrolling is a kind of its own, so ocrMode is not consulted.
        return member<OCRScrollPayload,
                      setOCRScrollFilterSelected,
                      setOCRScrollFilterContrast,
                      setOCRScrollFilterColor,
                      setOCRScrollFilterShape,
                      setOCRScrollFilterAlsoOriginal>(weak);
    } else if (type.kind == K::imageMatch) {
        // Scenario moves have their own record; the other image match modes share
        // ImageMatchPayload below.
        if (type.imageMatchMode == ImageMatchMode::scenarioMove)
            return member<ImageSwitchPayload,
                          setImageSwitchFilterSelected,
                          setImageSwitchFilterContrast,
                          setImageSwitchFilterColor,
                          setImageSwitchFilterShape,
                          setImageSwitchFilterAlsoOriginal>(weak);
        return member<ImageMatchPayload,
                      setImageMatchFilterSelected,
                      setImageMatchFilterContrast,
                      setImageMatchFilterColor,
                      setImageMatchFilterShape,
                      setImageMatchFilterAlsoOriginal>(weak);
    }
    // Reached by OCR click and by each kind not handled above, so the caller gets filled callables
    // for those too.
    return member<OCRClickPayload,
                  setOCRClickFilterSelected,
                  setOCRClickFilterContrast,
                  setOCRClickFilterColor,
                  setOCRClickFilterShape,
                  setOCRClickFilterAlsoOriginal>(weak);
}

}  // namespace zemblaro
