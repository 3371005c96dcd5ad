#include "platform/reactor.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/exceptions.h"
#include "platform/os/host_system.h"
#include "platform/os/socket_system.h"

namespace tintcheck {

namespace {
// The wait in whole milliseconds, rounded up so that a deadline is never woken for too early.
int MillisecondsUntil(Reactor::Clock::time_point wakeAt, Reactor::Clock::time_point now) {
    if (wakeAt <= now) return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 24 * 3600 * 1000));
}
}  // namespace

// --- registrations ---

Reactor::Registration::Registration(Registration&& other) noexcept
    : mReactor(std::exchange(other.mReactor, nullptr)), mId(std::exchange(other.mId, 0)) {}

Reactor::Registration& Reactor::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        Cancel();
        mReactor = std::exchange(other.mReactor, nullptr);
        mId = std::exchange(other.mId, 0);
    }
    return *this;
}

void Reactor::Registration::Cancel() noexcept {
    if (mReactor != nullptr) mReactor->Cancel(mId);
    mReactor = nullptr;
    mId = 0;
}

bool Reactor::Registration::Active() const noexcept { return mReactor != nullptr && mReactor->Holds(mId); }

Reactor& Reactor::Current() {
    static auto* reactor = new Reactor();  // lives as long as the process, past every socket
    return *reactor;
}

Reactor::Registration Reactor::Watch(SocketHandle handle, Callback readable) {
    const std::uint64_t id = mNextId++;
    mWatched.push_back({id, handle, std::move(readable)});
    ++mHandleChanges;
    return {this, id};
}

Reactor::Registration Reactor::At(Clock::time_point deadline, Callback due) {
    const std::uint64_t id = mNextId++;
    mTimers.push_back({id, deadline, std::move(due)});
    return {this, id};
}

void Reactor::Cancel(std::uint64_t id) noexcept {
    const auto watched = std::remove_if(mWatched.begin(), mWatched.end(), [id](const Watched& w) { return w.id == id; });
    if (watched != mWatched.end()) ++mHandleChanges;
    mWatched.erase(watched, mWatched.end());
    mTimers.erase(std::remove_if(mTimers.begin(), mTimers.end(), [id](const Timer& t) { return t.id == id; }),
                  mTimers.end());
}

bool Reactor::Holds(std::uint64_t id) const noexcept {
    return std::any_of(mWatched.begin(), mWatched.end(), [id](const Watched& w) { return w.id == id; }) ||
           std::any_of(mTimers.begin(), mTimers.end(), [id](const Timer& t) { return t.id == id; });
}

void Reactor::MoveToFront(DeliverySource* source) {
    Remove(source);
    mSources.insert(mSources.begin(), source);
}

void Reactor::Remove(DeliverySource* source) noexcept {
    mSources.erase(std::remove(mSources.begin(), mSources.end(), source), mSources.end());
}

bool Reactor::Listed(const DeliverySource* source) const {
    return std::find(mSources.begin(), mSources.end(), source) != mSources.end();
}

bool Reactor::EventWaiting() const {
    return std::any_of(mSources.begin(), mSources.end(), [](const DeliverySource* s) { return s->EventWaiting(); });
}

// --- serving what is ready ---

bool Reactor::PollSources(std::int32_t pollsEach, const std::vector<DeliverySource*>& which,
                          const std::atomic<bool>* stop) {
    bool raised = false;
    for (DeliverySource* source : which) {
        if (stop != nullptr && *stop) break;
        if (!Listed(source)) continue;  // destroyed by a handler earlier in this turn
        const std::shared_ptr<const void> keepAlive = source->KeepAlive();
        // Again while the system hands it something: a socket destroyed or connected anew by its
        // own handler is not touched again.
        for (std::int32_t poll = 0; poll < pollsEach && Listed(source); ++poll) {
            const DeliverySource::Polled polled = source->PollOnce(pollsEach - poll);
            raised = raised || polled.raised;
            if (!polled.received) break;
        }
    }
    return raised;
}

bool Reactor::RunDueTimers(Clock::time_point now) {
    std::vector<std::uint64_t> due;
    for (const Timer& timer : mTimers) {
        if (timer.deadline <= now) due.push_back(timer.id);
    }
    for (const std::uint64_t id : due) {
        const auto found = std::find_if(mTimers.begin(), mTimers.end(), [id](const Timer& t) { return t.id == id; });
        if (found == mTimers.end()) continue;  // cancelled by a timer that ran before it
        const Callback callback = std::move(found->due);
        mTimers.erase(found);
        callback();
    }
    return !due.empty();
}

void Reactor::RunReadable(const std::vector<std::uint64_t>& ids) {
    for (const std::uint64_t id : ids) {
        const auto found =
            std::find_if(mWatched.begin(), mWatched.end(), [id](const Watched& w) { return w.id == id; });
        if (found == mWatched.end()) continue;  // cancelled meanwhile
        const Callback callback = found->readable;  // the callback may cancel its own registration
        callback();
    }
}

