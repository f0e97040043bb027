// Main-thread work, one job at a time. A window operation waits for the window manager by running
// the main loop; whatever arrives meanwhile (another command, a second start, a shortcut event)
// runs after the current job ends, in the order it came.
#pragma once

#include <deque>
#include <functional>

namespace tavrin::framework {

class Exclusive {
  public:
    // Runs `job` now, or after the job that is running ends. A job that throws does not stop the
    // ones queued behind it; the first exception is passed on once the queue is empty.
    void run(std::function<void()> job);
    bool busy() const { return busy_; }
    std::size_t queued() const { return deferred_.size(); }

  private:
    bool busy_ = false;
    std::deque<std::function<void()>> deferred_;
};

} // namespace tavrin::framework
