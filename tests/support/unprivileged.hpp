#pragma once
// Tests of unreadable folders mean nothing as root, who reads everything: such a test re-runs
// itself as the unprivileged user 65534 (setpriv) and takes that run's outcome.
//
//     TEST(S, N) {
//         NORVEL_UNPRIVILEGED_BODY();
//         ... the body, which now runs without root ...
//     }

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace norvel::test {

enum class Rerun { run_body, done, cannot };

// While it lives, the system refuses this user every new thread and process (the soft process
// limit at zero); the limit comes back afterwards, which a leak checker needs at exit to start
// its own thread. Only for a user other than root, whom the limit does not bind.
class NoNewThreads {
public:
    NoNewThreads() {
        ok_ = ::getrlimit(RLIMIT_NPROC, &before_) == 0;
        struct rlimit none = {0, before_.rlim_max};
        ok_ = ok_ && ::setrlimit(RLIMIT_NPROC, &none) == 0;
    }
    ~NoNewThreads() {
        if (ok_) ::setrlimit(RLIMIT_NPROC, &before_);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;
    bool ok() const { return ok_; }

private:
    struct rlimit before_ {};
    bool ok_ = false;
};

inline Rerun rerun_unprivileged() {
    if (::geteuid() != 0) return Rerun::run_body;
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        return Rerun::cannot;
    }
    exe[n] = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    std::string cmd = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" + std::string(exe) +
                      "' --gtest_filter='" + filter +
                      "' >/tmp/norvel-unprivileged-$$.log 2>&1; rc=$?; "
                      "if [ $rc -ne 0 ]; then cat /tmp/norvel-unprivileged-$$.log; fi; rm -f "
                      "/tmp/norvel-unprivileged-$$.log; exit $rc";
    int status = std::system(cmd.c_str());
    if (status == -1 || !WIFEXITED(status)) {
        ADD_FAILURE() << "the unprivileged run did not finish";
    } else if (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127) {
        return Rerun::cannot;
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged run of " << filter << " failed (its output is above)";
    }
    return Rerun::done;
}

// Runs `prepare` in a child process as the user 65534, as another local account would act on
// a shared folder; true when it gave true. Only root can do it: call it after a check of geteuid.
template <class F>
bool as_other_account(F&& prepare) {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::umask(022);
        ::_exit(prepare() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace norvel::test

#define NORVEL_UNPRIVILEGED_BODY()                                                                   \
    switch (::norvel::test::rerun_unprivileged()) {                                                  \
        case ::norvel::test::Rerun::run_body: break;                                                 \
        case ::norvel::test::Rerun::done: return;                                                    \
        case ::norvel::test::Rerun::cannot:                                                          \
            GTEST_SKIP() << "root reads every folder, and this program cannot be run as user 65534 " \
                            "(setpriv missing or the build folder out of its reach)";                \
    }
