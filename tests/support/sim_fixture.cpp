// The e2e fixture: a fresh simulated switch per test, and child processes
// run with an explicit environment, a timeout and separate output streams.
#include "tests/support/sim_fixture.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace simtest {
namespace {

// Splits on runs of whitespace, so an empty or blank string gives no words. There is no quoting: a
// path with a space in it would come out as two words.
std::vector<std::string> split_words(const std::string &s)
{
    std::vector<std::string> words;
    std::istringstream in(s);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// Opens without O_CREAT, so the file must exist already, as the /proc/self files do. The text goes
// out in a single write because the kernel accepts an id map only once per namespace; a short
// write counts as failure.
bool write_file(const std::string &path, const std::string &text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// The folder directly under /tmp that holds the build tree, or "" when the
// build tree is elsewhere.
std::string build_tree_under_tmp()
{
    std::string bin = KELVORA_BIN_DIR;
    if (bin.rfind("/tmp/", 0) != 0)
        return "";
    // The search starts behind "/tmp/": for "/tmp/work/build" it finds the slash at 9 and gives
    // "/tmp/work". A build tree directly under /tmp is returned whole.
    size_t end = bin.find('/', 5);
    return end == std::string::npos ? bin : bin.substr(0, end);
}

// The folder under /tmp that holds every test's reachable_folder() in
// this process: made on first use (root's, 0711, so that the second user
// may pass but not list or write it), removed when the process ends.
std::string &reachable_root()
{
    // Constructed before reachable_folder() registers the exit handler, so the string is still
    // alive when that handler reads it: exit undoes the two in reverse order.
    static std::string root;
    return root;
}

// rmdir removes only an empty folder, so the planted files that TearDown() kept for a failed test
// stay, and so does this folder.
void remove_reachable_root()
{
    if (!reachable_root().empty())
        ::rmdir(reachable_root().c_str());
}

// Binds the folder at `path` (opened before /tmp was replaced, as fd) back
// into the empty /tmp.
void bind_back(const std::string &path, int fd)
{
    ::mkdir(path.c_str(), 0755);
    // The path through /proc/self/fd still leads to the original folder, whose own name is hidden
    // once the tmpfs covers /tmp.
    std::string from = "/proc/self/fd/" + std::to_string(fd);
    mount(from.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
    ::close(fd);
}

// In the child: an empty /tmp and a network namespace without "eth0", so
// whatever escapes the preload layer fails instead of touching the host.
// A build tree under /tmp is bound back into the empty /tmp, alone, and so
// are the folders the second user plants in.
// Best effort: where namespaces are not available the run goes on as is.
void isolate_child()
{
    // Read before unshare: in a new user namespace without a map, both calls would return the
    // overflow id instead of the real one.
    uid_t uid = getuid();
    gid_t gid = getgid();
    // The first form needs privilege but keeps all user ids. Only when it is refused does the
    // child enter a user namespace, where it has the rights to mount.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
            return;
        // This has to come before gid_map: the kernel refuses a group map from an unprivileged
        // process while setgroups is still allowed.
        write_file("/proc/self/setgroups", "deny");
        // One id is mapped: for uid 1000 the line is "0 1000 1", so the child sees itself as root
        // and its files still belong to 1000 outside.
        write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    // With shared propagation the mounts below would show up outside the namespace as well, so
    // without this step /tmp is left alone.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return;
    std::string keep = build_tree_under_tmp();
    // The folders are opened while their names still resolve; after the tmpfs mount these
    // descriptors are the only way to them.
    int keep_fd = keep.empty() ? -1 : ::open(keep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Without the build tree the programs could not be started from an empty /tmp, so the host's
    // /tmp stays.
    if (!keep.empty() && keep_fd < 0)
        return;
    const std::string &planted = reachable_root();
    int planted_fd =
        planted.empty() ? -1 : ::open(planted.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=1777") != 0)
        return;
    if (keep_fd >= 0)
        bind_back(keep, keep_fd);
    if (planted_fd >= 0)
        bind_back(planted, planted_fd);
}

// Callback of nftw(). It returns 0 even when a removal fails, since any other value would end the
// walk and leave the rest behind.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

// A file that cannot be opened gives "", the same as an empty one, so trace_lines() returns no
// lines when there is no trace yet.
std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// A path macro from the build wins. Any other name falls back to a folder of its own name:
// "vlanctl" becomes KELVORA_BIN_DIR + "/vlanctl/vlanctl".
std::string tool_path(const std::string &name)
{
#ifdef PATH_KELVORACTL
    if (name == "kelvoractl")
        return PATH_KELVORACTL;
#endif
#ifdef PATH_VLANCTL
    if (name == "vlanctl")
        return PATH_VLANCTL;
#endif
#ifdef PATH_PORTCTL
    if (name == "portctl")
        return PATH_PORTCTL;
#endif
#ifdef PATH_FILTERCTL
    if (name == "filterctl")
        return PATH_FILTERCTL;
#endif
#ifdef PATH_SWITCHSIM
    if (name == "switchsim")
        return PATH_SWITCHSIM;
#endif
    return std::string(KELVORA_BIN_DIR) + "/" + name + "/" + name;
}

std::string preload_path()
{
#ifdef PATH_SWITCHSIM_PRELOAD
    return PATH_SWITCHSIM_PRELOAD;
#else
    return std::string(KELVORA_BIN_DIR) + "/switchsim/preload/libswitchsim-preload.so";
#endif
}

std::string recorder_path()
{
#ifdef PATH_KELVORA_RECORD
    return PATH_KELVORA_RECORD;
#else
    return std::string(KELVORA_BIN_DIR) + "/record/libkelvora-record.so";
#endif
}

// With the library's path given by the build, the file name is cut off at the last slash, so the
// result has no trailing slash.
std::string standin_dir()
{
#ifdef PATH_VTSS_SWITCH
    std::string p = PATH_VTSS_SWITCH;
    return p.substr(0, p.rfind('/'));
#else
    return std::string(KELVORA_BIN_DIR) + "/switchsim/lib";
#endif
}

bool emulated()
{
    return KELVORA_EMULATOR[0] != '\0';
}

bool sanitized()
{
    return KELVORA_SANITIZED != 0;
}

std::vector<std::string> emulator_command()
{
    return split_words(KELVORA_EMULATOR);
}

// An empty KELVORA_SWITCHSIM_EMULATOR leaves just the path of switchsim, which is always the last
// word, so callers append its arguments directly.
std::vector<std::string> switchsim_command()
{
    std::vector<std::string> argv = split_words(KELVORA_SWITCHSIM_EMULATOR);
    argv.push_back(tool_path("switchsim"));
    return argv;
}
const char *libc()
{
    return KELVORA_LIBC;
}

namespace {

// uClibc-ng's getopt names a long option that lacks its argument as it was
// typed (--max for --maxlen), glibc by its full name: the glibc text with
// the typed word, which the table then words as uClibc-ng does.
std::string as_typed(std::string text, const std::vector<std::string> &typed)
{
    static const std::regex kMissing(R"(option '(--[^']*)' requires an argument)");
    std::smatch m;
    if (!std::regex_search(text, m, kMissing))
        return text;
    // A copy, because the match only points into text, which the replacement below changes.
    const std::string full = m[1];
    for (const std::string &word : typed) {
        // A typed word counts only when it is a true prefix of the full name. With "--max" typed,
        // "option '--maxlen' requires an argument" turns into "option '--max' requires an
        // argument". A bare "--" is too short to count, and the first word that fits wins.
        if (word.size() > 2 && word.compare(0, 2, "--") == 0 && word != full &&
            full.compare(0, word.size(), word) == 0)
            return text.replace(m.position(1), full.size(), word);
    }
    return text;
}

}  // namespace

std::string libc_text(const std::string &glibc_text, const std::vector<std::string> &typed,
                      bool posixly_correct)
{
    // In the getopt tables glibc is a regular expression and other may refer to its groups as $1;
    // in the strerror table both are plain text.
    struct Form {
        const char *glibc, *other;
    };
    // getopt_long's diagnostics, as musl's getopt.c and getopt_long.c word them.
    static const Form kMuslGetopt[] = {
        {R"(invalid option -- '(.)')", "unrecognized option: $1"},
        {R"(unrecognized option '--([^']*)')", "unrecognized option: $1"},
        {R"(option requires an argument -- '(.)')", "option requires an argument: $1"},
        {R"(option '--([^']*)' requires an argument)", "option requires an argument: $1"},
        {R"(option '--([^']*)' doesn't allow an argument)", "option does not take an argument: $1"},
        {R"(option '--([^']*)' is ambiguous; possibilities:( '--[^']*')*)",
         "option is ambiguous: $1"},
    };
    // strerror's messages where musl's differ from glibc's, for the errors
    // of files, devices, descriptors and sockets.
    static const Form kMuslStrerror[] = {
        {"Input/output error", "I/O error"},                                         // EIO
        {"Cannot allocate memory", "Out of memory"},                                 // ENOMEM
        {"Device or resource busy", "Resource busy"},                                // EBUSY
        {"Too many open files", "No file descriptors available"},                    // EMFILE
        {"Inappropriate ioctl for device", "Not a tty"},                             // ENOTTY
        {"Illegal seek", "Invalid seek"},                                            // ESPIPE
        {"Numerical result out of range", "Result not representable"},               // ERANGE
        {"File name too long", "Filename too long"},                                 // ENAMETOOLONG
        {"Too many levels of symbolic links", "Symbolic link loop"},                 // ELOOP
        {"Operation not supported", "Not supported"},                                // EOPNOTSUPP
        {"Connection timed out", "Operation timed out"},                             // ETIMEDOUT
        {"Value too large for defined data type", "Value too large for data type"},  // EOVERFLOW
        {"Invalid cross-device link", "Cross-device link"},                          // EXDEV
        {"Socket operation on non-socket", "Not a socket"},                          // ENOTSOCK
        {"Disk quota exceeded", "Quota exceeded"},                                   // EDQUOT
    };
    // getopt_long's diagnostics, as uClibc-ng's GNU getopt words them: the
    // old quotes, none around a short option.  Its strerror messages are
    // glibc's.
    static const Form kUclibcGetopt[] = {
        {R"(invalid option -- '(.)')", "invalid option -- $1"},
        {R"(unrecognized option '--([^']*)')", "unrecognized option `--$1'"},
        {R"(option requires an argument -- '(.)')", "option requires an argument -- $1"},
        {R"(option '--([^']*)' requires an argument)", "option `--$1' requires an argument"},
        {R"(option '--([^']*)' doesn't allow an argument)",
         "option `--$1' doesn't allow an argument"},
        // No list of the options it could be.
        {R"(option '--([^']*)' is ambiguous; possibilities:( '--[^']*')*)",
         "option `--$1' is ambiguous"},
    };
    // With POSIXLY_CORRECT set, the form POSIX.2 gave an unknown option.
    static const Form kUclibcPosix[] = {
        {R"(invalid option -- '(.)')", "illegal option -- $1"},
    };
    // For any C library other than the two named below both lists stay empty, and the text is
    // returned unchanged.
    std::vector<Form> getopt_forms, strerror_forms;
    if (std::strcmp(libc(), "musl") == 0) {
        getopt_forms.assign(std::begin(kMuslGetopt), std::end(kMuslGetopt));
        strerror_forms.assign(std::begin(kMuslStrerror), std::end(kMuslStrerror));
    } else if (std::strcmp(libc(), "uclibc") == 0) {
        // The POSIX form goes in front because the rules run in order: it makes "illegal option --
        // x" of "invalid option -- 'x'", after which the general rule no longer matches. The other
        // way round, the general rule would strip the quotes and this one would find nothing.
        if (posixly_correct)
            getopt_forms.assign(std::begin(kUclibcPosix), std::end(kUclibcPosix));
        getopt_forms.insert(getopt_forms.end(), std::begin(kUclibcGetopt), std::end(kUclibcGetopt));
    }
    // as_typed() looks for glibc's quotes, so it has to run before the rules below replace them.
    std::string text =
        std::strcmp(libc(), "uclibc") == 0 ? as_typed(glibc_text, typed) : glibc_text;
    for (const Form &f : getopt_forms)
        text = std::regex_replace(text, std::regex(f.glibc), f.other);
    // Each search resumes behind the text just put in, so a replacement is never searched again by
    // the same rule.
    for (const Form &f : strerror_forms)
        for (size_t at = 0; (at = text.find(f.glibc, at)) != std::string::npos;
             at += std::strlen(f.other))
            text.replace(at, std::strlen(f.glibc), f.other);
    return text;
}

// Forks and execs argv, then reads both output pipes until they close or the time is up, and reaps
// the child. When the pipes cannot be made, the result keeps status -1 and err says why.
RunResult run_command(const std::vector<std::string> &argv,
                      const std::map<std::string, std::string> &env, int timeout_ms,
                      const std::string &stdin_text, bool isolate, int closed_fd)
{
    RunResult r;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // The copies that dup2 puts on 0, 1 and 2 lose the close-on-exec flag, while the originals
    // vanish at exec. A write end left open in the program would keep the parent from seeing end
    // of file.
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC)) {
        r.err = std::string("pipe: ") + strerror(errno);
        return r;
    }
    std::vector<std::string> env_strings;
    for (const auto &kv : env)
        env_strings.push_back(kv.first + "=" + kv.second);
    // Pointers are taken only once env_strings is complete, since a growing vector may move its
    // strings. Both arrays end in a null pointer, as exec requires.
    std::vector<char *> envp, args;
    for (auto &s : env_strings)
        envp.push_back(const_cast<char *>(s.c_str()));
    envp.push_back(nullptr);
    for (auto &s : argv)
        args.push_back(const_cast<char *>(s.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own lets the timeout kill the program together with the children
        // it started.
        setpgid(0, 0);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (isolate)
            isolate_child();
        // Closed only after isolate_child(), whose own open calls would otherwise be given the
        // freed number.
        if (closed_fd >= 0 && closed_fd <= 2)
            close(closed_fd);
        // The emulator is named by the toolchain file, so look it up on
        // the test's own PATH; everything else is a full path.
        execvpe(args[0], args.data(), envp.data());
        // A failed exec reads like a shell's: status 127 and the reason in err. _exit skips the
        // test process's exit handlers, such as remove_reachable_root(), which must not run in the
        // child.
        dprintf(2, "exec %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    // While the parent held these write ends, its reads would never reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (!stdin_text.empty()) {
        // A child that exits without reading must not kill the test.
        signal(SIGPIPE, SIG_IGN);
        ssize_t n = write(in_pipe[1], stdin_text.data(), stdin_text.size());
        (void)n;
    }
    // Gives the program end of file on its input, at once when stdin_text is empty.
    close(in_pipe[1]);

    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still adds up: from 10.9 s to 12.1 s it is 2000
        // - 800 = 1200 ms.
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        // Checked before each poll, so the time handed to poll is always above 0; a negative one
        // would mean waiting without limit.
        if (elapsed >= timeout_ms) {
            r.timed_out = true;
            // The negative number addresses the whole process group. Output read so far stays in
            // the result.
            kill(-pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, static_cast<int>(timeout_ms - elapsed));
        if (n < 0 && errno == EINTR)
            continue;
        // Both streams are served in each round, so a program that fills one pipe is not blocked
        // while the other is being read. After a poll that timed out no revents are set, and the
        // loop returns to the deadline check.
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
            } else {
                // End of file or a read error retires the stream: poll skips an entry whose
                // descriptor is -1, and the loop ends when both are retired.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    // A signal may interrupt the wait, which is then repeated so that the child is reaped and
    // status is filled in.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by SIGKILL at the timeout gives 128 + 9 = 137; timed_out tells it from one
    // that was killed otherwise.
    if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.status = 128 + WTERMSIG(status);
    return r;
}

void SimTest::SetUp()
{
    std::string templ = std::string(KELVORA_TEST_TMP) + "/sim.XXXXXX";
    // mkdtemp writes the final name into its argument, hence a writable copy that ends in a null
    // character.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr) << strerror(errno);
    dir_ = buf.data();
    // Set in the test process itself, ahead of init(); the programs it runs get the same folder
    // from base_env().
    setenv("SWITCHSIM_DIR", dir_.c_str(), 1);
    init(24);
}

void SimTest::TearDown()
{
    // The rules are read before the unmap below, and there may be no state at all when SetUp()
    // failed early.
    if (sim::State *s = sim::state()) {
        for (const auto &f : s->faults) {
            // A negative op marks a free slot, and a rule with times 0 asks for no failure, so
            // neither is expected to fire.
            if (f.op < 0 || f.times == 0)
                continue;
            if (f.fired == 0 && !allow_unused_faults_)
                ADD_FAILURE() << "injected fault on "
                              << (sim::op_name(f.op) ? sim::op_name(f.op) : "?") << " key " << f.key
                              << " never fired";
        }
    }
    sim::unmap();
    // An unused fault reported above counts as a failure too, so its folder is also kept for
    // inspection.
    if (HasFailure() || getenv("SIMTEST_KEEP")) {
        std::fprintf(stderr, "simulated switch kept in %s\n", dir_.c_str());
        if (!reachable_.empty())
            std::fprintf(stderr, "planted files kept in %s\n", reachable_.c_str());
        return;
    }
    // FTW_DEPTH hands over a folder's contents before the folder, which must be empty to be
    // removed. FTW_PHYS does not follow symbolic links, so a planted link is removed and its
    // target is not touched.
    nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (!reachable_.empty())
        nftw(reachable_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Returns "" with the test marked as failed when a folder cannot be made; reachable_ is set only
// after every step has worked, and TearDown() relies on that.
const std::string &SimTest::reachable_folder()
{
    if (!reachable_.empty())
        return reachable_;
    std::string &root = reachable_root();
    if (root.empty()) {
        char templ[] = "/tmp/kelvora-tests.XXXXXX";
        // mkdtemp makes the folder with mode 0700; the chmod adds the right to pass through it.
        if (mkdtemp(templ) == nullptr || ::chmod(templ, 0711) != 0) {
            ADD_FAILURE() << "a folder under /tmp: " << strerror(errno);
            return reachable_;
        }
        root = templ;
        std::atexit(remove_reachable_root);
    }
    // Reuses the unique last part of dir_: a test in ".../sim.a1B2c3" gets root + "/sim.a1B2c3",
    // so tests do not collide in the shared root.
    const std::string folder = root + dir_.substr(dir_.rfind('/'));
    // The mode given to mkdir is cut by the umask, so the final mode is set by chmod.
    if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), 01777) != 0) {
        ADD_FAILURE() << folder << ": " << strerror(errno);
        return reachable_;
    }
    reachable_ = folder;
    return reachable_;
}

// Pointers taken from state() earlier must not be used after this call. Its assertions leave only
// this function, so a test that must stop on failure has to check for it. Tracing is switched on
// again for the new state.
void SimTest::init(int ports)
{
    sim::unmap();
    ASSERT_EQ(sim::init_state(static_cast<uint32_t>(ports)), 0) << "init_state in " << dir_;
    sim::State *s = sim::state();
    ASSERT_NE(s, nullptr);
    s->hdr.trace = 1;
}

// Nothing is inherited from the test's own environment. The exit codes 99 and 98 set a sanitizer's
// report apart from an ordinary failure of the program.
std::map<std::string, std::string> SimTest::base_env() const
{
    return {
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"LANG", "C"},
        {"SWITCHSIM_DIR", dir_},
        {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1:abort_on_error=0:exitcode=99"},
        {"UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1:exitcode=98"},
    };
}

RunResult SimTest::run(const std::vector<std::string> &args, const RunOptions &opt)
{
    std::map<std::string, std::string> env = base_env();
    // Assignment lets a test's value replace a fixed one of the same name.
    for (const auto &kv : opt.env)
        env[kv.first] = kv.second;
    const char *record_all = getenv("KELVORA_TEST_RECORD");
    // Without the preload layer there is no recording, even when asked for; the environment
    // variable counts only when it is exactly "1".
    const bool record =
        opt.preload && (opt.record || (record_all != nullptr && std::strcmp(record_all, "1") == 0));
    // The recorder goes first: it sees the program's calls and hands each
    // on to the preload layer.
    const std::string preload = record ? recorder_path() + ":" + preload_path() : preload_path();
    if (record && env.count("KELVORA_RECORD") == 0)
        env["KELVORA_RECORD"] = recorded_path();
    // The command grows from left to right. Under the emulator it is launcher, emulator words, -E
    // settings, program, arguments; on the host it is launcher, wrapper, program, arguments.
    std::vector<std::string> argv = opt.launcher;
    if (emulated()) {
        std::vector<std::string> emulator = split_words(KELVORA_EMULATOR);
        argv.insert(argv.end(), emulator.begin(), emulator.end());
        // qemu-user must not preload a guest library into itself: the
        // guest's loader variables go through -E.
        if (opt.preload) {
            argv.push_back("-E");
            argv.push_back("LD_PRELOAD=" + preload);
        }
        argv.push_back("-E");
        argv.push_back("LD_BIND_NOW=1");
    } else {
        // On the host the loader variables sit in the environment of the whole command, so a
        // launcher or wrapper starts with them as well.
        if (opt.preload)
            env["LD_PRELOAD"] = preload;
        env["LD_BIND_NOW"] = "1";
        argv.insert(argv.end(), opt.wrapper.begin(), opt.wrapper.end());
    }
    // A bare name goes through tool_path(); one with a slash is used as it is, as the probe's path
    // is. An empty args makes at() throw.
    argv.push_back(args.at(0).find('/') == std::string::npos ? tool_path(args[0]) : args[0]);
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return run_command(argv, env, opt.timeout_ms, opt.stdin_text, true, opt.closed_fd);
}

// switchsim gets neither the preload layer nor the recorder, but it is isolated like the programs.
RunResult SimTest::sim_run(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = switchsim_command();
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, base_env(), 60000, "", true);
}

std::string SimTest::sim(const std::vector<std::string> &args)
{
    RunResult r = sim_run(args);
    std::string joined;
    for (const auto &a : args)
        joined += " " + a;
    EXPECT_EQ(r.status, 0) << "switchsim" << joined << "\nstdout: " << r.out
                           << "\nstderr: " << r.err;
    return r.out;
}

std::vector<std::string> SimTest::trace_lines()
{
    std::vector<std::string> lines;
    std::istringstream in(read_all(dir_ + "/trace.log"));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> SimTest::trace()
{
    std::vector<std::string> calls;
    for (std::string &line : trace_lines()) {
        if (line.rfind("run ", 0) == 0)
            continue;
        // The last bar is the one that counts, so an earlier " | " within the call's own text is
        // kept.
        size_t bar = line.rfind(" | ");
        if (bar != std::string::npos)
            line.erase(bar);
        calls.push_back(line);
    }
    return calls;
}

void SimTest::clear_trace()
{
    ::truncate((dir_ + "/trace.log").c_str(), 0);
}

// A plain prefix test: "port_conf_set 2" also finds "port_conf_set 24 = 0", so end the prefix with
// a space where a number must match whole.
std::vector<std::string> SimTest::trace_matching(const std::string &prefix)
{
    std::vector<std::string> out;
    for (auto &l : trace())
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

sim::State *SimTest::state()
{
    return sim::state();
}

bool second_user_available()
{
    return geteuid() == 0 &&
           (access("/usr/bin/setpriv", X_OK) == 0 || access("/bin/setpriv", X_OK) == 0);
}

void SimTest::plant_as_other_user(const std::string &command, const std::string &folder)
{
    std::string tmp = folder;
    if (tmp.empty()) {
        tmp = root_path("/tmp");
        ::mkdir(tmp.c_str(), 0755);
        // chmod again because of the umask, and because the folder may have existed with another
        // mode.
        ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0) << tmp << ": " << strerror(errno);
    }
    // The outer shell enters the folder while still root, then setpriv drops the ids and an inner
    // shell runs the command. Folder and command travel as $1 and $2 ("sh" fills $0), so their
    // quotes need no escaping. The run is not isolated, since files planted under an empty private
    // /tmp would vanish with it.
    RunResult r =
        run_command({"/bin/sh", "-c",
                     "cd \"$1\" && exec setpriv --reuid=65534 --regid=65534 --clear-groups "
                     "/bin/sh -c \"$2\"",
                     "sh", tmp, command},
                    {{"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"}}, 10000, "", false);
    ASSERT_EQ(r.status, 0) << "as uid 65534: " << command << "\n" << r.out << r.err;
}

bool add_fault(sim::State *s, int op, int32_t key, int32_t times, int32_t err, int32_t rc,
               int32_t after)
{
    for (sim::FaultRule &rule : s->faults) {
        if (rule.op >= 0)
            continue;
        // The struct takes rc before err, the reverse of this function's parameters. Rules are
        // never merged: adding the same one twice takes two slots.
        rule = sim::FaultRule{op, key, rc, err, times, 0, after, 0};
        ++s->hdr.faults_active;
        return true;
    }
    return false;
}

void SimTest::add_fault(int op, int32_t key, int32_t times, int32_t err, int32_t rc, int32_t after)
{
    // The qualified name is needed because the member function hides the free one.
    EXPECT_TRUE(simtest::add_fault(state(), op, key, times, err, rc, after))
        << "no free fault slot";
}

bool under_ci()
{
    const char *ci = getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Empty entries of PATH are skipped, though a shell would read them as the current folder. An
// unset PATH gives false.
bool on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string d;
    while (std::getline(dirs, d, ':'))
        if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The parts are simply joined, so abs_path has to begin with a slash.
std::string SimTest::root_path(const std::string &abs_path) const
{
    return dir_ + "/root" + abs_path;
}

// Returns false and leaves content untouched when the file cannot be opened; an empty file gives
// true and "".
bool SimTest::read_root_file(const std::string &abs_path, std::string *content) const
{
    std::ifstream in(root_path(abs_path), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    *content = s.str();
    return true;
}

void SimTest::write_root_file(const std::string &abs_path, const std::string &content)
{
    std::string path = root_path(abs_path);
    // Makes each missing folder on the way: for "/tmp/poestate" first root, then root/tmp. One
    // that exists already just makes mkdir fail, and the last part has no slash behind it, so it
    // is left to the stream.
    for (size_t i = dir_.size() + 1; (i = path.find('/', i)) != std::string::npos; ++i)
        ::mkdir(path.substr(0, i).c_str(), 0755);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closed before the check, so that an error in writing out the buffered text is seen too.
    out.close();
    ASSERT_TRUE(out.good()) << path;
    // Writable by its owner alone, whatever the umask: the programs trust
    // no other file in /tmp.
    ::chmod(path.c_str(), 0644);
}

}  // namespace simtest
