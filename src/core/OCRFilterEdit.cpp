/*
 * Limits a contrast by filter kind: 0.5 becomes 1 for binary but stays 0.5 for colour.
 */
#include "core/OCRFilterEdit.h"

#include "core/SettingsHeader.h"

namespace zemblaro {

double clampedFilterContrast(OCRFilterKind kind, double value)
{
    if (kind == OCRFilterKind::binary)
        return header::clampDecimal(value, 1, 12);
    return header::clampDecimal(value, 0, 100);
}

}  // namespace zemblaro
