// The bytes that each sender address has sent and no packet has consumed yet, one buffer per
// address, kept in the order in which the addresses were first heard.
//
// Consumption works by offset, so parsing costs time in proportion to the bytes received: a
// buffer's bytes before `cursor` have been handed to delivery, and those before `head` are gone.
// While packets of a sender are being delivered, their bytes stay at the head of its buffer.
//
// Sender addresses can be forged and a length field can promise bytes that never come, so every
// bound is fixed: the number of senders, the bytes they hold together, and the time an
// incomplete packet may wait. Finding a buffer, forgetting one and finding the next buffer that
// may hold a complete packet cost the same however many senders are known.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "messaging/sender_address_hash.h"

namespace tintcheck {

class SenderBuffers;

class SenderBuffer {
public:
    using Clock = std::chrono::steady_clock;

    // Only SenderBuffers makes one, and gives it its address.
    class Key {
        friend class SenderBuffers;
        Key() = default;
    };
    SenderBuffer(Key, std::uint64_t firstContact) : mFirstContact(firstContact) {}
    SenderBuffer(const SenderBuffer&) = delete;
    SenderBuffer& operator=(const SenderBuffer&) = delete;

    // The sender's IPv4 address, and the same as dotted-decimal text for the events that speak
    // text, written once when the sender is first heard.
    std::uint32_t Address() const noexcept { return *mAddress; }
    const std::string& AddressText() const noexcept { return mAddressText; }
    // Rank in first-contact order: an address heard earlier has a smaller rank.
    std::uint64_t FirstContact() const noexcept { return mFirstContact; }
    // The bytes not yet consumed, including those of packets being delivered.
    std::string_view Pending() const noexcept { return std::string_view(mBytes).substr(mHead); }
    // The bytes not yet handed to delivery.
    std::string_view Unparsed() const noexcept { return std::string_view(mBytes).substr(mCursor); }
    bool IsDelivering() const noexcept { return mDeliveries != 0; }

private:
    friend class SenderBuffers;

    // Appends a datagram heard at `now`. An incomplete packet that began longer than `staleAfter`
    // before is dropped first: its sender will not complete it.
    void Append(std::string_view data, Clock::time_point now, Clock::duration staleAfter);
    void DiscardUnparsed() noexcept;
    // Hands the next `length` unparsed bytes to delivery; returns where they start.
    std::size_t BeginDelivery(std::size_t length) noexcept;
    // Once no delivery is in progress, everything handed out leaves the buffer.
    void EndDelivery() noexcept;
    // The packet at `start` keeps its place at the head of the unparsed bytes, while packets
    // delivered meanwhile stay consumed.
    void AbandonDelivery(std::size_t start, std::size_t length) noexcept;
    void Compact() noexcept;
    // Bytes of memory that the buffer holds beyond itself.
    std::size_t MemoryHeld() const noexcept;

    const std::uint32_t* mAddress = nullptr;  // the key of this buffer in its table
    std::string mAddressText;
    std::uint64_t mFirstContact;
    std::string mBytes;
    std::size_t mHead = 0;
    std::size_t mCursor = 0;
    int mDeliveries = 0;
    // When the unparsed bytes at the cursor began to arrive, and when the sender was heard last.
    Clock::time_point mIncompleteSince{};
    Clock::time_point mLastHeard{};
    std::size_t mCounted = 0;  // what the owner counts for it in its held bytes
    // Neighbours in the order of recency, least recently heard first.
    SenderBuffer* mOlder = nullptr;
    SenderBuffer* mNewer = nullptr;
};

class SenderBuffers {
public:
    using Clock = SenderBuffer::Clock;

    // Beyond this many senders, a new address makes the least recently heard one be forgotten
    // with whatever it held. A conforming sender leaves no bytes pending between its datagrams,
    // so it loses nothing.
    static constexpr std::size_t kSenders = 4096;
    // Beyond this many bytes held by all senders together, their bookkeeping included, the
    // least recently heard senders are forgotten until the rest fits; never the sender just
    // heard nor one being delivered.
    static constexpr std::size_t kHeldBytes = std::size_t{1} << 20;
    // A packet split over datagrams arrives within milliseconds; one still incomplete after
    // this long never will be, and would hold back everything its sender sends after it.
    static constexpr Clock::duration kStaleAfter = std::chrono::seconds(2);

