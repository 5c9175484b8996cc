#pragma once

#include "platform/InputPoster.h"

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
// Threads: safe from any thread (one lock for the connection). Without a display, or without
// XTest, every event is dropped.
class X11InputPoster final : public InputPoster
{
public:
    explicit X11InputPoster(const std::string& display = {});
    ~X11InputPoster() override;
    X11InputPoster(const X11InputPoster&) = delete;
    X11InputPoster& operator=(const X11InputPoster&) = delete;

    bool valid() const;

    void post(const InputEvent& event) override;
    std::optional<Point> pointerLocation() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zemblaro
