#include "platform/bsd_errors.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>

// The OS side alone declares how a system error becomes a BSD number, which these cases pin.
#include "platform/os/system_errors.h"

namespace tintcheck {
namespace {

struct ErrorCase {
    int systemError;
    std::int32_t lastErrorCode;
};

std::ostream& operator<<(std::ostream& out, const ErrorCase& c) { return out << "errno " << c.systemError; }

class SystemErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// What LastErrorCode holds after a system failure: the socket's own codes for the kinds it
// names, otherwise the BSD number, which differs from this system's for most network errors.
TEST_P(SystemErrorTest, TranslatesToLastErrorCode) {
    EXPECT_EQ(SocketErrorFromBsd(os::BsdFromSystemError(GetParam().systemError)), GetParam().lastErrorCode)
        << "system error " << GetParam().systemError;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SystemErrorTest,
    ::testing::Values(ErrorCase{ECONNABORTED, 102}, ErrorCase{EPIPE, 102}, ErrorCase{ENETUNREACH, 103},
                      ErrorCase{ENOTCONN, 103}, ErrorCase{ETIMEDOUT, 103}, ErrorCase{ECONNREFUSED, 103},
                      ErrorCase{EADDRINUSE, 105}, ErrorCase{EACCES, 107}, ErrorCase{EADDRNOTAVAIL, 107},
                      ErrorCase{EPERM, 107}, ErrorCase{ENOBUFS, 108}, ErrorCase{ENOMEM, 108}, ErrorCase{ENFILE, 108},
                      ErrorCase{EINVAL, 22}, ErrorCase{EMSGSIZE, 40}, ErrorCase{ECONNRESET, 54},
                      ErrorCase{EHOSTUNREACH, 65}, ErrorCase{ENODEV, 19}, ErrorCase{EAGAIN, 35},
                      ErrorCase{EWOULDBLOCK, 35}, ErrorCase{ENOPROTOOPT, 42}, ErrorCase{EAFNOSUPPORT, 47},
                      ErrorCase{ENETDOWN, 50}, ErrorCase{EHOSTDOWN, 64}, ErrorCase{EMFILE, 24},
                      ErrorCase{EOPNOTSUPP, 45}));

struct SendErrorCase {
    int systemError;
    bool ofOneSend;
};

std::ostream& operator<<(std::ostream& out, const SendErrorCase& c) { return out << "errno " << c.systemError; }

class SendErrorTest : public ::testing::TestWithParam<SendErrorCase> {};

// A send that failed for its destination leaves the socket working; only a broken descriptor
// and a datagram too large fail the socket.
TEST_P(SendErrorTest, FailsOneSendOrTheSocket) {
    EXPECT_EQ(IsFailureOfOneSend(os::BsdFromSystemError(GetParam().systemError)), GetParam().ofOneSend);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SendErrorTest,
    ::testing::Values(SendErrorCase{ENETUNREACH, true}, SendErrorCase{EHOSTUNREACH, true},
                      SendErrorCase{ENETDOWN, true}, SendErrorCase{EHOSTDOWN, true}, SendErrorCase{ECONNREFUSED, true},
                      SendErrorCase{EPERM, true}, SendErrorCase{EACCES, true}, SendErrorCase{ENOBUFS, true},
                      SendErrorCase{ENOMEM, true}, SendErrorCase{EAGAIN, true}, SendErrorCase{EINVAL, true},
                      SendErrorCase{EDESTADDRREQ, true}, SendErrorCase{EBADF, false}, SendErrorCase{ENOTSOCK, false},
                      SendErrorCase{EFAULT, false}, SendErrorCase{EMSGSIZE, false}));

TEST(SystemError, WithoutBsdNumberCannotBeMistakenForOne) {
    // No BSD system has this error; its code lies outside the BSD and socket ranges.
    EXPECT_EQ(os::BsdFromSystemError(ENOMEDIUM), kUnmappedSystemErrorBase + ENOMEDIUM);
    EXPECT_EQ(SocketErrorFromBsd(os::BsdFromSystemError(ENOMEDIUM)), kUnmappedSystemErrorBase + ENOMEDIUM);
}

TEST(SocketErrorWords, NameWhatWentWrongAndTheCode) {
    EXPECT_EQ(DescribeSocketError(105), "the port is held by another program (socket error 105)");
    EXPECT_EQ(DescribeSocketError(19), "no network interface for multicast (is there a multicast route?) (socket error 19)");
    EXPECT_EQ(DescribeSocketError(54), "system error ECONNRESET (socket error 54)");
    EXPECT_EQ(DescribeSocketError(1095), "system error (socket error 1095)");
}

}  // namespace
}  // namespace tintcheck
