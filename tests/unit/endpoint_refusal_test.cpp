/*
 * Checks that an EasyUDPSocket reached through a UDPSocket reference refuses each raw Read and
 * Write overload with a plain RuntimeException carrying a fixed message and error number 0, and
 * that the refused calls leave it unconnected with no error code.
 */
#include "messaging/easy_udp_socket.h"

#include <gtest/gtest.h>

namespace tintcheck {
namespace {

class Endpoint : public EasyUDPSocket {};

template <class Call>
void ExpectRefusal(Call call, const std::string& message) {
    try {
        call();
        FAIL() << "no exception";
    } catch (const RuntimeException& error) {
        // Comparing typeid demands exactly RuntimeException, not some class derived from it.
        EXPECT_EQ(typeid(error), typeid(RuntimeException));
        EXPECT_EQ(error.Message, message);
        EXPECT_EQ(error.ErrorNumber, 0);
    }
}

TEST(Endpoint, RefusesRawReadAndWrite) {
    const auto endpoint = New<Endpoint>();
    // Every call goes through the base reference, so the refusal must come from what that
    // reference dispatches to.
    UDPSocket& asSocket = *endpoint;
    ExpectRefusal([&] { asSocket.Read(); }, "You cannot call Read on an EasyUDPSocket directly.");
    ExpectRefusal([&] { asSocket.Read(TextEncoding::UTF8); }, "You cannot call Read on an EasyUDPSocket directly.");
    ExpectRefusal([&] { asSocket.Write("127.0.0.1", "x"); }, "You cannot call Write on an EasyUDPSocket directly.");
    ExpectRefusal([&] { asSocket.Write(Datagram("127.0.0.1", 1, "x")); },
                  "You cannot call Write on an EasyUDPSocket directly.");
    EXPECT_FALSE(endpoint->IsConnected());
    EXPECT_EQ(endpoint->LastErrorCode(), 0);
}

}  // namespace
}  // namespace tintcheck
