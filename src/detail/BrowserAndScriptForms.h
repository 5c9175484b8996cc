/*
 * Holds the wording of two forms, one for opening a URL in a browser window and one for running a
 * script, and declares three helpers for the browser window's frame. A frame is kept as text and
 * moves both ways: readableFrame turns the text into a rectangle fit for display, and
 * frameCenteredAt builds the text from a picked centre and a size. shownBrowserSide covers the
 * size rows, where 0 stands for a side that has no value yet. The constants are inline, so each
 * source file that includes them shares one definition.
 */
#pragma once

#include "core/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

namespace browser_form {
inline constexpr const char* kBrowserLabel = "Browser";
inline constexpr const char* kBrowserInfo = "Which browser to open the URL in (Default uses the system browser)";
// The default entry comes first, and kBrowserInfo explains it by name, so the two texts need to
// change together.
inline constexpr const char* kBrowserItems[] = {"Default Browser", "Google Chrome", "Safari", "Microsoft Edge"};
inline constexpr const char* kURLLabel = "URL";
inline constexpr const char* kURLPlaceholder = "https://...";
inline constexpr const char* kURLInfo = "Address to open";
inline constexpr const char* kWidthLabel = "Width";
inline constexpr const char* kWidthInfo = "Window width (px)";
inline constexpr const char* kHeightLabel = "Height";
inline constexpr const char* kHeightInfo = "Window height (px)";
inline constexpr const char* kLocationLabel = "Location";
inline constexpr const char* kLocationInfo = "Press the button and click where the window center should be";
inline constexpr const char* kPreviewLabel = "Preview";
inline constexpr const char* kPreviewInfo = "Window area captured right after picking the position";
inline constexpr const char* kNotSet = "(Not set)";
// %1 and %2 are markers in the style of QString::arg, here for the x and y of the centre. A
// translation or rewording has to keep both.
inline constexpr const char* kCenterFormat = "  Center (%1, %2)";
inline constexpr const char* kPickTitle = "📍 Pick Location";
inline constexpr const char* kRestoreTitle = "🪟 Restore";
inline constexpr const char* kRestoreTip
    = "Apply the saved frame to the window at the stored position immediately (test only)";
// Ends in a colon and a space, so a value can follow directly.
inline constexpr const char* kPicked = "🪟 Location picked: ";
inline constexpr const char* kCancelled = "⎋ Location pick cancelled";
inline constexpr const char* kUnavailable = "⚠️ Location pick is not available here";
// In the order x, y, width, height this is a 1024 by 768 window at the origin, so its centre is
// (512, 384). The size equals what shownBrowserSide gives for 0; changing one alone would make the
// two defaults disagree.
inline constexpr const char* kDefaultFrame = "0,0,1024,768";

inline constexpr const char* kSavedFrameLabel = "Saved Frame";
inline constexpr const char* kSavedFrameInfo = "x, y, width, height";
inline constexpr const char* kFramePreviewInfo = "Area captured right after picking the window";
}  // namespace browser_form

namespace script_form {
inline constexpr const char* kExternalTriggerLabel = "External Trigger";
// Adjacent literals are joined with nothing between them, so the space after the dot has to stay
// inside the quotes.
inline constexpr const char* kExternalTriggerInfo
    = "On: this script doesn't block remote triggers or other Runners while it runs; they may run in parallel · "
      "Off: they wait until the script ends";
inline constexpr const char* kAllowTitle = "Allow other scenarios to trigger while the script runs";
// The pieces join into one sentence here too: without the space that ends the first one, the text
// would read "runin parallel".
inline constexpr const char* kAllowTip
    = "While this script runs, it releases the run slot so a remotely-triggered scenario or another Runner can run "
      "in parallel — best for scripts that mostly wait, scan or compute. Clicks/keys this script sends may "
      "interleave with the other run. Off: the script keeps the device busy until it ends.";
inline constexpr const char* kImportsLabel = "Imports";
inline constexpr const char* kJavaScriptLabel = "JavaScript";
inline constexpr const char* kJavaScriptInfo = "JavaScript program. Zemblaro actions are functions; OCR/image results "
                                               "let you branch with if/while. See docs/js.";
inline constexpr const char* kFunctionsLabel = "Functions";
inline constexpr const char* kPlaceholder = "click(x, y); ocr({x,y,w,h}); setVariable(\"k\", v) …";
}  // namespace script_form

// A frame text read for showing: the rectangle with every value finite and within the screen
// coordinates a window can have; the zero rectangle for anything that is not four numbers.
Rect readableFrame(std::string_view frameText);

// The side a size row shows: 1024 (width) or 768 (height) for 0, else within 200...3000.
std::int64_t shownBrowserSide(double side, bool width);

// The frame whose centre is `at` for a window of that size, as stored.
std::string frameCenteredAt(Point at, double width, double height);

}  // namespace zemblaro
