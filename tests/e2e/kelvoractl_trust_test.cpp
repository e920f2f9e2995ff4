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
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/kelvoractl_support.h"
#include "tests/support/sim_fixture.h"

namespace {

using kelvoractl_test::bits;
using kelvoractl_test::without_pids;
using simtest::RunOptions;
using simtest::RunResult;

constexpr uid_t kOtherUser = 65534;

// The 24-port PoE strings of the rows.
const std::string kAllOff(56, '0');
const std::string kPort1At24v =
    bits("10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00");

// A process of the other user that made `name` in `dir` (a FIFO when
// fifo, else a regular file) and holds a shared lock on it until the
// holder goes out of scope.
class ForeignHolder {
public:
    ForeignHolder(const std::string &dir, const std::string &name, bool fifo)
    {
        int ready[2], release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            const bool made =
                chdir(dir.c_str()) == 0 && setgroups(0, nullptr) == 0 &&
                setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                (fifo ? mkfifo(name.c_str(), 0644) == 0
                      : close(open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644)) == 0);
            const int fd = made ? open(name.c_str(), O_RDWR | O_NONBLOCK) : -1;
            if (fd < 0 || flock(fd, LOCK_SH) != 0)
                _exit(1);
            if (write(ready[1], "r", 1) != 1)
                _exit(1);
            char c;
            while (read(release[0], &c, 1) < 0 && errno == EINTR) {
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
    ~ForeignHolder()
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
    ForeignHolder(const ForeignHolder &) = delete;
    ForeignHolder &operator=(const ForeignHolder &) = delete;

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool ok_ = false;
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

    // A file that the program made for itself: a regular file of this
    // process's effective user, mode 0600, one name.
    void expect_ours(const std::string &abs_path, mode_t mode)
    {
        struct stat st;
        ASSERT_EQ(lstat(root_path(abs_path).c_str(), &st), 0) << abs_path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << abs_path;
        EXPECT_EQ(st.st_uid, geteuid()) << abs_path;
        EXPECT_EQ(st.st_mode & 07777, mode) << abs_path;
        EXPECT_EQ(st.st_nlink, 1u) << abs_path;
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

// Another user's lock file, or a FIFO, held with a shared lock: today's
// run waited for it for ever.  It is not ours: the run replaces it with
// its own and ends at once, without a pause.
struct LockRow {
    const char *name;
    bool fifo;
    std::vector<std::string> args;
};

TEST_F(KelvoractlTrustTest, ForeignLockFileNeverHangsTheRun)
{
    SIMTEST_REQUIRE_SECOND_USER();
    const LockRow rows[] = {
        {"held_foreign_lock_file_poe", false, {"kelvoractl", "--poe", "1=24v"}},
        {"held_foreign_lock_file_pin", false, {"kelvoractl", "--pin", "5=1"}},
        {"held_fifo_at_lock_path_poe", true, {"kelvoractl", "--poe", "1=24v"}},
    };
    for (const LockRow &row : rows) {
        SCOPED_TRACE(row.name);
        unlink(root_path("/tmp/poestate.lock").c_str());
        plant_as_other_user("true");  // /tmp world-writable and sticky
        ForeignHolder holder(root_path("/tmp"), "poestate.lock", row.fifo);
        ASSERT_TRUE(holder.ok());
        clear_trace();
        RunOptions opt;
        opt.timeout_ms = 20000;
        RunResult r = run(row.args, opt);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(trace_matching("usleep 10000"), std::vector<std::string>{});
        if (row.args[1] == "--poe")
            EXPECT_EQ(latched(), kPort1At24v);
        else
            EXPECT_EQ(trace_matching("vtss_gpio_write 0 5 "),
                      std::vector<std::string>{"vtss_gpio_write 0 5 1 = 0"});
        expect_ours("/tmp/poestate.lock", 0600);
    }
}

// ---- the state file: read -----------------------------------------------

// A state file that another user wrote (every port "powered") was trusted,
// so a port with link got PoE without a link test.  Now it counts as no
// file: the port is refused, and the string saved is ours.
struct StateReadRow {
    const char *name;
    bool fifo;
};

TEST_F(KelvoractlTrustTest, ForeignStateFileNeverBypassesTheLinkRule)
{
    SIMTEST_REQUIRE_SECOND_USER();
    const StateReadRow rows[] = {
        {"foreign_state_file_of_ones", false},
        {"fifo_at_state_path_giving_ones", true},
    };
    for (const StateReadRow &row : rows) {
        SCOPED_TRACE(row.name);
        unlink(root_path("/tmp/poestate").c_str());
        state()->ports[1].status.link = 1;
        const std::string ones(56, '1');
        plant_as_other_user(row.fifo ? "mkfifo poestate" : "printf " + ones + " > poestate");
        OpenFd fifo(row.fifo ? fifo_giving(root_path("/tmp/poestate"), std::string(4096, '1'))
                             : -1);
        ASSERT_TRUE(!row.fifo || fifo.fd >= 0);
        RunResult r = run({"kelvoractl", "--poe", "2=48v"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(without_pids(r.err), "kelvoractl[PID]: Port 2 has link, not enabling PoE\n");
        EXPECT_EQ(latched(), kAllOff);
        EXPECT_EQ(state_file(), kAllOff);
        expect_ours("/tmp/poestate", 0600);
    }
}

// ---- the state file: save -----------------------------------------------

// A directory planted at the state path made the save fail in silence.  It
// is left alone (it may hold the other user's files) and the lost save is
// logged, with the reason.
TEST_F(KelvoractlTrustTest, DirectoryAtStatePathMakesTheLostSaveLogged)
{
    SIMTEST_REQUIRE_SECOND_USER();
    plant_as_other_user("mkdir poestate && echo theirs > poestate/file");
    RunResult r = run({"kelvoractl", "--poe", "1=24v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_pids(r.err),
              "kelvoractl[PID]: Unable to save PoE state in /tmp/poestate: Is a directory\n");
    EXPECT_EQ(trace_matching("syslog "),
              std::vector<std::string>{
                  "syslog ident=kelvoractl option=43 facility=136 level=4 "
                  "text=Unable to save PoE state in /tmp/poestate: Is a directory\\n"});
    EXPECT_EQ(latched(), kPort1At24v);
    std::string theirs;
    EXPECT_TRUE(read_root_file("/tmp/poestate/file", &theirs));
    EXPECT_EQ(theirs, "theirs\n");
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A full tmpfs (no free page, no free inode: logs fill a switch's /tmp)
// made the save fail in silence, and the next run would take the powered
// port for an off one.  The string is written over the old file in place,
// which needs neither.
TEST_F(KelvoractlTrustTest, FullTmpfsStillSavesTheLatchedString)
{
    SIMTEST_REQUIRE_SECOND_USER();
    const std::string tmp = root_path("/tmp");
    const std::vector<std::string> got = in_own_mount_namespace([&]() -> std::vector<std::string> {
        if (mount("tmpfs", tmp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                  "size=64k,nr_inodes=16,mode=1777") != 0)
            return {std::string("mount: ") + strerror(errno)};
        // What earlier runs left: the lock, the state file, the port count.
        const std::pair<const char *, std::string> files[] = {
            {"/poestate.lock", ""}, {"/poestate", kAllOff}, {"/config/port_count", "24\n"}};
        mkdir((tmp + "/config").c_str(), 0755);
        for (const auto &f : files) {
            const int fd = open((tmp + f.first).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || write(fd, f.second.data(), f.second.size()) !=
                              static_cast<ssize_t>(f.second.size()))
                return {std::string("plant ") + f.first};
            close(fd);
        }
        // Every page, then every inode.
        const int filler = open((tmp + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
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
        std::string saved;
        read_root_file("/tmp/poestate", &saved);
        return {std::to_string(r.status), r.out, r.err, saved};
    });
    ASSERT_EQ(got.size(), 4u) << got[0];
    EXPECT_EQ(got[0], "0");
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2], "");
    EXPECT_EQ(latched(), kPort1At24v);
    EXPECT_EQ(got[3], kPort1At24v);
}

// ---- the port count file ------------------------------------------------

// A port count file that is a FIFO, or another user's file, chose the
// model (a wrong one gives readback failures and no PoE at all); now
// either keeps the default 12.  "%d" skips any amount of white space: 200
// blanks before the number are read past, which a 127-byte read was not.
struct PortCountRow {
    const char *name;
    const char *other_user_plants;  // a command, or null
    const char *fifo_gives;         // what the planted FIFO keeps giving, or null
    const char *own_file;           // a file of root's own, or null
    int model;                      // the switch the run should find
};

TEST_F(KelvoractlTrustTest, PortCountFileChoosesTheModelOnlyWhenTrusted)
{
    SIMTEST_REQUIRE_SECOND_USER();
    const std::string blanks_then_24 = std::string(200, ' ') + "24\n";
    const PortCountRow rows[] = {
        {"port_count_fifo_giving_24", "mkdir config && mkfifo config/port_count", "24\n", nullptr,
         12},
        {"port_count_other_users_file_of_24", "mkdir config && echo 24 > config/port_count",
         nullptr, nullptr, 12},
        {"port_count_200_blanks_then_24", nullptr, nullptr, blanks_then_24.c_str(), 24},
    };
    for (const PortCountRow &row : rows) {
        SCOPED_TRACE(row.name);
        fresh(row.model);
        // Someone else may have made /tmp/config before root did.
        remove_tree(root_path("/tmp/config"));
        if (row.other_user_plants != nullptr)
            plant_as_other_user(row.other_user_plants);
        if (row.own_file != nullptr)
            write_root_file("/tmp/config/port_count", row.own_file);
        OpenFd fifo(row.fifo_gives != nullptr
                        ? fifo_giving(root_path("/tmp/config/port_count"), row.fifo_gives)
                        : -2);
        ASSERT_NE(fifo.fd, -1);
        RunResult r = run({"kelvoractl", "-v", "--poe", "1=24v"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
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
    EXPECT_EQ(got[2], "");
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