void Reactor::Turn(Clock::time_point until, Delivery delivery, const std::atomic<bool>* stop) {
    std::vector<SocketHandle> handles;
    std::vector<DeliverySource*> sources;
    if (delivery == Delivery::Batched) {
        for (DeliverySource* source : mSources) {
            if (const SocketHandle handle = source->ReadableHandle(); handle != kNoSocket) {
                handles.push_back(handle);
                sources.push_back(source);
            }
        }
    }
    std::vector<std::uint64_t> watchIds;
    for (const Watched& watched : mWatched) {
        handles.push_back(watched.handle);
        watchIds.push_back(watched.id);
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point wakeAt = until;
    for (const Timer& timer : mTimers) wakeAt = std::min(wakeAt, timer.deadline);
    if (delivery == Delivery::Batched && EventWaiting()) wakeAt = now;
    if (stop != nullptr) wakeAt = std::min(wakeAt, now + kLongestWait);

    const std::unique_ptr<bool[]> ready(new bool[handles.size() + 1]());
    // A failed wait (no memory for it, a handle closed under it) serves the timers and looks again.
    if (os::WaitReadable(handles.data(), handles.size(), MillisecondsUntil(wakeAt, now), ready.get()) != 0) {
        std::fill(ready.get(), ready.get() + handles.size(), false);
    }

    std::vector<std::uint64_t> readableWatches;
    for (std::size_t i = 0; i < watchIds.size(); ++i) {
        if (ready[sources.size() + i]) readableWatches.push_back(watchIds[i]);
    }
    RunReadable(readableWatches);
    RunDueTimers(Clock::now());
    if (delivery == Delivery::None) return;
    std::vector<DeliverySource*> readySources;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // A callback above may have destroyed the socket: only a listed one is asked.
        if (Listed(sources[i]) && (ready[i] || sources[i]->EventWaiting())) readySources.push_back(sources[i]);
    }
    PollSources(kBatch, readySources, stop);
}

void Reactor::Pass(std::int32_t milliseconds) {
    const bool raised = PollSources(1, std::vector<DeliverySource*>(mSources), nullptr);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    if (milliseconds > 0) {
        // The handles and timers are served meanwhile, not the sockets: what arrives now is
        // delivered by the next pass.
        while (!os::StopRequested() && Clock::now() < until) Turn(until, Delivery::None, nullptr);
    } else {
        // A zero wait lets other threads run when the pass found nothing to do, so that a polling
        // loop does not spin. A pass that took a datagram goes straight on to the next.
        if (milliseconds == 0 && !raised) os::SleepMilliseconds(0);
        RunDueTimers(Clock::now());
    }
    // The service manager's stop ends the application as the host's own ending does: quietly,
    // with the exit status it has.
    if (os::StopRequested()) throw EndException("The service manager stopped the application.");
}

void Reactor::Run(Clock::time_point until, const std::atomic<bool>& stop) {
    const std::uint64_t changes = mHandleChanges;
    while (!stop && Clock::now() < until && mHandleChanges == changes) Turn(until, Delivery::Batched, &stop);
}

std::vector<SocketHandle> Reactor::Handles() const {
    std::vector<SocketHandle> handles;
    for (const DeliverySource* source : mSources) {
        if (const SocketHandle handle = source->ReadableHandle(); handle != kNoSocket) handles.push_back(handle);
    }
    for (const Watched& watched : mWatched) handles.push_back(watched.handle);
    return handles;
}

std::optional<Reactor::Clock::time_point> Reactor::NextDeadline() const {
    if (EventWaiting()) return Clock::now();
    std::optional<Clock::time_point> next;
    for (const Timer& timer : mTimers) {
        if (!next || timer.deadline < *next) next = timer.deadline;
    }
    return next;
}

bool Reactor::ProcessReady(std::int32_t pollsEach) {
    bool raised = PollSources(pollsEach, std::vector<DeliverySource*>(mSources), nullptr);
    if (!mWatched.empty()) {
        std::vector<SocketHandle> handles;
        for (const Watched& watched : mWatched) handles.push_back(watched.handle);
        const std::unique_ptr<bool[]> ready(new bool[handles.size()]());
        std::vector<std::uint64_t> readable;
        if (os::WaitReadable(handles.data(), handles.size(), 0, ready.get()) == 0) {
            for (std::size_t i = 0; i < handles.size(); ++i) {
                if (ready[i]) readable.push_back(mWatched[i].id);
            }
        }
        RunReadable(readable);
        raised = raised || !readable.empty();
    }
    return RunDueTimers(Clock::now()) || raised;
}

}  // namespace tintcheck
