// The agent's stop: a flag stored at once, and the release of what the executor left held.
#pragma once

#include "desk/executor.hpp"
#include "platform/input.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tavrin::desk {

// The flag is one atomic, stored by whoever sets it (the shortcut and desk_stop arrive on the main
// thread) before anything else happens. What the executor left held is released on a thread of
// the switch's own: the input connection stays locked while a typing action pauses for clients to
// read a new keymap, and the main thread must never wait behind that pause. The releaser gets the
// connection when the typing action next lets go of it; the typing action sees the flag before its
// next chunk and ends.
class StopSwitch {
  public:
    using DeviceFactory = std::function<std::unique_ptr<platform::InputDevice>()>;

    StopSwitch(HeldInputs& held, DeviceFactory make_device);
    // Lets a release in progress finish, then ends the releaser.
    ~StopSwitch();
    StopSwitch(const StopSwitch&) = delete;
    StopSwitch& operator=(const StopSwitch&) = delete;

    // Returns the old value. Setting it never waits on the input device.
    bool set(bool stopped);
    bool is_set() const { return flag_.load(std::memory_order_seq_cst); }
    // Until every release asked for so far is done.
    void wait_released();

  private:
    void run(std::stop_token token);

    std::atomic<bool> flag_{false};
    HeldInputs& held_;
    DeviceFactory make_device_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    unsigned asked_ = 0; // releases asked for, and done, under mutex_
    unsigned done_ = 0;
    std::jthread releaser_; // started with the first release; last member, so it ends first
};

} // namespace tavrin::desk
