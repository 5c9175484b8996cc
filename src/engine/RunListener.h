#pragma once

namespace zemblaro {

// What the runner needs of a Runner tab's mouse and key listeners: it restarts the key listener
// at the start of every run, stops it at the end and stops both on a stop. The listeners
// themselves (and what they report) belong to the input layer, which implements this.
// start() and stop() are called from the run's thread and from the main thread; both must be
// safe to call twice in a row.
class RunListener
{
public:
    virtual ~RunListener() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

}  // namespace zemblaro
