#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/file_system.hpp"
#include "platform/system_error.hpp"

extern char** environ;

namespace norvel::platform {

namespace {

ProcessError error_of(int errnum) { return {errnum, system_error_text(errnum)}; }

// A descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

std::expected<Pipe, ProcessError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(error_of(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Everything the child needs, made before fork: between fork and exec only async-signal-safe
// calls are allowed, so no allocation happens there.
struct Prepared {
    std::vector<std::string> candidates;  // the program's paths to try, in order
    std::vector<std::string> arg_store, env_store;
    std::vector<char*> argv, envp;
    std::string working_dir;
    bool own_group = false;    // the child leads a process group of its own
    int descriptor_limit = 0;  // one above the highest descriptor number, for the fallback below
};

std::string value_of(const std::vector<std::pair<std::string, std::string>>& env, std::string_view name) {
    for (auto it = env.rbegin(); it != env.rend(); ++it)
        if (it->first == name) return it->second;
    const char* v = std::getenv(std::string(name).c_str());
    return v ? v : "";
}

Prepared prepare(const ProcessSpec& spec, bool own_group) {
    Prepared p;
    p.own_group = own_group;
    if (spec.program.find('/') != std::string::npos) {
        p.candidates.push_back(spec.program);
    } else {
        // As execvp: the PATH the child will see, or the usual folders when it has none; an
        // empty entry means the working folder.
        bool has_path = std::getenv("PATH") != nullptr;
        for (auto& [k, v] : spec.added_env) has_path = has_path || k == "PATH";
        std::string path = has_path ? value_of(spec.added_env, "PATH") : "/bin:/usr/bin";
        std::size_t start = 0;
        while (true) {
            std::size_t end = path.find(':', start);
            std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!spec.program.empty()) p.candidates.push_back(dir.empty() ? spec.program : dir + "/" + spec.program);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }

    p.arg_store.push_back(spec.program);
    p.arg_store.insert(p.arg_store.end(), spec.args.begin(), spec.args.end());
    for (auto& a : p.arg_store) p.argv.push_back(a.data());
    p.argv.push_back(nullptr);

    // The inherited environment, with each added variable replacing one of the same name.
    auto added = [&](std::string_view entry) {
        auto eq = entry.find('=');
        std::string_view name = entry.substr(0, eq);
        for (auto& [k, v] : spec.added_env)
            if (k == name) return true;
        return false;
    };
    for (char** e = environ; e && *e; ++e)
        if (!added(*e)) p.env_store.emplace_back(*e);
    for (std::size_t i = 0; i < spec.added_env.size(); ++i) {
        // The last of several settings of one name wins.
        bool later = false;
        for (std::size_t j = i + 1; j < spec.added_env.size(); ++j)
            later = later || spec.added_env[j].first == spec.added_env[i].first;
        if (!later) p.env_store.push_back(spec.added_env[i].first + "=" + spec.added_env[i].second);
    }
    for (auto& e : p.env_store) p.envp.push_back(e.data());
    p.envp.push_back(nullptr);

    if (spec.working_dir) p.working_dir = spec.working_dir->string();
    p.descriptor_limit = static_cast<int>(std::min<long>(::sysconf(_SC_OPEN_MAX), 1 << 20));
    return p;
}

// Makes `fd` the child's descriptor `target`, without close-on-exec.
bool install(int fd, int target) {
    if (fd == target) {
        int flags = ::fcntl(fd, F_GETFD);
        return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
    return ::dup2(fd, target) == target;
}

// Only the three standard streams reach the program: a descriptor that a library of ours left
// without close-on-exec would otherwise leak into it. They close at the exec itself, so the
// report pipe still carries a failed exec's error.
void close_on_exec_from_3(int limit) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd < limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void child_main(const Prepared& p, int in, int out, int err, int report) {
    // Signal state survives exec: a blocked or ignored signal (SIGPIPE often is) would be so in
    // the program too.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);

    int failure = 0;
    // Descriptors 0..2 may be the pipe ends themselves when the parent had closed its own.
    if (out <= 2 && out != 1) out = ::fcntl(out, F_DUPFD_CLOEXEC, 3);
    if (err <= 2 && err != 2) err = ::fcntl(err, F_DUPFD_CLOEXEC, 3);
    if (out < 0 || err < 0 || !install(in, 0) || !install(out, 1) || !install(err, 2)) failure = errno;
    if (!failure && p.own_group && ::setpgid(0, 0) != 0) failure = errno;
    if (!failure) close_on_exec_from_3(p.descriptor_limit);
    if (!failure && !p.working_dir.empty() && ::chdir(p.working_dir.c_str()) != 0) failure = errno;
    if (!failure) {
        failure = ENOENT;
        bool denied = false;
        for (auto& c : p.candidates) {
            ::execve(c.c_str(), p.argv.data(), p.envp.data());
            // As execvp: a later folder may still hold a runnable one.
            if (errno == EACCES) denied = true;
            else if (errno != ENOENT && errno != ENOTDIR) {
                failure = errno;
                break;
            }
        }
        if (failure == ENOENT && denied) failure = EACCES;
    }
    ssize_t ignored = ::write(report, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// Writes with SIGPIPE held back in this thread only: a child that closed its input must give an
// error here, not end the whole program. A SIGPIPE raised meanwhile is taken off again.
ssize_t write_quietly(int fd, const char* data, std::size_t size) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n = ::write(fd, data, size);
    int saved = errno;
    if (n < 0 && saved == EPIPE) {
        static const timespec zero{0, 0};
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&old, SIGPIPE)) ::sigtimedwait(&pipe_set, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

Termination termination_of(int status) {
    Termination t;
    if (WIFEXITED(status)) t.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) t.signal = WTERMSIG(status);
    return t;
}

std::expected<int, ProcessError> reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(error_of(errno));
    }
    return status;
}

struct Started {
    pid_t pid = -1;
    Fd input;  // our end of the child's standard input, when piped
    Fd out, err;
    Fd exited;  // readable once the child has ended (a pidfd); none where the kernel has none
};

std::expected<Started, ProcessError> start(const ProcessSpec& spec, bool own_group = false) {
    Prepared prepared = prepare(spec, own_group);
    if (prepared.candidates.empty()) return std::unexpected(error_of(ENOENT));

    Fd child_in;
    Fd parent_in;
    if (spec.input == ProcessSpec::Input::pipe) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        child_in = std::move(p->read);
        parent_in = std::move(p->write);
    } else {
        child_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!child_in) return std::unexpected(error_of(errno));
    }
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());

    pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(error_of(errno));
    if (pid == 0) child_main(prepared, child_in.get(), out->write.get(), err->write.get(), report->write.get());
    // Also here, so that the group exists before anything below could signal it; the child may
    // have made it itself already, or exec'd (EACCES), both fine.
    if (own_group) (void)::setpgid(pid, pid);

    child_in.reset();
    out->write.reset();
    err->write.reset();
    report->write.reset();

    // The report pipe closes at a successful exec; otherwise it carries the child's errno.
    int failure = 0;
    ssize_t n;
    do n = ::read(report->read.get(), &failure, sizeof failure);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        (void)reap(pid);
        return std::unexpected(error_of(failure));
    }
    Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return Started{pid, std::move(parent_in), std::move(out->read), std::move(err->read), std::move(exited)};
}

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A grandchild (a program that xdg-open starts, say) may hold the output open long after the child
// ended. What the child itself wrote is in the pipes by then, so once it has ended the pipes are
// read only for this much longer.
constexpr auto drain_after_exit = std::chrono::milliseconds(50);

// The child's ends of the conversation, read (and written) until both outputs close or the
// drain after the child's end is over. `input` is written as the pipe takes it (non-blocking).
struct Pump {
    Fd* out;
    Fd* err;
    Fd* exited;
    Fd* input = nullptr;
    std::string_view pending_input;
    int wake = -1;                                                                // readable: stop now
    std::optional<std::chrono::steady_clock::time_point> give_up = std::nullopt;  // then stop with ran_out_of_time
};

