#pragma once
// The system clipboard as the window host offers it: asynchronous calls made
// on the main loop, each answered once through its callback (possibly later,
// never before the call returns on a real display). An offer replaces what the
// clipboard held, as any X11 selection owner does.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pw {

namespace clipboard_error {
inline constexpr std::string_view kHeld = "The native clipboard is not accessible due to being held by another party.";
inline constexpr std::string_view kNotAvailable =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr std::string_view kConversion =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";
inline constexpr std::string_view kUnknownPrefix = "Unknown error while interacting with the clipboard: ";
}  // namespace clipboard_error

// Stands for every text target a toolkit knows (UTF8_STRING, STRING, TEXT,
// text/plain;charset=utf-8, ...): offered as all of them, read as the best one.
inline constexpr std::string_view kClipboardTextTarget = "UTF8_STRING";
inline constexpr std::string_view kClipboardHtmlTarget = "text/html";
inline constexpr std::string_view kClipboardPngTarget = "image/png";
inline constexpr std::string_view kClipboardUriListTarget = "text/uri-list";
inline constexpr std::string_view kClipboardGnomeFilesTarget = "x-special/gnome-copied-files";

struct ClipboardOffer {
    std::string target;
    std::string bytes;  // for the text target: UTF-8
};

class Clipboard {
public:
    using Done = std::function<void(Result<void>)>;
    using TargetsDone = std::function<void(Result<std::vector<std::string>>)>;
    using BytesDone = std::function<void(Result<std::string>)>;

    virtual ~Clipboard() = default;

    // Main loop only. Replaces the content with these targets, in order.
    virtual void offer(std::vector<ClipboardOffer> offers, Done done) = 0;
    // The targets the owner names; the text targets appear as kClipboardTextTarget.
    virtual void targets(TargetsDone done) = 0;
    // One target's bytes; a missing one fails with kNotAvailable.
    virtual void read(std::string target, BytesDone done) = 0;
    // Whether the last offer made here still stands (nobody took the clipboard since).
    virtual bool still_ours() const = 0;
};

}  // namespace pw
