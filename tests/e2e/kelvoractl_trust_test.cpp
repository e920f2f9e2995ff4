// The programs as root beside another user's files.  On the switch they
// run as root and /tmp is world-writable: whatever another user can put at
// the lock path, the state file's path or the port count's path must not
// hang a run, power a port the link rule would refuse, lose the saved
// string, or make the program open a device.  A closed standard descriptor
// must not make a file opened later receive the run's output.
//
// The planting steps run as a second, unprivileged user (uid 65534), so
// these rows need root; elsewhere they skip, under CI they fail.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/kelvoractl_support.h"
#include "tests/support/sim_fixture.h"

namespace {

using kelvoractl_test::bits;
using kelvoractl_test::moved_message;
using kelvoractl_test::stable;
using kelvoractl_test::without_pids;
using simtest::RunOptions;
using simtest::RunResult;

constexpr uid_t kOtherUser = 65534;

// The 24-port PoE strings of the rows.
const std::string kAllOff(56, '0');
const std::string kPort1At24v =
    bits("10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00");

// What the other user's holder locks: a FIFO or a regular file it makes,
// or a file that is there already, which it opens for reading only.
enum class Held { kTheirFifo, kTheirFile, kExistingFile };

// A child process in `dir`, as the other user where as_other_user, that
// runs `setup` once (it exits when that fails), then repeats `step`, or
// only waits where there is none, until the object goes out of scope (two
// minutes at most, so that a failed test cannot leave it running); ok()
// once setup and the first step are done.
class OtherProcess {
public:
    OtherProcess(const std::string &dir, bool as_other_user, const std::function<bool()> &setup,
                 const std::function<void()> &step)
    {
        int ready[2], release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            if (chdir(dir.c_str()) != 0 ||
                (as_other_user && (setgroups(0, nullptr) != 0 ||
                                   setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                                   setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)) ||
                (setup && !setup()))
                _exit(1);
            const time_t end = time(nullptr) + 120;
            struct pollfd released = {release[0], POLLIN, 0};
            for (bool first = true; time(nullptr) < end; first = false) {
                if (step)
                    step();
                if (first && write(ready[1], "r", 1) != 1)
                    _exit(1);
                if (poll(&released, 1, step ? 0 : 1000) != 0)
                    break;
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_fd_ = release[1];
        char c;
        ok_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~OtherProcess()
    {
        if (release_fd_ >= 0)
            close(release_fd_);
        if (pid_ > 0) {
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    bool ok() const { return ok_; }
    OtherProcess(const OtherProcess &) = delete;
    OtherProcess &operator=(const OtherProcess &) = delete;

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool ok_ = false;
};

// A process of the other user that holds a shared lock on `name` in `dir`
// until the holder goes out of scope.
class ForeignHolder : public OtherProcess {
public:
    ForeignHolder(const std::string &dir, const std::string &name, Held held)
        : OtherProcess(
              dir, true, [name, held] { return hold(name, held); }, nullptr)
    {
    }

private:
    static bool hold(const std::string &name, Held held)
    {
        const bool made = held == Held::kExistingFile ||
                          (held == Held::kTheirFifo
                               ? mkfifo(name.c_str(), 0644) == 0
                               : close(open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644)) == 0);
        const int fd = made ? open(name.c_str(),
                                   (held == Held::kExistingFile ? O_RDONLY : O_RDWR) | O_NONBLOCK)
                            : -1;
        return fd >= 0 && flock(fd, LOCK_SH) == 0;
    }
};

// A process that repeats `step` in `dir`, as the other user where
// as_other_user, until it goes out of scope.
class Repeater : public OtherProcess {
public:
    Repeater(const std::string &dir, bool as_other_user, const std::function<void()> &step)
        : OtherProcess(dir, as_other_user, nullptr, step)
    {
    }
};

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

void remove_tree(const std::string &path)
{
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// A descriptor kept open for the length of a row.
struct OpenFd {
    int fd;
    explicit OpenFd(int f) : fd(f) {}
    ~OpenFd()
    {
        if (fd >= 0)
            close(fd);  // -2: nothing to keep
    }
    OpenFd(const OpenFd &) = delete;
    OpenFd &operator=(const OpenFd &) = delete;
};

// Fills a FIFO without a reader blocking on it: the test keeps it open
// for reading and writing, so that it keeps giving what was written.
int fifo_giving(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

class KelvoractlTrustTest : public kelvoractl_test::KelvoractlTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        fresh(24);
    }

    // The rows here look at the PoE chain alone.
    std::string latched() { return KelvoractlTest::latched(sim::kChainPoe); }

    // A run of `--poe 1=24v` or `--pin 5=1` did its work without waiting
    // for a lock: no lock pause, port 1's 24 V latched or GPIO 5 set.
    void expect_work_done_at_once(const std::vector<std::string> &args)
    {
        EXPECT_EQ(trace_matching("usleep 10000"), std::vector<std::string>{});
        if (args[1] == "--poe")
            EXPECT_EQ(latched(), kPort1At24v);
        else
            EXPECT_EQ(trace_matching("vtss_gpio_write 0 5 "),
                      std::vector<std::string>{"vtss_gpio_write 0 5 1 = 0"});
    }

    // A file that the program made for itself, or kept: a regular file of
    // this process's effective user, of that mode and number of names.
    void expect_ours(const std::string &abs_path, mode_t mode, nlink_t links = 1)
    {
        struct stat st;
        ASSERT_EQ(lstat(root_path(abs_path).c_str(), &st), 0) << abs_path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << abs_path;
        EXPECT_EQ(st.st_uid, geteuid()) << abs_path;
        EXPECT_EQ(st.st_mode & 07777, mode) << abs_path;
        EXPECT_EQ(st.st_nlink, links) << abs_path;
    }

    // Gives the file at `target` a second name, `name`, both relative to
    // the switch's /tmp, as the other user would where the kernel lets
    // users link files they do not own (fs.protected_hardlinks=0, the
    // kernel's default); where it does not, root makes the same link.
    void link_as_other_user(const std::string &target, const std::string &name)
    {
        if (users_may_link_any_file())
            plant_as_other_user("ln " + target + " " + name);
        else
            as_root("ln " + target + " " + name);
    }

    static bool users_may_link_any_file()
    {
        FILE *f = fopen("/proc/sys/fs/protected_hardlinks", "re");
        if (f == nullptr)
            return false;
        const int c = fgetc(f);
        fclose(f);
        return c == '0';
    }

    // A fresh 24-port switch whose /tmp holds the port count alone, open
    // to the other user as on the switch.
    void empty_tmp()
    {
        fresh(24);
        remove_tree(root_path("/tmp"));
        write_root_file("/tmp/config/port_count", "24\n");
        plant_as_other_user("true");
    }

    // empty_tmp(), then the entries that root and the other user make
    // there (shell commands; null: none).
    void tmp_with(const char *root_makes, const char *other_makes)
    {
        empty_tmp();
        if (root_makes != nullptr)
            as_root(root_makes);
        if (other_makes != nullptr)
            plant_as_other_user(other_makes);
    }

    // Runs a shell command as root in the switch's /tmp.
    void as_root(const std::string &command)
    {
        const RunResult r = simtest::run_command(
            {"/bin/sh", "-c", "cd \"$1\" && eval \"$2\"", "sh", root_path("/tmp"), command},
            {{"PATH", "/usr/bin:/bin"}}, 10000, "", false);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
    }

    // The identity of the entry at a path of the switch's root (0 when
    // there is none), to tell the entry that was moved from a new one.
    ino_t inode(const std::string &abs_path)
    {
        struct stat st;
        return lstat(root_path(abs_path).c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // Sets the modification time of an entry of the switch's /tmp that
    // many seconds away from now, without following a link.
    void age(const std::string &name, long seconds)
    {
        struct timeval now;
        gettimeofday(&now, nullptr);
        const struct timespec times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
        ASSERT_EQ(
            utimensat(AT_FDCWD, root_path("/tmp/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
            << name;
    }

    // Runs body in a child process that has a mount namespace of its own,
    // so that it may mount what the row needs; returns the texts body
    // returned, or one text saying what failed.
    std::vector<std::string> in_own_mount_namespace(
        const std::function<std::vector<std::string>()> &body)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return {"pipe failed"};
        const pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            std::vector<std::string> result;
            if (unshare(CLONE_NEWNS) != 0 ||
                mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                result = {std::string("mount namespace: ") + strerror(errno)};
            else
                result = body();
            std::string joined;
            for (const std::string &s : result)
                joined += s + '\x1f';
            const bool sent =
                write(out[1], joined.data(), joined.size()) == static_cast<ssize_t>(joined.size());
            _exit(sent ? 0 : 1);
        }
        close(out[1]);
        std::string joined;
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                joined.append(buf, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::vector<std::string> texts;
        for (size_t start = 0, end; (end = joined.find('\x1f', start)) != std::string::npos;
             start = end + 1)
            texts.push_back(joined.substr(start, end - start));
        if (texts.empty())
            texts.push_back("the child gave no result");
        return texts;
    }
};

// ---- the lock file ------------------------------------------------------

// A lock file that another user can open, held with a shared lock: runs
// waited for it for ever, and then, with a bound, 10 s each and went on
// unlocked; flock needs only a read descriptor, so root's own file that
// others may read is as bad as theirs.  None of these is ours: the run
// moves it aside, makes its own and ends at once, without a pause.
struct LockRow {
    const char *name;
    Held held;
    const char *root_makes;  // the file root made before, or null
    std::vector<std::string> args;
};

TEST_F(KelvoractlTrustTest, ForeignLockFileNeverHangsTheRun)
{
    SIMTEST_REQUIRE_SECOND_USER();
    const LockRow rows[] = {
        {"held_foreign_lock_file_poe", Held::kTheirFile, nullptr, {"kelvoractl", "--poe", "1=24v"}},
        {"held_foreign_lock_file_pin", Held::kTheirFile, nullptr, {"kelvoractl", "--pin", "5=1"}},
        {"held_fifo_at_lock_path_poe", Held::kTheirFifo, nullptr, {"kelvoractl", "--poe", "1=24v"}},
        {"held_lock_file_of_roots_readable_by_others",
         Held::kExistingFile,
         ": > poestate.lock && chmod 0644 poestate.lock",
         {"kelvoractl", "--poe", "1=24v"}},
    };
    for (const LockRow &row : rows) {
        SCOPED_TRACE(row.name);
        unlink(root_path("/tmp/poestate.lock").c_str());
        plant_as_other_user("true");  // /tmp world-writable and sticky
        if (row.root_makes != nullptr)
            as_root(row.root_makes);
        ForeignHolder holder(root_path("/tmp"), "poestate.lock", row.held);
        ASSERT_TRUE(holder.ok());
        const ino_t theirs = inode("/tmp/poestate.lock");
        clear_trace();
        RunOptions opt;
        opt.timeout_ms = 20000;
        RunResult r = run(row.args, opt);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(stable(r.err), moved_message("/tmp/poestate.lock"));
        expect_work_done_at_once(row.args);
        expect_ours("/tmp/poestate.lock", 0600);
        const std::vector<std::string> moved = moved_aside("poestate.lock");
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(inode("/tmp/" + moved[0]), theirs);
        unlink(root_path("/tmp/" + moved[0]).c_str());
    }
}

// Each side of the lock file's rule: used only when it is a regular file
// of the effective user, mode 0600 or stricter, with one link.  Anything
// else at the path, of any type and whoever made it, is moved aside whole
// (reported once) and a lock file of our own made in its place; the run
// then goes on locked, with nothing to report.
struct LockRuleRow {
    const char *name;
    const char *root_makes;   // run as root in /tmp first, or null
    const char *other_makes;  // then as the other user, or null
    bool moved;               // the entry there is moved aside
    mode_t mode_after;        // of the lock file after the run
    nlink_t links_after = 1;  // its names after the run
};

// clang-format off
const LockRuleRow kLockRuleRows[] = {
    {"ours_0600_with_one_link_is_used", "umask 077 && : > poestate.lock", nullptr, false, 0600},
    {"ours_0400_stricter_is_used", "umask 077 && : > poestate.lock && chmod 0400 poestate.lock",
     nullptr, false, 0400},
    {"ours_readable_by_others_is_moved_aside", ": > poestate.lock && chmod 0604 poestate.lock",
     nullptr, true, 0600},
    {"ours_readable_by_the_group_is_moved_aside", ": > poestate.lock && chmod 0640 poestate.lock",
     nullptr, true, 0600},
    {"ours_writable_by_the_group_is_moved_aside", ": > poestate.lock && chmod 0620 poestate.lock",
     nullptr, true, 0600},
    // A second name opens the file to nobody: moving the lock aside for it
    // made overlapping runs move each other's live lock aside.
    {"ours_with_a_second_link_is_used",
     "umask 077 && : > poestate.lock && ln poestate.lock second-name", nullptr, false, 0600, 2},
    {"another_users_0600_file_is_moved_aside", nullptr, "umask 077 && : > poestate.lock", true,
     0600},
    {"another_users_folder_is_moved_aside_with_its_files", nullptr,
     "mkdir poestate.lock && echo theirs > poestate.lock/file", true, 0600},
    {"another_users_link_is_moved_aside", nullptr, "ln -s /nowhere poestate.lock", true, 0600},
};
// clang-format on

TEST_F(KelvoractlTrustTest, LockFileIsUsedOnlyWhenOursAlone)
{
    SIMTEST_REQUIRE_SECOND_USER();
    for (const LockRuleRow &row : kLockRuleRows) {
        SCOPED_TRACE(row.name);
        tmp_with(row.root_makes, row.other_makes);
        const ino_t before = inode("/tmp/poestate.lock");
        RunResult r = run({"kelvoractl", "--poe", "1=24v"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(stable(r.err), row.moved ? moved_message("/tmp/poestate.lock") : "");
        EXPECT_EQ(trace_matching("syslog ").size(), row.moved ? 1u : 0u);
        EXPECT_EQ(latched(), kPort1At24v);
        EXPECT_EQ(state_file(), kPort1At24v);
        expect_ours("/tmp/poestate.lock", row.mode_after, row.links_after);
        const std::vector<std::string> moved = moved_aside("poestate.lock");
        if (row.moved) {
            ASSERT_EQ(moved.size(), 1u);
            EXPECT_EQ(inode("/tmp/" + moved[0]), before);
            EXPECT_NE(inode("/tmp/poestate.lock"), before);
        } else {
            EXPECT_EQ(moved, std::vector<std::string>{});
            EXPECT_EQ(inode("/tmp/poestate.lock"), before);
        }
        std::string theirs;
        if (row.other_makes != nullptr && std::strstr(row.other_makes, "theirs") != nullptr) {
            EXPECT_TRUE(read_root_file("/tmp/" + moved.at(0) + "/file", &theirs));
            EXPECT_EQ(theirs, "theirs\n");
        }
    }
}

// Overlapping runs while someone keeps giving whatever is at the lock
// path a second name: runs that took a second name for a stranger moved
// each other's live lock aside, and in 11 of 20 pairs both shifted at once
// and failed every readback.  Now the two take turns on the one lock:
// each latches on its first attempt, says nothing, and the state file is
// the string of the one that came last.
TEST_F(KelvoractlTrustTest, OverlappingRunsTakeTurnsWhateverNamesTheLockHas)
{
    SIMTEST_REQUIRE_SECOND_USER();
    empty_tmp();
    RunResult first = run({"kelvoractl", "--poe", "1=24v"});
    ASSERT_EQ(first.err, "");
    Repeater linker(root_path("/tmp"), users_may_link_any_file(), [] {
        unlink("second-name.new");
        if (link("poestate.lock", "second-name.new") == 0)
            rename("second-name.new", "second-name");
    });
    ASSERT_TRUE(linker.ok());
    const std::string port2_at_48v = bits(
        "00 01 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00");
    const std::vector<std::string> runs[] = {{"kelvoractl", "--poe", "1=24v"},
                                             {"kelvoractl", "--poe", "2=48v"}};
    for (int pair = 0; pair < 10; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        const uint32_t latches = state()->chains[sim::kChainPoe].latches;
        int start[2];
        ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
        pid_t children[2];
        for (int k = 0; k < 2; ++k) {
            children[k] = fork();
            if (children[k] == 0) {
                close(start[1]);
                char c;
                while (read(start[0], &c, 1) < 0 && errno == EINTR) {
                }
                const RunResult r = run(runs[k]);
                _exit(r.status == 0 && !r.timed_out && r.out.empty() && r.err.empty() ? 0 : 1);
            }
        }
        close(start[0]);
        close(start[1]);  // both start now
        for (pid_t child : children) {
            int status = -1;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(state()->chains[sim::kChainPoe].latches, latches + 2);
        EXPECT_TRUE(latched() == kPort1At24v || latched() == port2_at_48v) << latched();
        EXPECT_EQ(state_file(), latched());
    }
    struct stat st;
    ASSERT_EQ(lstat(root_path("/tmp/poestate.lock").c_str(), &st), 0);
    EXPECT_GE(st.st_nlink, 2u);
    EXPECT_EQ(moved_aside("poestate.lock"), std::vector<std::string>{});
}

// Another user who puts a file of their own at the lock path again the
// moment a run has moved one aside, and holds each with a shared lock (a
// loop of touch and flock -s, as fast as it goes): the run's own lock file
// is made with O_EXCL, so a file planted in that moment is moved aside in
// its turn and never taken for ours.  Opened without it, the planter's
// file was the run's lock: the run waited 10 s for it, or held a lock
// that its owner could take from it.  A run that loses all ten tries goes
// on unlocked and says so; either way it does its work at once.
struct RacedLockRow {
    const char *name;
    std::vector<std::string> args;
};

TEST_F(KelvoractlTrustTest, APlanterRacingEveryMoveNeverGivesTheRunItsFile)
{
    SIMTEST_REQUIRE_SECOND_USER();
    const RacedLockRow rows[] = {
        {"poe_run", {"kelvoractl", "--poe", "1=24v"}},
        {"pin_run", {"kelvoractl", "--pin", "5=1"}},
    };
    const std::regex said(
        "(kelvoractl\\[PID\\]: Moved /tmp/poestate.lock aside to "
        "/tmp/poestate.lock.moved.NAME: not a private file of ours\n)+"
        "(kelvoractl\\[PID\\]: Unable to open lock file /tmp/poestate.lock: File exists\n)?");
    size_t runs = 0, moves = 0;
    for (const RacedLockRow &row : rows) {
        SCOPED_TRACE(row.name);
        empty_tmp();
        // The planter says, through `taken`, when a file of theirs was
        // found locked exclusively: by a run, which took it for its own.
        int taken[2];
        ASSERT_EQ(pipe2(taken, O_CLOEXEC | O_NONBLOCK), 0);
        struct Held {
            int fds[16];
            unsigned next;
        } held{};
        for (int &fd : held.fds)
            fd = -1;
        Repeater planter(root_path("/tmp"), true, [&] {
            const int fd = open("poestate.lock", O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
            if (fd < 0)
                return;
            if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
                write(taken[1], "x", 1) != 1)
                _exit(1);
            int &slot = held.fds[held.next++ % 16];
            if (slot >= 0)
                close(slot);
            slot = fd;
        });
        ASSERT_TRUE(planter.ok());
        // Three runs a row, and more (up to fifteen) until the planter has
        // won a race: on a loaded machine it may lose every one of three.
        for (int k = 0; k < 3 || (k < 15 && moves <= runs); ++k) {
            SCOPED_TRACE("run " + std::to_string(k));
            // Our lock of the run before goes; theirs comes at once.
            unlink(root_path("/tmp/poestate.lock").c_str());
            struct stat st {};
            for (int wait = 0;
                 wait < 1000 && (lstat(root_path("/tmp/poestate.lock").c_str(), &st) != 0 ||
                                 st.st_uid != kOtherUser);
                 ++wait)
                usleep(1000);
            ASSERT_EQ(st.st_uid, kOtherUser);
            clear_trace();
            RunOptions opt;
            opt.timeout_ms = 30000;
            const RunResult r = run(row.args, opt);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(std::regex_match(stable(r.err), said)) << r.err;
            expect_work_done_at_once(row.args);
            ++runs;
            moves += static_cast<size_t>(
                std::count(r.err.begin(), r.err.end(), '\n') -
                (r.err.find("Unable to open lock file") != std::string::npos ? 1 : 0));
        }
        char c;
        EXPECT_EQ(read(taken[0], &c, 1), -1) << "a run held a lock on the planter's file";
        close(taken[0]);
        close(taken[1]);
        for (const std::string &m : moved_aside("poestate.lock"))
            unlink(root_path("/tmp/" + m).c_str());
    }
    // The planter won the moment after a move at least once: otherwise
    // the rows prove nothing about it.
    EXPECT_GT(moves, runs);
}

// A stranger that cannot be moved aside (here every rename fails) is
// never replaced, written into or deleted: the lock is given up after ten
// tries and the run goes on unlocked, as it says, and a save that finds
// it in the way is reported lost.  Every rename failing also fails the
// save's own replacement, which the lock row reports as well.
struct UnmovableRow {
    const char *name;
    const char *entry;
    const char *err;
};

TEST_F(KelvoractlTrustTest, AStrangerThatCannotBeMovedIsLeftWhole)
{
    SIMTEST_REQUIRE_SECOND_USER();
    const UnmovableRow rows[] = {
        {"at_the_lock_path_no_lock", "poestate.lock",
         "kelvoractl[PID]: Unable to open lock file /tmp/poestate.lock: Input/output error\n"
         "kelvoractl[PID]: Unable to save PoE state in /tmp/poestate: Input/output error\n"},
        {"at_the_state_path_no_save", "poestate",
         "kelvoractl[PID]: Unable to save PoE state in /tmp/poestate: Input/output error\n"},
    };
    for (const UnmovableRow &row : rows) {
        SCOPED_TRACE(row.name);
        empty_tmp();
        plant_as_other_user(std::string("printf theirs > ") + row.entry);
        const ino_t theirs = inode(std::string("/tmp/") + row.entry);
        add_fault(sim::kOpRename, -1, -1);
        RunResult r = run({"kelvoractl", "--poe", "1=24v"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(stable(r.err), simtest::libc_text(row.err));
        EXPECT_EQ(latched(), kPort1At24v);
        std::string content;
        EXPECT_TRUE(read_root_file(std::string("/tmp/") + row.entry, &content));
        EXPECT_EQ(content, "theirs");
        EXPECT_EQ(inode(std::string("/tmp/") + row.entry), theirs);
        EXPECT_EQ(moved_aside(row.entry), std::vector<std::string>{});
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
}

// ---- the state file: read ----------------------------------------------

// Each side of the state file's rule: read only when it is a regular file
// of the effective user that nobody else can write, with one name.  A
// file of ones that is trusted says port 2 was powered, so port 2 stays on
// although it has link; any other (a state file of ones that another user
// wrote, or that the group may write, or root's port count linked there,
// whose "24\n" read as powered ports, let PoE go on without a link test)
// counts as no file, and the port is refused.  At the save, what is not ours is moved
// aside whole and reported once, and the string saved is ours.
struct StateReadRow {
    const char *name;
    const char *root_makes;   // in /tmp, or null
    const char *other_makes;  // in /tmp as the other user, or null
    bool fifo;                // the other user's FIFO, giving ones
    bool trusted;
    bool port_count_linked = false;  // the other user links config/port_count there
};

TEST_F(KelvoractlTrustTest, StateFileIsReadOnlyWhenNobodyElseCanWriteIt)
{
    SIMTEST_REQUIRE_SECOND_USER();
    const std::string ones(56, '1');
    const std::string write_ones = "printf " + ones + " > poestate";
    const std::string ours = "umask 077 && " + write_ones;
    const std::string root_0644 = ours + " && chmod 0644 poestate";
    const std::string root_0660 = ours + " && chmod 0660 poestate";
    const std::string root_0602 = ours + " && chmod 0602 poestate";
    const std::string ours_linked = ours + " && ln poestate second-name";
    const StateReadRow rows[] = {
        {"ours_0600_is_read", ours.c_str(), nullptr, false, true},
        {"ours_readable_by_others_is_read", root_0644.c_str(), nullptr, false, true},
        {"ours_writable_by_the_group_counts_as_none", root_0660.c_str(), nullptr, false, false},
        {"ours_writable_by_others_counts_as_none", root_0602.c_str(), nullptr, false, false},
        {"another_users_file_of_ones_counts_as_none", nullptr, write_ones.c_str(), false, false},
        {"another_users_fifo_giving_ones_counts_as_none", nullptr, "mkfifo poestate", true, false},
        {"ours_with_a_second_name_counts_as_none", ours_linked.c_str(), nullptr, false, false},
        {"roots_port_count_linked_there_counts_as_none", nullptr, nullptr, false, false, true},
    };
    const std::string port2_at_48v = bits(
        "00 01 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00");
    for (const StateReadRow &row : rows) {
        SCOPED_TRACE(row.name);
        tmp_with(row.root_makes, row.other_makes);
        if (row.port_count_linked)
            link_as_other_user("config/port_count", "poestate");
        state()->ports[1].status.link = 1;
        OpenFd fifo(row.fifo ? fifo_giving(root_path("/tmp/poestate"), std::string(4096, '1'))
                             : -2);
        ASSERT_NE(fifo.fd, -1);
        const ino_t before = inode("/tmp/poestate");
        RunResult r = run({"kelvoractl", "--poe", "2=48v"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        const std::string want = row.trusted ? port2_at_48v : kAllOff;
        EXPECT_EQ(stable(r.err), row.trusted
                                     ? ""
                                     : "kelvoractl[PID]: Port 2 has link, not enabling PoE\n" +
                                           moved_message("/tmp/poestate"));
        EXPECT_EQ(latched(), want);
        EXPECT_EQ(state_file(), want);
        expect_ours("/tmp/poestate", 0600);
        const std::vector<std::string> moved = moved_aside("poestate");
        if (row.trusted) {
            EXPECT_EQ(moved, std::vector<std::string>{});
        } else {
            ASSERT_EQ(moved.size(), 1u);
            EXPECT_EQ(inode("/tmp/" + moved[0]), before);
        }
        std::string port_count;
        EXPECT_TRUE(read_root_file("/tmp/config/port_count", &port_count));
        EXPECT_EQ(port_count, "24\n");
    }
}

// ---- the state file: save -----------------------------------------------

// A directory planted at the state path (root cannot remove it, and it may
// hold the other user's files) lost every save, and the next run switched
// a powered port off as "was off, has link".  It is moved aside whole,
// reported once, and the string is saved in a file of our own.
TEST_F(KelvoractlTrustTest, DirectoryAtStatePathIsMovedAsideAndTheStringSaved)
{
    SIMTEST_REQUIRE_SECOND_USER();
    plant_as_other_user("mkdir poestate && echo theirs > poestate/file");
    const ino_t theirs = inode("/tmp/poestate");
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(stable(r.err), moved_message("/tmp/poestate"));
    ASSERT_EQ(trace_matching("syslog ").size(), 1u);
    EXPECT_EQ(stable(trace_matching("syslog ")[0]),
              "syslog ident=kelvoractl option=43 facility=136 level=4 text=Moved /tmp/poestate "
              "aside to /tmp/poestate.moved.NAME: not a private file of ours");
    EXPECT_EQ(latched(), kPort1At24v);
    EXPECT_EQ(state_file(), kPort1At24v);
    expect_ours("/tmp/poestate", 0600);
    const std::vector<std::string> moved = moved_aside("poestate");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(inode("/tmp/" + moved[0]), theirs);
    std::string content;
    EXPECT_TRUE(read_root_file("/tmp/" + moved[0] + "/file", &content));
    EXPECT_EQ(content, "theirs\n");
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    // The next run finds its own file: nothing more is moved.
    state()->ports[0].status.link = 1;
    RunResult next = run({"kelvoractl", "--poe", "1=24v"});
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(latched(), kPort1At24v);
    EXPECT_EQ(moved_aside("poestate").size(), 1u);
}

// The in-place save (the replacement failed) writes the whole string at
// the start of our file and cuts the file to its length, so that a
// shorter string (the 12-port model after a 24-port one) leaves nothing
// of the longer one behind it.
TEST_F(KelvoractlTrustTest, InPlaceSaveOfAShorterStringCutsTheFile)
{
    fresh(12);
    write_root_file("/tmp/config/port_count", "12\n");
    write_root_file("/tmp/poestate", std::string(56, '0'));
    chmod(root_path("/tmp/poestate").c_str(), 0600);
    add_fault(sim::kOpRename, -1, 1);
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string want = bits("10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000");
    EXPECT_EQ(KelvoractlTest::latched(sim::kChainPoe), want);
    EXPECT_EQ(state_file(), want);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// The temporary that a run stopped halfway through its save leaves is
// kept while it could still be a live run's, and removed by the first run
// after it has grown older than any run could be.
TEST_F(KelvoractlTrustTest, TemporaryOfAKilledRunIsRemovedLater)
{
    add_fault(sim::kOpStateWrite, -1, 1);
    RunResult killed = run({"kelvoractl", "--poe", "1=24v"});
    EXPECT_EQ(killed.status, 128 + 9);
    const std::vector<std::string> left = temporaries();
    ASSERT_EQ(left.size(), 1u);
    RunResult soon = run({"kelvoractl", "--poe", "1=24v"});
    EXPECT_EQ(soon.err, "");
    EXPECT_EQ(temporaries(), left);
    age(left[0], 120);
    RunResult later = run({"kelvoractl", "--poe", "1=24v"});
    EXPECT_EQ(later.err, "");
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_EQ(state_file(), kPort1At24v);
}

// Temporaries that killed runs left: each side of the rule that a run
// removes only its own regular files of the temporaries' name
// ("poestate.kelvoractl." and six letters or digits, a name that only
// kelvoractl makes) that are more than a minute from now, either way.  The
// killed run's leftover filled /tmp for good; the sweep by the name
// mkstemp alone gives ("poestate." and six) removed an operator's
// /tmp/poestate.backup.  A link by the name is never followed to an old
// file of root's.
struct TemporaryRow {
    const char *name;
    const char *entry;        // the name in /tmp
    const char *root_makes;   // what root made there, or null
    const char *other_makes;  // what the other user made there, or null
    long age_seconds;         // its modification time this long ago
    bool removed;
};

#define KV "poestate.kelvoractl."
// clang-format off
const TemporaryRow kTemporaryRows[] = {
    {"ours_two_minutes_old_is_removed", KV "Ab3xYz", "printf 10 > " KV "Ab3xYz", nullptr, 120,
     true},
    {"ours_of_musls_letters_is_removed", KV "AbCdEf", "printf 10 > " KV "AbCdEf", nullptr, 120,
     true},
    {"ours_from_before_the_clock_was_set_back_is_removed", KV "Qr7sTu",
     "printf 10 > " KV "Qr7sTu", nullptr, -3600, true},
    {"ours_of_a_live_run_is_kept", KV "Ab3xYz", "printf 10 > " KV "Ab3xYz", nullptr, 5, false},
    {"another_users_old_file_is_kept", KV "Ab3xYz", nullptr, "printf 10 > " KV "Ab3xYz", 120,
     false},
    {"our_old_link_is_kept", KV "Ab3xYz", "ln -s /nowhere " KV "Ab3xYz", nullptr, 120, false},
    {"our_old_link_to_an_old_file_of_ours_is_kept", KV "abcdef",
     "printf 10 > old-file && touch -d @$(($(date +%s) - 120)) old-file && "
     "ln -s old-file " KV "abcdef", nullptr, 120, false},
    {"our_old_folder_is_kept", KV "Ab3xYz", "mkdir " KV "Ab3xYz", nullptr, 120, false},
    {"ours_with_a_seventh_letter_is_kept", KV "Ab3xYzW", "printf 10 > " KV "Ab3xYzW", nullptr, 120,
     false},
    {"ours_with_five_letters_is_kept", KV "Ab3xY", "printf 10 > " KV "Ab3xY", nullptr, 120, false},
    {"ours_with_a_dot_is_kept", KV "Ab3.Yz", "printf 10 > " KV "Ab3.Yz", nullptr, 120, false},
    {"old_pattern_backup_of_an_operator_is_kept", "poestate.backup", "printf 10 > poestate.backup",
     nullptr, 120, false},
    {"old_pattern_with_digits_is_kept", "poestate.old001", "printf 10 > poestate.old001", nullptr,
     120, false},
};
#undef KV
// clang-format on

TEST_F(KelvoractlTrustTest, StaleTemporariesOfOursAloneAreRemoved)
{
    SIMTEST_REQUIRE_SECOND_USER();
    for (const TemporaryRow &row : kTemporaryRows) {
        SCOPED_TRACE(row.name);
        tmp_with(row.root_makes, row.other_makes);
        age(row.entry, row.age_seconds);
        RunResult r = run({"kelvoractl", "--poe", "1=24v"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(state_file(), kPort1At24v);
        EXPECT_EQ(inode("/tmp/" + std::string(row.entry)) == 0, row.removed);
    }
}

// A full tmpfs (no free page, no free inode: logs fill a switch's /tmp)
// made the save fail in silence, and the next run would take the powered
// port for an off one.  Over a state file of ours the string is written in
// place, which needs neither.  Another user's state file is never written
// into: it is moved aside whole (a rename needs no inode), and with no
// room for a file of ours the lost save is reported.  So is a file of ours
// with a second name: another user's link of root's port count at the
// state path had the in-place save write the PoE string over the port
// count, and every later run took the 8-port layout.
enum class StateAtSave { kOurs, kTheirs, kPortCountLinked };

struct FullTmpRow {
    const char *name;
    StateAtSave state;
};

TEST_F(KelvoractlTrustTest, FullTmpfsSavesInPlaceOnlyOverOurOwnFile)
{
    SIMTEST_REQUIRE_SECOND_USER();
    const FullTmpRow rows[] = {
        {"own_state_file_is_rewritten_in_place", StateAtSave::kOurs},
        {"foreign_state_file_is_moved_aside_and_the_lost_save_reported", StateAtSave::kTheirs},
        {"port_count_linked_as_state_file_is_moved_aside_unwritten", StateAtSave::kPortCountLinked},
    };
    for (const FullTmpRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(24);
        const std::string tmp = root_path("/tmp");
        const std::vector<std::string> got =
            in_own_mount_namespace([&]() -> std::vector<std::string> {
                if (mount("tmpfs", tmp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                          "size=64k,nr_inodes=16,mode=1777") != 0)
                    return {std::string("mount: ") + strerror(errno)};
                // What earlier runs left: the lock, the state file, the port count.
                const std::pair<const char *, std::string> files[] = {
                    {"/poestate.lock", ""}, {"/poestate", kAllOff}, {"/config/port_count", "24\n"}};
                mkdir((tmp + "/config").c_str(), 0755);
                for (const auto &f : files) {
                    const int fd =
                        open((tmp + f.first).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                    if (fd < 0 || write(fd, f.second.data(), f.second.size()) !=
                                      static_cast<ssize_t>(f.second.size()))
                        return {std::string("plant ") + f.first};
                    close(fd);
                }
                if (row.state == StateAtSave::kTheirs &&
                    chown((tmp + "/poestate").c_str(), kOtherUser, kOtherUser) != 0)
                    return {std::string("chown: ") + strerror(errno)};
                // Made by root in the other user's place: here users may
                // not link files they do not own.
                if (row.state == StateAtSave::kPortCountLinked &&
                    (unlink((tmp + "/poestate").c_str()) != 0 ||
                     link((tmp + "/config/port_count").c_str(), (tmp + "/poestate").c_str()) != 0))
                    return {std::string("link: ") + strerror(errno)};
                // Every page, then every inode.
                const int filler =
                    open((tmp + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                const std::string page(4096, 'x');
                while (filler >= 0 && write(filler, page.data(), page.size()) > 0) {
                }
                close(filler);
                for (int k = 0; k < 100; ++k) {
                    const int fd = open((tmp + "/inode" + std::to_string(k)).c_str(),
                                        O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                    if (fd < 0)
                        break;
                    close(fd);
                }
                if (open((tmp + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) >= 0 ||
                    errno != ENOSPC)
                    return {"the tmpfs is not full"};
                RunResult r = run({"kelvoractl", "--poe", "1=24v"});
                std::string saved = "<none>";
                read_root_file("/tmp/poestate", &saved);
                const std::vector<std::string> moved = moved_aside("poestate");
                std::string aside = "<none>";
                if (moved.size() == 1u)
                    read_root_file("/tmp/" + moved[0], &aside);
                std::string port_count = "<none>";
                read_root_file("/tmp/config/port_count", &port_count);
                return {std::to_string(r.status), r.out, stable(r.err), saved, aside, port_count};
            });
        ASSERT_EQ(got.size(), 6u) << got[0];
        EXPECT_EQ(got[0], "0");
        EXPECT_EQ(got[1], "");
        EXPECT_EQ(latched(), kPort1At24v);
        EXPECT_EQ(got[5], "24\n");
        if (row.state == StateAtSave::kOurs) {
            EXPECT_EQ(got[2], "");
            EXPECT_EQ(got[3], kPort1At24v);
            EXPECT_EQ(got[4], "<none>");
        } else {
            EXPECT_EQ(got[2],
                      moved_message("/tmp/poestate") +
                          simtest::libc_text("kelvoractl[PID]: Unable to save PoE state "
                                             "in /tmp/poestate: No space left on device\n"));
            EXPECT_EQ(got[3], "<none>");
            // Moved whole and unwritten.
            EXPECT_EQ(got[4], row.state == StateAtSave::kTheirs ? kAllOff : "24\n");
        }
    }
}

// ---- the port count file ------------------------------------------------

// Each side of the port count's rules: the file is read only through a
// /tmp/config that is a real folder (not a link) of root's or ours that
// nobody else can write, and only when it is a regular file of root's or
// ours that nobody else can write.  Anything else chose the model (a
// wrong one gives readback failures and no PoE at all): in another user's
// folder, or through their link to a folder, even a file of root's was
// theirs to pick or to delete.  Then the default 12 holds.  "%d" skips any
// amount of white space: 200 blanks before the number are read past,
// which a 127-byte read was not.
struct PortCountRow {
    const char *name;
    const char *root_makes;   // in /tmp, or null
    const char *other_makes;  // in /tmp as the other user, or null
    const char *fifo_gives;   // what a FIFO at config/port_count keeps giving, or null
    int model;                // the switch the run should find
    const char *said;         // what the run says of a port count it refused
};

// A port count file that is there but refused was ignored in silence: a
// 24-port switch whose image made /tmp/config under umask 002 ran as the
// 12-port model and ended every PoE request with "Unable to set PoE after
// 10 attempts", nothing naming the cause.  It is said once, with the rule
// that the folder or the file there fails; no folder, or none of the file
// in a folder that passes, is no news.
constexpr char kFolderRefused[] =
    "kelvoractl[PID]: Not reading /tmp/config/port_count: /tmp/config is not a real folder of "
    "root's or ours that nobody else can write\n";
constexpr char kFileRefused[] =
    "kelvoractl[PID]: Not reading /tmp/config/port_count: /tmp/config/port_count is not a "
    "regular file of root's or ours that nobody else can write\n";

TEST_F(KelvoractlTrustTest, PortCountFileChoosesTheModelOnlyWhenTrusted)
{
    SIMTEST_REQUIRE_SECOND_USER();
    const std::string blanks_then_24 =
        "mkdir -m 0755 config && printf '" + std::string(200, ' ') + "24\\n' > config/port_count";
    const PortCountRow rows[] = {
        {"roots_folder_and_file_are_read", blanks_then_24.c_str(), nullptr, nullptr, 24, ""},
        {"roots_file_readable_by_others_is_read",
         "mkdir -m 0755 config && echo 24 > config/port_count && chmod 0644 config/port_count",
         nullptr, nullptr, 24, ""},
        {"no_folder_is_the_default_unsaid", nullptr, nullptr, nullptr, 12, ""},
        {"roots_folder_without_the_file_is_the_default_unsaid", "mkdir -m 0755 config", nullptr,
         nullptr, 12, ""},
        {"another_users_empty_folder_counts_as_none", nullptr, "mkdir config", nullptr, 12,
         kFolderRefused},
        {"roots_file_writable_by_the_group_counts_as_none",
         "mkdir -m 0755 config && echo 24 > config/port_count && chmod 0664 config/port_count",
         nullptr, nullptr, 12, kFileRefused},
        {"another_users_file_in_roots_folder_counts_as_none",
         "mkdir -m 0755 config && echo 24 > config/port_count && chown 65534 config/port_count",
         nullptr, nullptr, 12, kFileRefused},
        {"fifo_giving_24_counts_as_none", "mkdir -m 0755 config && mkfifo config/port_count",
         nullptr, "24\n", 12, kFileRefused},
        {"link_in_roots_folder_to_roots_file_counts_as_none",
         "mkdir -m 0755 config && echo 24 > real24 && ln -s ../real24 config/port_count", nullptr,
         nullptr, 12, kFileRefused},
        {"roots_folder_writable_by_the_group_counts_as_none",
         "mkdir -m 0775 config && echo 24 > config/port_count", nullptr, nullptr, 12,
         kFolderRefused},
        {"roots_sticky_folder_writable_by_others_counts_as_none",
         "mkdir -m 1777 config && echo 24 > config/port_count", nullptr, nullptr, 12,
         kFolderRefused},
        {"another_users_folder_holding_roots_file_counts_as_none", "echo 24 > config/port_count",
         "mkdir -m 0755 config", nullptr, 12, kFolderRefused},
        {"another_users_file_in_their_folder_counts_as_none", nullptr,
         "mkdir config && echo 24 > config/port_count", nullptr, 12, kFolderRefused},
        {"another_users_file_at_the_folders_name_counts_as_none", nullptr, "echo 24 > config",
         nullptr, 12, kFolderRefused},
        {"link_to_roots_folder_holding_24_counts_as_none",
         "mkdir -m 0755 real && echo 24 > real/port_count", "ln -s real config", nullptr, 12,
         kFolderRefused},
    };
    for (const PortCountRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(row.model);
        // Someone else may have made /tmp/config before root did.
        remove_tree(root_path("/tmp/config"));
        remove_tree(root_path("/tmp/real"));
        unlink(root_path("/tmp/real24").c_str());
        plant_as_other_user("true");
        if (row.other_makes != nullptr)
            plant_as_other_user(row.other_makes);
        if (row.root_makes != nullptr)
            as_root(row.root_makes);
        OpenFd fifo(row.fifo_gives != nullptr
                        ? fifo_giving(root_path("/tmp/config/port_count"), row.fifo_gives)
                        : -2);
        ASSERT_NE(fifo.fd, -1);
        RunResult r = run({"kelvoractl", "-v", "--poe", "1=24v"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(without_pids(r.err), row.said);
        EXPECT_EQ(trace_matching("syslog ").size(), *row.said != '\0' ? 1u : 0u);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
                  row.model == 24 ? "using 56 bits\n" : "using 32 bits\n");
        EXPECT_EQ(state()->chains[sim::kChainPoe].latches, 1u);
    }
}

// A link to a device as the port count file was opened as root (opening
// some devices, a watchdog for one, has effects of its own).  The device
// here is a private node with /dev/zero's numbers, watched for opens.
TEST_F(KelvoractlTrustTest, PortCountLinkToDeviceIsNeverOpened)
{
    SIMTEST_REQUIRE_SECOND_USER();
    fresh(12);
    const std::string devdir = dir() + "/dev";
    ASSERT_EQ(mkdir(devdir.c_str(), 0755), 0);
    remove_tree(root_path("/tmp/config"));
    plant_as_other_user("mkdir config && ln -s " + devdir + "/zero config/port_count");
    const std::vector<std::string> got = in_own_mount_namespace([&]() -> std::vector<std::string> {
        const std::string node = devdir + "/zero";
        if (mount("tmpfs", devdir.c_str(), "tmpfs", MS_NOSUID, "size=4k,mode=0755") != 0 ||
            mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0)
            return {std::string("device node: ") + strerror(errno)};
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, node.c_str(), IN_OPEN) < 0)
            return {std::string("inotify: ") + strerror(errno)};
        RunResult r = run({"kelvoractl", "-v", "--poe", "1=24v"});
        char events[4096];
        const bool opened = read(watch, events, sizeof events) > 0;
        return {std::to_string(r.status), r.out.substr(0, r.out.find('\n') + 1), r.err,
                opened ? "opened" : "never opened"};
    });
    ASSERT_EQ(got.size(), 4u) << got[0];
    EXPECT_EQ(got[0], "0");
    EXPECT_EQ(got[1], "using 32 bits\n");
    EXPECT_EQ(without_pids(got[2]), kFolderRefused);
    EXPECT_EQ(got[3], "never opened");
}

// ---- standard descriptors -----------------------------------------------

// With a standard descriptor closed, the lock file took its number and the
// run's prints or messages went into it.  Now the lock and the state file
// hold only what they should, and the output goes nowhere.
struct ClosedFdRow {
    const char *name;
    int fd;
};

TEST_F(KelvoractlTrustTest, ClosedStandardDescriptorsTakeNoFileOutput)
{
    const ClosedFdRow rows[] = {
        {"stdin_closed", 0},
        {"stdout_closed", 1},
        {"stderr_closed", 2},
    };
    const std::string want = bits(
        "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00");
    for (const ClosedFdRow &row : rows) {
        SCOPED_TRACE(row.name);
        unlink(root_path("/tmp/poestate").c_str());
        unlink(root_path("/tmp/poestate.lock").c_str());
        clear_trace();
        state()->ports[2].status.link = 1;
        RunOptions opt;
        opt.closed_fd = row.fd;
        RunResult r = run({"kelvoractl", "-v", "--poe", "1=24v", "3=48v"}, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.empty(), row.fd == 1);
        EXPECT_EQ(without_pids(r.err),
                  row.fd == 2 ? "" : "kelvoractl[PID]: Port 3 has link, not enabling PoE\n");
        std::string lock = "<none>";
        read_root_file("/tmp/poestate.lock", &lock);
        EXPECT_EQ(lock, "");
        EXPECT_EQ(state_file(), want);
        EXPECT_EQ(latched(), want);
        EXPECT_EQ(trace_matching("syslog ").size(), 1u);
    }
}

// The other programs: the stand-in library keeps its trace file open, as
// the switch's library keeps its device, and with standard output closed
// that file took descriptor 1 and the program's output.
struct OtherProgramRow {
    const char *name;
    std::vector<std::string> args;
};

TEST_F(KelvoractlTrustTest, ClosedStdoutSendsNoOutputIntoTheLibrarysFiles)
{
    const OtherProgramRow rows[] = {
        {"portctl_show_with_stdout_closed", {"portctl", "-p", "3"}},
        {"vlanctl_list_with_stdout_closed", {"vlanctl", "-l", "1-3"}},
        {"vlanctl_members_with_stdout_closed", {"vlanctl", "members", "5"}},
    };
    for (const OtherProgramRow &row : rows) {
        SCOPED_TRACE(row.name);
        clear_trace();
        RunOptions opt;
        opt.closed_fd = 1;
        RunResult r = run(row.args, opt);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(trace().empty());
        EXPECT_EQ(trace_matching("Port "), std::vector<std::string>{});
        EXPECT_EQ(trace_matching("Members "), std::vector<std::string>{});
    }
}

}  // namespace