// What pump gives when `give_up` has passed; no errno is negative.
constexpr int ran_out_of_time = -1;

// Gives 0, ran_out_of_time, or the errno of a failed poll or read. `sink(stream, bytes)`: 0
// output, 1 error; no bytes when that stream has closed.
template <class Sink>
int pump(Pump& p, Sink&& sink) {
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> deadline;
    Fd* outputs[2] = {p.out, p.err};
    char buf[65536];
    while (*p.out || *p.err || (p.input && *p.input)) {
        pollfd fds[5];
        int role[5];  // 0, 1 outputs; 2 input; 3 exited; 4 wake
        int n = 0;
        for (int i = 0; i < 2; ++i)
            if (*outputs[i]) fds[n] = {outputs[i]->get(), POLLIN, 0}, role[n++] = i;
        if (p.input && *p.input) fds[n] = {p.input->get(), POLLOUT, 0}, role[n++] = 2;
        if (!deadline && *p.exited) fds[n] = {p.exited->get(), POLLIN, 0}, role[n++] = 3;
        if (p.wake >= 0) fds[n] = {p.wake, POLLIN, 0}, role[n++] = 4;
        int timeout = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock::now()).count();
            if (left <= 0) break;
            timeout = static_cast<int>(left);
        }
        if (p.give_up) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*p.give_up - clock::now()).count();
            if (left <= 0) return ran_out_of_time;
            if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
        }
        int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (ready == 0) {
            if (deadline && clock::now() >= *deadline) break;
            if (p.give_up && clock::now() >= *p.give_up) return ran_out_of_time;
            continue;
        }
        for (int k = 0; k < n; ++k) {
            if (!fds[k].revents) continue;
            switch (role[k]) {
                case 4: return 0;
                case 3:
                    deadline = clock::now() + drain_after_exit;
                    // Nobody is left to read the input (but perhaps a grandchild that never will).
                    if (p.input) p.input->reset();
                    break;
                case 2: {
                    ssize_t w = write_quietly(p.input->get(), p.pending_input.data(), p.pending_input.size());
                    if (w < 0 && (errno == EINTR || errno == EAGAIN)) break;
                    // A child that stops reading early (EPIPE) simply does not get the rest.
                    if (w < 0) p.input->reset();
                    else p.pending_input.remove_prefix(static_cast<std::size_t>(w));
                    if (p.pending_input.empty()) p.input->reset();
                    break;
                }
                default: {
                    Fd& fd = *outputs[role[k]];
                    if (!fd) break;
                    ssize_t got = ::read(fd.get(), buf, sizeof buf);
                    if (got < 0 && (errno == EINTR || errno == EAGAIN)) break;
                    if (got < 0) return errno;
                    if (got == 0) {
                        fd.reset();
                        sink(role[k], std::string_view());
                    } else sink(role[k], std::string_view(buf, static_cast<std::size_t>(got)));
                }
            }
        }
    }
    return 0;
}

// Cuts a stream into chunks that each end at "\n" or "\r"; what is left waits for more.
class LineSplitter {
public:
    template <class Emit>
    void feed(std::string_view bytes, Emit&& emit) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\n' || bytes[i] == '\r') {
                pending_.append(bytes.substr(start, i + 1 - start));
                emit(std::move(pending_));
                pending_.clear();
                start = i + 1;
            }
        }
        pending_.append(bytes.substr(start));
    }
    template <class Emit>
    void finish(Emit&& emit) {
        if (!pending_.empty()) emit(std::move(pending_));
        pending_.clear();
    }

private:
    std::string pending_;
};

class SpawnedChild final : public ChildProcess {
public:
    SpawnedChild(Started started, Sender<ProcessEvent> events) : pid_(started.pid), input_(std::move(started.input)) {
        auto wake = make_pipe();
        if (!wake) throw std::system_error(wake.error().errnum, std::generic_category());
        wake_read_ = std::move(wake->read);
        wake_write_ = std::move(wake->write);
        reader_ = std::thread([this, out = std::move(started.out), err = std::move(started.err),
                               exited = std::move(started.exited),
                               events = std::move(events)]() mutable { read_all(out, err, exited, events); });
    }

