#include "platform/attached_run.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/system_error.hpp"

extern char** environ;

namespace norvel::platform {

std::expected<Termination, ProcessError> run_attached(const std::string& program,
                                                      const std::vector<std::string>& args) {
    // The system would cut an argument at a NUL byte and run with another one.
    if (program.find('\0') != std::string::npos)
        return std::unexpected(ProcessError{EINVAL, system_error_text(EINVAL)});
    for (const auto& a : args)
        if (a.find('\0') != std::string::npos) return std::unexpected(ProcessError{EINVAL, system_error_text(EINVAL)});

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The launcher shares our three standard streams and nothing else: a descriptor that a
    // library left without close-on-exec would otherwise live on in every program it starts.
    posix_spawn_file_actions_t actions;
    if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0)
        return std::unexpected(ProcessError{rc, system_error_text(rc)});
    int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid;
    // posix_spawnp reports a program that cannot be executed (ENOENT, EACCES) as its result.
    if (rc == 0) rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(ProcessError{rc, system_error_text(rc)});
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(ProcessError{errno, system_error_text(errno)});
    }
    Termination t;
    if (WIFEXITED(status)) t.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) t.signal = WTERMSIG(status);
    return t;
}

}  // namespace norvel::platform
