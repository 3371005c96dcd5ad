// An exception that nobody catches ends the application: the three-line report on standard
// error (line feeds only, no final line break), UnhandledException and Stop(False), and status
// 1, so that a supervisor can tell the crash from a stop. The host's own signals of ending end
// it quietly with status 0.
#include "platform/application_host.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Exit status of the child, or -1 when it did not exit normally, and the whole text it wrote to
// standard output and to standard error.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Binary mode keeps every byte as written, so the exact line feeds of the report reach the
// comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs THROWING_APP through the shell as a process of its own, so that its crash ends only that
// process. Its two streams go to files in a fresh folder, which is removed once both are read.
Outcome RunThrowingApp(const std::string& mode) {
    char folder[] = "/tmp/throwing_app.XXXXXX";
    const std::string dir = mkdtemp(folder);
    const std::string command =
        std::string(THROWING_APP) + " " + mode + " >" + dir + "/out 2>" + dir + "/err";
    const int raw = std::system(command.c_str());
    // A child killed by a signal gets -1, which matches none of the expected statuses.
    Outcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir + "/out"), ReadFile(dir + "/err")};
    std::system(("rm -rf " + dir).c_str());
    return outcome;
}

struct ReportCase {
    const char* mode;
    int status;
    const char* report;
    const char* events;
};

// Prints only the mode, so that a failing case is named by it.
std::ostream& operator<<(std::ostream& out, const ReportCase& c) { return out << c.mode; }

class UncaughtExceptionTest : public ::testing::TestWithParam<ReportCase> {};

// Status, standard error and standard output are compared whole, so one extra line break fails the
// case.
TEST_P(UncaughtExceptionTest, EndsTheApplication) {
    const Outcome outcome = RunThrowingApp(GetParam().mode);
    EXPECT_EQ(outcome.status, GetParam().status);
    EXPECT_EQ(outcome.err, GetParam().report);
    EXPECT_EQ(outcome.out, GetParam().events);
}

// Each exception case expects status 1, a report whose last line has no line break, and the class
// name both in the report and after UnhandledException. The "end" and "thread-end" cases expect
// status 0, an empty standard error and no UnhandledException event.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, UncaughtExceptionTest,
    ::testing::Values(
        ReportCase{"runtime", 1,
                   "Exception Message: Something broke\nException Error Number: -42\n"
                   "An exception of class RuntimeException was not handled.  The application must shut down.",
                   "DontDaemonize\nUnhandledException RuntimeException\nStop(False)\n"},
        ReportCase{"nil", 1,
                   "Exception Message: \nException Error Number: 0\n"
                   "An exception of class NilObjectException was not handled.  The application must shut down.",
                   "DontDaemonize\nUnhandledException NilObjectException\nStop(False)\n"},
        ReportCase{"foreign", 1,
                   "Exception Message: not one of ours\nException Error Number: 0\n"
                   "An exception of class std::runtime_error was not handled.  The application must shut down.",
                   "DontDaemonize\nUnhandledException std::runtime_error\nStop(False)\n"},
        ReportCase{"end", 0, "", "DontDaemonize\nStop(False)\n"},
        ReportCase{"thread-end", 0, "", "DontDaemonize\nStop(False)\n"}));

// In "return" mode Event_Run returns 3 before it makes any socket, and the host passes that value
// on as the exit status.
TEST(ApplicationHost, RunResultBecomesTheExitStatus) {
    const Outcome outcome = RunThrowingApp("return");
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, "DontDaemonize\nStop(False)\n");
}

}  // namespace
