// The HTTP server of `tintcheck serve` on real sockets, on loopback in a namespace of its own:
// what a failure inside one connection leaves to the others, requests with more than one Host,
// the connections that one source may hold, and what a slow event stream keeps.
#include "serve/http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "membership/wire.h"

namespace tintcheck::tool {
namespace {

using namespace std::chrono_literals;

// A view of one agent, whose latest version the server reads through a function that throws
// std::bad_alloc, as an allocation that fails does, on the calls a test arms it for.
class FailingView {
public:
    FailingView() {
        GroupView view("tintCHECK4", "229.235.141.206", false);
        view.SetBound(true);
        view.Heard("198.18.0.10", kMemberJoin, "", MonotonicClock::now());
        const Instant now = Instant::Now();
        mLatest = std::make_shared<const PublishedSnapshot>(view.Snapshot(now), view.TakeChanges(now), nullptr);
    }

    HttpServer::LatestFunction Function() {
        return [this] {
            if (mFailures > 0) {
                --mFailures;
                throw std::bad_alloc();
            }
            return mLatest;
        };
    }

    void FailNext(int calls) { mFailures = calls; }
    int FailuresLeft() const { return mFailures; }

private:
    std::shared_ptr<const PublishedSnapshot> mLatest;
    std::atomic<int> mFailures{0};
};

// A blocking client socket from a loopback address of its own choosing, every wait bounded.
class Client {
public:
    // `receiveBuffer`: the room the client gives the server's bytes, where not the system's.
    explicit Client(std::uint16_t port, const char* from = "127.0.0.1", int receiveBuffer = 0)
        : mFd(::socket(AF_INET, SOCK_STREAM, 0)) {
        timeval timeout{3, 0};
        ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (receiveBuffer > 0) ::setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        EXPECT_EQ(::bind(mFd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        EXPECT_EQ(::connect(mFd, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    }
    ~Client() { ::close(mFd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Send(const std::string& text) {
        EXPECT_EQ(::send(mFd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }

    // Reads until `until` has arrived, the server closed the connection, or a wait of 3 s ran
    // out; what arrived, and whether the server closed.
    std::pair<std::string, bool> Receive(const std::string& until = "") {
        for (;;) {
            if (!until.empty() && mReceived.find(until) != std::string::npos) return {mReceived, false};
            char chunk[65536];
            const ssize_t count = ::recv(mFd, chunk, sizeof chunk, 0);
            if (count <= 0) return {mReceived, count == 0 || errno == ECONNRESET};
            mReceived.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // The status of the answer to `request`; 0 when the server closed without one.
    int StatusOf(const std::string& request) {
        Send(request);
        const std::string answer = Receive("\r\n\r\n").first;
        return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : 0;
    }

private:
    int mFd;
    std::string mReceived;
};

// Whether this process's network is a namespace of its own, as the test's wrapper makes it: only
// loopback there, where the machine's has its links.
bool OnlyLoopback() {
    struct if_nameindex* const names = ::if_nameindex();
    if (names == nullptr) return false;
    bool loopbackAlone = true;
    for (const struct if_nameindex* name = names; name->if_index != 0; ++name) {
        loopbackAlone = loopbackAlone && std::string(name->if_name) == "lo";
    }
    ::if_freenameindex(names);
    return loopbackAlone;
}

// Sets net.ipv4.tcp_wmem, which each network namespace has of its own, for the life of the object.
class SendBufferLimit {
public:
    explicit SendBufferLimit(const std::string& limits) {
        std::getline(std::ifstream(kPath), mWas);
        std::ofstream(kPath) << limits;
    }
    ~SendBufferLimit() { std::ofstream(kPath) << mWas; }
    SendBufferLimit(const SendBufferLimit&) = delete;
    SendBufferLimit& operator=(const SendBufferLimit&) = delete;

private:
    static constexpr const char* kPath = "/proc/sys/net/ipv4/tcp_wmem";
    std::string mWas;
};

constexpr const char* kStreamRequest = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr const char* kMembersRequest = "GET /members.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// An allocation that fails while a stream is open closes that stream and frees its slot: a new
// reader gets a stream of its own, and the server answers requests on.
TEST(HttpServer, AFailureInAStreamClosesThatStreamAlone) {
    FailingView view;
    ServerLimits limits;
    limits.eventStreams = 1;
    const HttpServer server("127.0.0.1", 0, {}, view.Function(), "1.0.0", {}, limits);
    Client first(server.Port());
    first.Send(kStreamRequest);
    ASSERT_NE(first.Receive("event: members").first.find("event: members"), std::string::npos);
    view.FailNext(1);  // the stream reads the latest view four times a second
    EXPECT_TRUE(first.Receive().second) << "the stream that failed is closed";
    EXPECT_EQ(view.FailuresLeft(), 0);
    Client second(server.Port());
    EXPECT_EQ(second.StatusOf(kStreamRequest), 200);
    EXPECT_NE(second.Receive("event: members").first.find("event: members"), std::string::npos);
    EXPECT_EQ(Client(server.Port()).StatusOf(kMembersRequest), 200);
}

// The same in a request, at each place where one reads the latest view: that connection closes
// without an answer, and the next is served.
TEST(HttpServer, AFailureInARequestClosesThatConnectionAlone) {
    for (const char* request : {kMembersRequest, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kStreamRequest}) {
        SCOPED_TRACE(request);
        FailingView view;
        const HttpServer server("127.0.0.1", 0, {}, view.Function(), "1.0.0");
        view.FailNext(1);
        Client failing(server.Port());
        failing.Send(request);
        const auto [answer, closed] = failing.Receive();
        EXPECT_TRUE(closed);
        EXPECT_EQ(answer, "");
        EXPECT_EQ(Client(server.Port()).StatusOf(kMembersRequest), 200);
    }
}

// More than one Host: 400, and the connection closes, whatever the order of the names.
TEST(HttpServer, MoreThanOneHostIsRefused) {
    FailingView view;
    const HttpServer server("127.0.0.1", 0, {}, view.Function(), "1.0.0");
    EXPECT_EQ(Client(server.Port()).StatusOf("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 200);
    for (const char* hosts : {"Host: 127.0.0.1\r\nHost: evil.example\r\n", "Host: evil.example\r\nHost: 127.0.0.1\r\n",
                              "Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n", "Host: 127.0.0.1\r\nX-Other: 1\r\nhost: localhost\r\n"}) {
        SCOPED_TRACE(hosts);
        Client client(server.Port());
        EXPECT_EQ(client.StatusOf(std::string("GET /healthz HTTP/1.1\r\n") + hosts + "\r\n"), 400);
        EXPECT_TRUE(client.Receive().second);
    }
}

// One source holds at most a quarter of the connections: beyond that its connections close at
// once, while other sources are served.
TEST(HttpServer, OneSourceHoldsAQuarterOfTheConnections) {
    FailingView view;
    const ServerLimits limits;
    const HttpServer server("127.0.0.1", 0, {}, view.Function(), "1.0.0", {}, limits);
    const std::size_t share = limits.connections / 4;
    std::vector<std::unique_ptr<Client>> idle;
    const auto hold = [&](const char* from) {
        for (std::size_t i = 0; i < share; ++i) idle.push_back(std::make_unique<Client>(server.Port(), from));
    };
    hold("127.0.0.2");
    EXPECT_EQ(Client(server.Port(), "127.0.0.2").Receive(), (std::pair<std::string, bool>{"", true}));
    EXPECT_EQ(Client(server.Port(), "127.0.0.1").StatusOf(kMembersRequest), 200);
    hold("127.0.0.3");
    hold("127.0.0.4");
    EXPECT_EQ(Client(server.Port(), "127.0.0.5").StatusOf(kMembersRequest), 200);
    // Once one of its connections closes, the source may open another.
    idle.erase(idle.begin());
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        status = Client(server.Port(), "127.0.0.2").StatusOf(kMembersRequest);
    }
    EXPECT_EQ(status, 200);
}

// A reader that falls behind holds the text it is being sent, not the snapshot it was made from:
// once a newer one is published, the old snapshot (its members, its change batches) is freed
// while the stream still writes its view.
TEST(HttpServer, AStreamThatFallsBehindHoldsNoSnapshot) {
    // The kernel's send buffer, grown for a fast reader, could take the whole view at once: in
    // this namespace of the test's own it stays small, as for a reader far away.
    if (!OnlyLoopback()) GTEST_SKIP() << "needs root, in a network namespace of its own (in_private_netns.sh)";
    SendBufferLimit small("4096 16384 65536");
    GroupView view("tintCHECK4", "229.235.141.206", false);
    view.SetBound(true);
    for (std::size_t i = 0; i < GroupView::kMaxMembers; ++i) {
        view.Heard("198.18." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), kMemberJoin, "",
                   MonotonicClock::now());
    }
    const auto publish = [&view] {
        const Instant now = Instant::Now();
        return std::make_shared<const PublishedSnapshot>(view.Snapshot(now), view.TakeChanges(now), nullptr);
    };
    std::shared_ptr<const PublishedSnapshot> latest = publish();
    static_cast<void>(latest->MembersJson());  // some 600 KB, far more than the slow reader takes in
    const std::weak_ptr<const PublishedSnapshot> first = latest;
    std::mutex guard;
    const HttpServer server("127.0.0.1", 0, {}, [&] {
        const std::lock_guard lock(guard);
        return latest;
    }, "1.0.0");
    Client reader(server.Port(), "127.0.0.1", 4096);
    reader.Send(kStreamRequest);
    ASSERT_NE(reader.Receive("event: members").first.find("event: members"), std::string::npos);
    {
        const std::lock_guard lock(guard);
        view.Heard("198.19.0.1", kMemberJoin, "", MonotonicClock::now());
        latest = publish();
    }
    // The stream looks for news four times a second; it is still writing the first view.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!first.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(first.expired()) << "the slow stream still holds the snapshot it writes";
    // Its text is whole: the reader, reading on, gets the first view and then the news.
    EXPECT_NE(reader.Receive("198.19.0.1").first.find("198.19.0.1"), std::string::npos);
}

}  // namespace
}  // namespace tintcheck::tool