    SenderBuffers() = default;
    SenderBuffers(const SenderBuffers&) = delete;
    SenderBuffers& operator=(const SenderBuffers&) = delete;

    // A packet at the head of a buffer's unparsed bytes, handed to delivery for the guard's life.
    // Delivered: it leaves the buffer once no other delivery of it is in progress. A delivery
    // that ends otherwise (an exception from a handler) leaves the packet at the head of the
    // unparsed bytes, while packets delivered meanwhile stay consumed. The buffer is never
    // forgotten while a delivery of it is in progress.
    class Delivery {
    public:
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;
        ~Delivery();
        void Delivered() noexcept;

    private:
        friend class SenderBuffers;
        Delivery(SenderBuffers& owner, SenderBuffer& buffer, std::size_t length) noexcept;

        SenderBuffers& mOwner;
        SenderBuffer& mBuffer;
        std::size_t mLength;
        std::size_t mStart;
        bool mEnded = false;
    };

    // Appends a datagram from `address` heard at `now`. A new address gets a buffer at the end
    // of the first-contact order; either way the address counts as heard now.
    SenderBuffer& Append(std::uint32_t address, std::string_view data, Clock::time_point now);

    // Hands the next `length` unparsed bytes of `buffer`, a whole packet, to delivery.
    [[nodiscard]] Delivery BeginDelivery(SenderBuffer& buffer, std::size_t length) noexcept {
        return Delivery(*this, buffer, length);
    }
    // Forgets the buffer's unparsed bytes, where no packet can be found; it waits for its next
    // datagram.
    void DiscardUnparsed(SenderBuffer& buffer) noexcept;

    // The first buffer in first-contact order, ranked at least `from` and below `before`, whose
    // unparsed bytes may begin a complete packet; none when there is no such buffer.
    SenderBuffer* NextToParse(std::uint64_t from, std::uint64_t before);
    // The buffer's unparsed bytes hold no complete packet: it waits for its next datagram.
    void WaitForMore(SenderBuffer& buffer) { mToParse.erase(buffer.FirstContact()); }
    // The rank that the next new address will get.
    std::uint64_t NextFirstContact() const noexcept { return mNextFirstContact; }

    std::size_t Count() const noexcept { return mByAddress.size(); }
    // Bytes of memory that the buffers hold together, their bookkeeping included.
    std::size_t HeldBytes() const noexcept { return mHeldBytes; }
    const SenderBuffer* Find(std::uint32_t address) const;
    // The addresses known, in first-contact order.
    std::vector<std::uint32_t> Addresses() const;

private:
    using Table = std::unordered_map<std::uint32_t, SenderBuffer, SenderAddressHash>;
    // What one sender costs before it holds a byte: its entry in the table and in its index.
    static constexpr std::size_t kEntryBytes = sizeof(Table::value_type) + 4 * sizeof(void*);

    SenderBuffer& BufferFor(std::uint32_t address);
    // Keeps the count of held bytes in step with the memory that `buffer` holds now.
    void Recount(SenderBuffer& buffer) noexcept;
    void MakeMostRecent(SenderBuffer& buffer) noexcept;
    void Unlink(SenderBuffer& buffer) noexcept;
    // Forgets the least recently heard sender other than `kept` that is not being delivered;
    // false when there is none.
    bool ForgetLeastRecentlyHeard(const SenderBuffer* kept);

    std::size_t mHeldBytes = 0;
    Table mByAddress;
    std::map<std::uint64_t, SenderBuffer*> mToParse;  // by first-contact rank
    SenderBuffer* mLeastRecent = nullptr;
    SenderBuffer* mMostRecent = nullptr;
    std::uint64_t mNextFirstContact = 0;
};

}  // namespace tintcheck
