#pragma once

#include <stdexcept>

namespace zemblaro {

// Thrown out of a step or handler when its run is being stopped. The run loop tells it apart
// from an ordinary failure: a failure is logged and the run goes on, a cancellation ends the run.
class CancellationError : public std::runtime_error
{
public:
    CancellationError()
        : std::runtime_error("cancelled")
    {}
};

}  // namespace zemblaro