    ~SpawnedChild() override {
        kill();
        // Stops reading even when a grandchild still holds the output open.
        char byte = 0;
        ssize_t ignored = ::write(wake_write_.get(), &byte, 1);
        (void)ignored;
        if (reader_.joinable()) reader_.join();
    }

    int pid() const override { return pid_; }

    std::expected<void, ProcessError> write_input(std::string_view bytes) override {
        std::lock_guard lock(input_mutex_);
        if (!input_) return std::unexpected(error_of(EBADF));
        while (!bytes.empty()) {
            ssize_t n = write_quietly(input_.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(error_of(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    void close_input() override {
        std::lock_guard lock(input_mutex_);
        input_.reset();
    }

    void kill() override {
        // The child is reaped only under this lock, so its pid cannot belong to another process.
        std::lock_guard lock(reap_mutex_);
        if (!reaped_) ::kill(pid_, SIGKILL);
    }

private:
    void read_all(Fd& out, Fd& err, Fd& exited, Sender<ProcessEvent>& events) {
        LineSplitter splitters[2];
        const ProcessEvent::Kind kinds[2] = {ProcessEvent::Kind::stdout_chunk, ProcessEvent::Kind::stderr_chunk};
        Pump p{&out, &err, &exited, nullptr, {}};
        p.wake = wake_read_.get();
        int failure = pump(p, [&](int stream, std::string_view bytes) {
            auto send = [&](std::string chunk) { events.send({kinds[stream], std::move(chunk), {}}); };
            if (bytes.empty()) splitters[stream].finish(send);
            else splitters[stream].feed(bytes, send);
        });
        for (int i = 0; i < 2; ++i)
            splitters[i].finish([&](std::string chunk) { events.send({kinds[i], std::move(chunk), {}}); });
        if (failure) {
            events.send({ProcessEvent::Kind::error, system_error_text(failure), {}});
            kill();
        }
        out.reset();
        err.reset();

        // Wait for the end without reaping, then reap under the lock kill() takes.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
        std::expected<int, ProcessError> status;
        {
            std::lock_guard lock(reap_mutex_);
            status = reap(pid_);
            reaped_ = true;
        }
        if (!status) {
            events.send({ProcessEvent::Kind::error, status.error().text, {}});
            events.send({ProcessEvent::Kind::terminated, {}, {}});
        } else {
            events.send({ProcessEvent::Kind::terminated, {}, termination_of(*status)});
        }
    }

    pid_t pid_;
    std::mutex input_mutex_;
    Fd input_;
    std::mutex reap_mutex_;
    bool reaped_ = false;
    Fd wake_read_, wake_write_;
    std::thread reader_;
};

// Waits until the child has ended or `give_up` has passed; false in the second case.
bool wait_for_end(const Started& started, std::chrono::steady_clock::time_point give_up) {
    using clock = std::chrono::steady_clock;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - clock::now()).count();
        if (started.exited) {
            if (left <= 0) left = 0;
            pollfd fd{started.exited.get(), POLLIN, 0};
            int ready = ::poll(&fd, 1, static_cast<int>(left));
            if (ready > 0) return true;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0 || left == 0) return false;
            // A failed poll: look at the child itself instead.
        }
        siginfo_t info{};
        const int flags = WEXITED | WNOHANG | WNOWAIT;
        if (::waitid(P_PID, static_cast<id_t>(started.pid), &info, flags) == 0 && info.si_pid != 0) return true;
        if (left <= 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
    }
}

std::expected<ProcessOutput, ProcessError> run_until(const ProcessSpec& spec, std::string_view input,
                                                     std::optional<std::chrono::steady_clock::time_point> give_up) {
    // A run with a time limit ends everything it started at the limit: a helper the child started
    // (and waits for) would otherwise run on unwatched.
    const bool own_group = give_up.has_value();
    auto started = start(spec, own_group);
    if (!started) return std::unexpected(started.error());

    ProcessOutput result;
    Fd& in = started->input;
    if (in) {
        if (input.empty()) in.reset();
        else set_nonblocking(in.get());
    }
    // Output and error are read while the input is written, so that no pipe fills up and stalls
    // the child.
    Pump p{&started->out, &started->err, &started->exited, &in, input};
    p.give_up = give_up;
    int failure = pump(p,
                       [&](int stream, std::string_view bytes) { (stream ? result.err : result.out).append(bytes); });
    started->out.reset();
    started->err.reset();
    in.reset();
    // A child that closed its outputs may still run on past its limit.
    if (!failure && give_up && !wait_for_end(*started, *give_up)) failure = ran_out_of_time;
    // Before the reap, while the child's pid (and with it its group's id) is still ours.
    if (failure) ::kill(own_group ? -started->pid : started->pid, SIGKILL);
    auto status = reap(started->pid);
    if (failure == ran_out_of_time) {
        result.timed_out = true;
        if (status) result.termination = termination_of(*status);
        return result;
    }
    if (failure) return std::unexpected(error_of(failure));
    if (!status) return std::unexpected(status.error());
    result.termination = termination_of(*status);
    return result;
}

// The whole text of a small file of /proc, or nothing.
std::optional<std::string> proc_text(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    auto text = read_all(fd.get());
    return text ? std::optional(std::move(*text)) : std::nullopt;
}

// When the process `pid` started, from its record in /proc: clock ticks since the boot, which
// /proc/stat dates.
std::optional<std::chrono::system_clock::time_point> process_start(int pid, char& state) {
    auto stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
    auto system = proc_text("/proc/stat");
    if (!stat || !system) return std::nullopt;
    // The command name in parentheses may hold blanks and ")"; the fields after the last ")" do not.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    std::vector<std::string_view> fields;
    while (!rest.empty()) {
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (end > 0) fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    // Fields 3 (the state) to 22 (the start time) of proc(5).
    if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
    state = fields[0].front();
    std::uint64_t ticks = 0, boot = 0;
    if (std::from_chars(fields[19].data(), fields[19].data() + fields[19].size(), ticks).ec != std::errc())
        return std::nullopt;
    const std::size_t btime = system->find("\nbtime ");
    if (btime == std::string::npos) return std::nullopt;
    const char* at = system->data() + btime + 7;
    if (std::from_chars(at, system->data() + system->size(), boot).ec != std::errc()) return std::nullopt;
    const long hertz = ::sysconf(_SC_CLK_TCK);
    if (hertz <= 0) return std::nullopt;
    return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(boot)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::duration<double>(static_cast<double>(ticks) / static_cast<double>(hertz)));
}

}  // namespace

bool process_running_since(int pid, std::chrono::system_clock::time_point time) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    char state = 0;
    auto start = process_start(pid, state);
    if (!start) return ::kill(pid, 0) == 0 || errno != ESRCH;  // gone meanwhile, or no /proc to ask
    if (state == 'Z' || state == 'X') return false;
    // The boot's date is whole seconds and file times come from a coarse clock: a second of slack
    // keeps a process that started just before `time`.
    return *start <= time + std::chrono::seconds(1);
}

std::expected<ProcessOutput, ProcessError> run_to_end(const ProcessSpec& spec, std::string_view input) {
    return run_until(spec, input, std::nullopt);
}

std::expected<ProcessOutput, ProcessError> run_to_end(const ProcessSpec& spec, std::chrono::milliseconds time_limit,
                                                      std::string_view input) {
    return run_until(spec, input, std::chrono::steady_clock::now() + time_limit);
}

std::expected<std::unique_ptr<ChildProcess>, ProcessError> spawn(const ProcessSpec& spec, Sender<ProcessEvent> events) {
    auto started = start(spec);
    if (!started) return std::unexpected(started.error());
    pid_t pid = started->pid;
    try {
        return std::make_unique<SpawnedChild>(std::move(*started), std::move(events));
    } catch (const std::system_error& e) {
        // No reader thread (or no wake pipe): the child must not run unwatched.
        ::kill(pid, SIGKILL);
        (void)reap(pid);
        return std::unexpected(error_of(e.code().value()));
    }
}

}  // namespace norvel::platform
