/*
 * Keeps one byte buffer per sender, with offsets that mark the bytes already delivered and the
 * bytes already consumed, and bounds the buffers by sender count, total memory and staleness.
 * SenderBuffer moves its cursor as packets are handed out, and moves its head once no delivery is
 * in progress. SenderBuffers owns the buffers in a hash table, links them in order of recency for
 * eviction, and indexes the buffers worth parsing by first-contact rank. A Delivery guard pairs
 * BeginDelivery with either EndDelivery or AbandonDelivery, and recounts the held bytes after
 * each.
 */
#include "messaging/sender_buffers.h"

#include <algorithm>
#include <utility>

#include "messaging/message_packet.h"
#include "platform/ipv4_text.h"

namespace tintcheck {

namespace {
// Consumed bytes are moved out only once they are at least this many and at least half of the
// buffer, which keeps the moving linear in the bytes received.
constexpr std::size_t kCompactThreshold = 4096;

// Bytes that a string holds within itself, without memory of its own.
std::size_t InlineCapacity() noexcept {
    // A default string's capacity is what fits without heap memory, so MemoryHeld counts only the
    // memory a buffer allocated.
    static const std::size_t capacity = std::string().capacity();
    return capacity;
}
}  // namespace

void SenderBuffer::Append(std::string_view data, Clock::time_point now, Clock::duration staleAfter) {
    if (Unparsed().empty()) {
        mIncompleteSince = now;
    } else if (now - mIncompleteSince > staleAfter && ReadPacketHead(Unparsed()).start == PacketStart::Incomplete) {
        DiscardUnparsed();
        mIncompleteSince = now;
    }
    mBytes.append(data);
    mLastHeard = now;
}

void SenderBuffer::DiscardUnparsed() noexcept {
    mBytes.resize(mCursor);
    Compact();
}

std::size_t SenderBuffer::BeginDelivery(std::size_t length) noexcept {
    const std::size_t start = mCursor;
    mCursor += length;
    ++mDeliveries;
    // What follows the packet came in a datagram heard no later than the sender's last one.
    mIncompleteSince = mLastHeard;
    return start;
}

void SenderBuffer::EndDelivery() noexcept {
    // A nested delivery leaves the head alone; only the outermost delivery moves it to the cursor
    // when it ends.
    if (--mDeliveries == 0) mHead = mCursor;
    Compact();
}

void SenderBuffer::AbandonDelivery(std::size_t start, std::size_t length) noexcept {
    --mDeliveries;
    // Example: a packet at 0..20 is abandoned after a nested delivery took 20..50. Bytes 20..50
    // are erased and the cursor returns to 0, so the packet is read again.
    mBytes.erase(start + length, mCursor - (start + length));
    mCursor = start;
    Compact();
}

void SenderBuffer::Compact() noexcept {
    // The offsets of a delivery in progress must stay valid, so nothing moves while one runs.
    if (mDeliveries != 0) return;
    if (mHead == mBytes.size()) {
        std::string().swap(mBytes);  // an empty buffer holds no memory
        mHead = mCursor = 0;
    } else if (mHead >= kCompactThreshold && mHead * 2 >= mBytes.size()) {
        mBytes.erase(0, mHead);
        mCursor -= mHead;
        mHead = 0;
    }
}

std::size_t SenderBuffer::MemoryHeld() const noexcept {
    return mBytes.capacity() > InlineCapacity() ? mBytes.capacity() : 0;
}

SenderBuffers::Delivery::Delivery(SenderBuffers& owner, SenderBuffer& buffer, std::size_t length) noexcept
    : mOwner(owner), mBuffer(buffer), mLength(length), mStart(buffer.BeginDelivery(length)) {}

void SenderBuffers::Delivery::Delivered() noexcept {
    // A second call does nothing, and neither does the destructor once this has run.
    if (mEnded) return;
    mEnded = true;
    mBuffer.EndDelivery();
    mOwner.Recount(mBuffer);
}

SenderBuffers::Delivery::~Delivery() {
    if (mEnded) return;
    mBuffer.AbandonDelivery(mStart, mLength);
    mOwner.Recount(mBuffer);
}

void SenderBuffers::Recount(SenderBuffer& buffer) noexcept {
    const std::size_t held = buffer.MemoryHeld();
    mHeldBytes = mHeldBytes - buffer.mCounted + held;
    buffer.mCounted = held;
}

void SenderBuffers::DiscardUnparsed(SenderBuffer& buffer) noexcept {
    buffer.DiscardUnparsed();
    Recount(buffer);
    WaitForMore(buffer);
}

SenderBuffer& SenderBuffers::Append(std::uint32_t address, std::string_view data, Clock::time_point now) {
    SenderBuffer& buffer = BufferFor(address);
    buffer.Append(data, now, kStaleAfter);
    Recount(buffer);
    // Queues the buffer for parsing; emplace leaves an entry that is already there untouched.
    mToParse.emplace(buffer.FirstContact(), &buffer);
    // The buffer just appended to is kept, and the loop stops once every other buffer is either
    // being delivered or gone.
    while (mHeldBytes > kHeldBytes && ForgetLeastRecentlyHeard(&buffer)) {
    }
    return buffer;
}

SenderBuffer& SenderBuffers::BufferFor(std::uint32_t address) {
    if (const auto found = mByAddress.find(address); found != mByAddress.end()) {
        MakeMostRecent(found->second);
        return found->second;
    }
    if (mByAddress.size() >= kSenders) ForgetLeastRecentlyHeard(nullptr);
    // An unordered_map keeps its nodes in place across rehashing, so the pointer to the key stays
    // valid for the buffer's whole life.
    const auto made = mByAddress.try_emplace(address, SenderBuffer::Key(), mNextFirstContact++).first;
    mHeldBytes += kEntryBytes;
    SenderBuffer& buffer = made->second;
    buffer.mAddress = &made->first;
    buffer.mAddressText = FormatDottedDecimal(address);
    MakeMostRecent(buffer);
    return buffer;
}

SenderBuffer* SenderBuffers::NextToParse(std::uint64_t from, std::uint64_t before) {
    const auto next = mToParse.lower_bound(from);
    // The bound `before` limits a pass to ranks that existed when it began, so senders first heard
    // during the pass wait for the next one.
    if (next == mToParse.end() || next->first >= before) return nullptr;
    return next->second;
}

bool SenderBuffers::ForgetLeastRecentlyHeard(const SenderBuffer* kept) {
    // A buffer whose packet is being delivered stays: its delivery still refers to it.
    SenderBuffer* forgotten = mLeastRecent;
    while (forgotten != nullptr && (forgotten == kept || forgotten->IsDelivering())) forgotten = forgotten->mNewer;
    if (forgotten == nullptr) return false;
    Unlink(*forgotten);
    mToParse.erase(forgotten->FirstContact());
    mHeldBytes -= forgotten->mCounted + kEntryBytes;
    // Erasing destroys the buffer, so it comes after every other use of it.
    mByAddress.erase(mByAddress.find(forgotten->Address()));
    return true;
}

void SenderBuffers::MakeMostRecent(SenderBuffer& buffer) noexcept {
    if (mMostRecent == &buffer) return;
    Unlink(buffer);
    buffer.mOlder = mMostRecent;
    if (mMostRecent != nullptr) mMostRecent->mNewer = &buffer;
    mMostRecent = &buffer;
    if (mLeastRecent == nullptr) mLeastRecent = &buffer;
}

void SenderBuffers::Unlink(SenderBuffer& buffer) noexcept {
    if (buffer.mOlder != nullptr) buffer.mOlder->mNewer = buffer.mNewer;
    if (buffer.mNewer != nullptr) buffer.mNewer->mOlder = buffer.mOlder;
    if (mLeastRecent == &buffer) mLeastRecent = buffer.mNewer;
    if (mMostRecent == &buffer) mMostRecent = buffer.mOlder;
    buffer.mOlder = buffer.mNewer = nullptr;
}

const SenderBuffer* SenderBuffers::Find(std::uint32_t address) const {
    const auto found = mByAddress.find(address);
    return found == mByAddress.end() ? nullptr : &found->second;
}

std::vector<std::uint32_t> SenderBuffers::Addresses() const {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ranked;
    ranked.reserve(mByAddress.size());
    for (const auto& [address, buffer] : mByAddress) ranked.emplace_back(buffer.FirstContact(), address);
    // The table iterates in hash order; sorting by the unique rank restores first-contact order.
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::uint32_t> addresses;
    addresses.reserve(ranked.size());
    for (const auto& [rank, address] : ranked) addresses.push_back(address);
    return addresses;
}

}  // namespace tintcheck
