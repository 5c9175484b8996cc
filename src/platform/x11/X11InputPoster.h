#pragma once

#include "platform/InputPoster.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace zemblaro {

// Posts through the XTest extension on a connection of its own. Each button and key event is
// noted on the own-event ledger first, so that the input observer can tell it from the user's.
// Key events that carry text type it keysym by keysym, on the key and shift level that type it in
// the keyboard group (layout) in use; a character without such a key is typed through a spare
// keycode remapped to it and restored shortly afterwards, which types the same in every group.
// The modifier keys of a key-down's flags that are not already held are pressed before it and
// released after the key-up of the same key; those of a button press only around that press.
//
// What it holds (buttons and keys down, remapped keycodes) it keeps in a record in `recordFolder`,
// so that a later launch can let go of it when this process is killed (see HeldInputRecord); its
// end releases everything still down and maps every keycode back. A stop of the process does the
// same for as long as it lasts: the posts made meanwhile wait, and what was held is pressed again
// when it continues (suspendForStop, resumeAfterStop).
//
// Threads: safe from any thread (one lock for the connection). Without a display, or without
// XTest, every event is dropped.
class X11InputPoster final : public InputPoster
{
public:
    // An empty `recordFolder` keeps no record.
    explicit X11InputPoster(const std::string& display = {}, const std::filesystem::path& recordFolder = {});
    ~X11InputPoster() override;
    X11InputPoster(const X11InputPoster&) = delete;
    X11InputPoster& operator=(const X11InputPoster&) = delete;

    bool valid() const;

    void post(const InputEvent& event) override;
    std::optional<Point> pointerLocation() override;
    bool suspendForStop() override;
    void resumeAfterStop(bool pressAgain) override;

    // The events waiting on the poster's connection. It reads none of its own: what the server
    // sends it (the notices of keyboard mapping changes) is let go of between posts.
    std::size_t queuedEvents() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zemblaro
