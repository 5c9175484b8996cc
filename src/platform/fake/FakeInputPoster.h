#pragma once

#include "platform/InputPoster.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zemblaro {

// Records every posted event, in order, instead of posting it. Thread-safe.
class FakeInputPoster final : public InputPoster
{
public:
    void post(const InputEvent& event) override;
    std::optional<Point> pointerLocation() override;

    std::vector<InputEvent> events() const;
    void clear();
    // What pointerLocation() answers; (0, 0) until set.
    void setPointerLocation(std::optional<Point> point);
    // Called after each recorded event, on the posting thread, outside the fake's lock.
    void setOnPost(std::function<void(const InputEvent&)> onPost);

private:
    mutable std::mutex m_mutex;
    std::vector<InputEvent> m_events;
    std::optional<Point> m_pointer = Point{};
    std::function<void(const InputEvent&)> m_onPost;
};

}  // namespace zemblaro
