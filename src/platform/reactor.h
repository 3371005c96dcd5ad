// The one event loop of the thread that runs the application: the sockets it delivers from,
// the other handles it waits on (the network's news, a packet capture, a caller's own), and its
// timers, all served by one wait of the operating system (poll on POSIX, select on Windows).
//
// ConsoleApplication::DoEvents is Pass, the client's loop and a synchronous wait are Run, and a
// program with a loop of its own drives it through caller_loop.h. Every callback runs inside
// one of those calls, on the calling thread, one after another; an exception that leaves a
// callback travels out of the call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/system_handles.h"

namespace tintcheck {

// What the reactor delivers datagrams from: a socket (SocketCore), seen only through this, so
// that the loop needs nothing of the socket but what it polls.
class DeliverySource {
public:
    struct Polled {
        bool received = false;  // the system handed something over: more may be waiting
        bool raised = false;    // an event was raised
    };
    // Takes at most one datagram and raises at most one event; `readAhead` as SocketCore::Poll.
    virtual Polled PollOnce(std::int32_t readAhead) = 0;
    // kNoSocket while there is nothing to wait on.
    virtual SocketHandle ReadableHandle() const noexcept = 0;
    // An event waits to be raised without anything to receive.
    virtual bool EventWaiting() const noexcept = 0;
    // Keeps the source alive while its own handlers run, even if they drop it; empty for a
    // source that nobody shares.
    virtual std::shared_ptr<const void> KeepAlive() const = 0;

protected:
    ~DeliverySource() = default;
};

class Reactor {
public:
    using Clock = std::chrono::steady_clock;
    using Callback = std::function<void()>;

    // A handle watched or a timer armed, for as long as this object lives (or until Cancel).
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { Cancel(); }
        void Cancel() noexcept;
        bool Active() const noexcept;

    private:
        friend class Reactor;
        Registration(Reactor* reactor, std::uint64_t id) : mReactor(reactor), mId(id) {}
        Reactor* mReactor = nullptr;
        std::uint64_t mId = 0;
    };

    // The process's reactor, which serves the thread that runs the application; it lives as long
    // as the process.
    static Reactor& Current();

    // Runs `readable` whenever `handle` has something to read.
    [[nodiscard]] Registration Watch(SocketHandle handle, Callback readable);
    // Runs `due` once, at `deadline` or at the first turn after it.
    [[nodiscard]] Registration At(Clock::time_point deadline, Callback due);

    // One pass of DoEvents: polls every socket once, which reads at most one datagram and raises
    // at most one event each, then waits `milliseconds` without delivering a datagram while it
    // serves the watched handles, the timers and the service manager's stop. A negative value
    // means no wait, and 0 lets other threads run unless the pass raised an event. Once the
    // service manager has stopped a service application (SIGTERM on POSIX), raises
    // EndException, at the end of the wait or as soon as the signal ends it.
    void Pass(std::int32_t milliseconds);

    // Serves everything as it becomes ready, each socket kBatch datagrams at a time, until
    // `until` comes, `stop` is set, or a socket connects or stops being connected (the caller
    // may then look at its sockets). A signal caught on this thread ends the wait at once; a stop
    // set by another thread is seen within kLongestWait.
    static constexpr std::chrono::milliseconds kLongestWait{250};
    void Run(Clock::time_point until, const std::atomic<bool>& stop);

    // For a loop of the caller's: what to wait on, until when, and one call that serves what is
    // ready without waiting (caller_loop.h).
    std::vector<SocketHandle> Handles() const;
    std::optional<Clock::time_point> NextDeadline() const;
    bool ProcessReady(std::int32_t pollsEach);
    // Moves whenever a socket connects or stops being connected, or a handle is watched or no
    // longer watched: whether the set of handles to wait on may have changed.
    std::uint64_t HandleChanges() const noexcept { return mHandleChanges; }

    // A socket's place, kept by SocketCore: first once it connects, gone with it.
    void MoveToFront(DeliverySource* source);
    void Remove(DeliverySource* source) noexcept;
    void SourceHandleChanged() noexcept { ++mHandleChanges; }

    // The most datagrams that one turn of Run or ProcessReady takes from one socket.
    static constexpr std::int32_t kBatch = 64;

private:
    Reactor() = default;

    struct Watched {
        std::uint64_t id;
        SocketHandle handle;
        Callback readable;
    };
    struct Timer {
        std::uint64_t id;
        Clock::time_point deadline;
        Callback due;
    };
    enum class Delivery { None, Batched };

    // One wait until `until` at the latest, then what became ready: watched handles, due timers
    // and, when delivering, readable sockets.
    void Turn(Clock::time_point until, Delivery delivery, const std::atomic<bool>* stop);
    bool PollSources(std::int32_t pollsEach, const std::vector<DeliverySource*>& which,
                     const std::atomic<bool>* stop);
    bool RunDueTimers(Clock::time_point now);
    void RunReadable(const std::vector<std::uint64_t>& ids);
    bool Listed(const DeliverySource* source) const;
    bool EventWaiting() const;
    void Cancel(std::uint64_t id) noexcept;
    bool Holds(std::uint64_t id) const noexcept;

    std::vector<DeliverySource*> mSources;  // the most recently connected first
    std::vector<Watched> mWatched;
    std::vector<Timer> mTimers;
    std::uint64_t mNextId = 1;
    std::uint64_t mHandleChanges = 0;
};

}  // namespace tintcheck
