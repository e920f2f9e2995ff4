// kelvoractl: sets the PoE outputs or the PoE indicator LEDs of the switch
// ports by shifting a bit string into a chain of shift registers on GPIO
// lines of the switch chip, verifying it by readback before latching it;
// or drives a single GPIO line.  Models with more than 8 ports first get
// their I2C expander initialised.  Failures are reported through syslog,
// not through the exit status, which is 0 on every path.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <linux/i2c-dev.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelvoractl/bitstring.h"
#include "kelvoractl/cmdline.h"
#include "switchlib/vtss_switch.h"

using kelvoractl::ChainMode;
using kelvoractl::ChainPins;

extern "C" {

// Process-wide settings, under the names the device's tooling knows.
int verbose = 0;
int poe = 0;
int poe_led = 0;
int port_count = 12;
int microsecondDelay = 50;
const char *ports[kelvoractl::kPortSlots] = {};

void createNotification(const char *format, ...) __attribute__((format(printf, 1, 2)));
int gpio_read(int gpio);
void gpio_write(int gpio, int value);
void gpio_mode_set(int gpio, int mode);
int portHasLink(int port);
int ctl2();
void ctl();
int i2c_read(int reg);
int i2c_write(int reg, int value);

}  // extern "C"

namespace {

// Every path ends with 0, failures included: they are reported to syslog.
constexpr int kExitDone = 0;

constexpr int kAttempts = 10;
constexpr useconds_t kRetryPauseUs = 100000;
constexpr int kI2cTries = 5;
constexpr long kExpanderAddress = 0x41;
constexpr int kExpanderValue = 249;
// The bare start-up loop never ends with a dead expander; three writes
// are plenty for one that needs a second try.
constexpr int kExpanderMaxWrites = 3;

constexpr const char *kTmpPath = "/tmp";
constexpr const char *kStatePath = "/tmp/poestate";
constexpr const char *kLockPath = "/tmp/poestate.lock";
constexpr const char *kConfigPath = "/tmp/config";

// A stranger at the lock or the state path is moved aside and our own
// file made in its place; a few tries cover a second run doing the same at
// the same moment, or someone planting again as fast as they can.
constexpr int kClaimTries = 10;
// The longest run, every device failing, takes about 8.8 s; a holder that
// keeps the lock longer than 10 s is stuck, or is not one of our runs.
constexpr useconds_t kLockPauseUs = 10000;
constexpr int kLockPauses = 1000;
// A temporary of the state file lives for the moment of one save; one
// older than a minute (the longest run, its wait for the lock included,
// takes under 20 s) was left by a run that was killed.  A clock set back
// at boot puts such a leftover in the future: as far the other way counts
// as old too.
constexpr time_t kStaleTemporarySeconds = 60;
// "%d" skips any amount of white space; this much of the file is read.
constexpr int kPortCountTextMax = 64 * 1024;

struct PinRequest {
    int number = -1;  // -1: no --pin
    int value = 0;
};

// Reads the options; false when the run ends here (help, a bad option).
bool parse_options(int argc, char **argv, PinRequest *pin)
{
    static const struct option kLongOptions[] = {
        {"verbose", no_argument, nullptr, 'v'},   {"help", no_argument, nullptr, 'h'},
        {"poe_led", no_argument, nullptr, 'b'},   {"poe", no_argument, nullptr, 'c'},
        {"pin", required_argument, nullptr, 'd'}, {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "vhabcd:", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'v':
            ++verbose;
            break;
        case 'h':
            printf(
                "Usage: %s [-hv] [--pin <num>=<0|1>] | [--poe <port>=<off|24v|48v|48vh> ...] | "
                "[--poe_led <port>=<off|24v|48v|48vh> ...]\n --poe: set PoE on ports\n"
                " --poe_led: Set PoE leds on ports\n --pin: Set GPIO pin\n -v: Verbose\n"
                " -h: Display this\n",
                argv[0]);
            return false;
        case 'b':
            poe_led = 1;
            break;
        case 'c':
            poe = 1;
            break;
        case 'd':
            kelvoractl::parse_pin_arg(optarg, &pin->number, &pin->value);
            break;
        case 'a':  // in the option string, but has never had a handler
        case '?':  // getopt_long has printed its diagnostic
        default:
            return false;
        }
    }
    return true;
}

// Backing store of the words in ports: one slot per port, so a later word
// for the same port simply takes the slot over and nothing is allocated.
char port_words[kelvoractl::kPortSlots][kelvoractl::kWordMax + 1];

// Stores the "<port>=<word>" arguments in ports; anything else, and port
// numbers outside 1 to 26, are skipped silently.
void store_port_words(int argc, char **argv)
{
    for (int k = optind; k < argc; ++k) {
        int port = 0;
        char word[kelvoractl::kWordMax + 1];
        if (!kelvoractl::parse_port_word(argv[k], &port, word)) {
            continue;
        }
        if (port < 1 || port > kelvoractl::kPortSlots) {
            continue;
        }
        memcpy(port_words[port - 1], word, sizeof word);
        ports[port - 1] = port_words[port - 1];
    }
}

// On the switch the programs run as root beside a world-writable /tmp: an
// entry there that another user could have made, changed or opened is not
// ours.  An entry is used only when it has the type wanted, belongs to the
// effective user (or to root, where root_too), has none of the mode bits
// in denied, and, where one_link, no second name that someone could keep.
struct Trust {
    mode_t type;
    bool root_too;
    mode_t denied;
    bool one_link;
};
// flock needs only a read descriptor: nobody else may open the lock at all.
constexpr Trust kLockTrust{S_IFREG, false, S_IRWXG | S_IRWXO, true};
constexpr Trust kStateTrust{S_IFREG, false, S_IWGRP | S_IWOTH, false};
constexpr Trust kTemporaryTrust{S_IFREG, false, 0, false};
constexpr Trust kConfigTrust{S_IFDIR, true, S_IWGRP | S_IWOTH, false};
constexpr Trust kPortCountTrust{S_IFREG, true, S_IWGRP | S_IWOTH, false};

bool trusted(const struct stat &st, const Trust &t)
{
    return (st.st_mode & S_IFMT) == t.type &&
           (st.st_uid == geteuid() || (t.root_too && st.st_uid == 0)) &&
           (st.st_mode & t.denied) == 0 && (!t.one_link || st.st_nlink == 1);
}

bool fd_trusted(int fd, const Trust &t)
{
    struct stat st;
    return fstat(fd, &st) == 0 && trusted(st, t);
}

// The real clock's time; *nanoseconds gets its fraction.
time_t now(uint32_t *nanoseconds)
{
    struct timespec ts {};
    static_cast<void>(clock_gettime(CLOCK_REALTIME, &ts));
    *nanoseconds = static_cast<uint32_t>(ts.tv_nsec);
    return ts.tv_sec;
}

// Renames the entry at path, of any type, to a new name beside it,
// "<path>.moved.<8 hex digits>", and reports it once.  Another user may
// not be able to remove what they put there, and what is in it is theirs:
// root may rename another user's entry in a sticky /tmp, and nothing of it
// is deleted.  The new name comes from the clock's nanoseconds, which
// nobody can plant ahead of, and is looked at first.  False with errno
// when the entry stays (EEXIST: the name was taken, try again); true also
// when it is gone already.
bool move_aside(const char *path)
{
    char aside[64];
    const size_t len = strlen(path);
    memcpy(aside, path, len);
    memcpy(aside + len, ".moved.", 7);
    uint32_t v;
    static_cast<void>(now(&v));
    for (int k = 0; k < 8; ++k)
        aside[len + 7 + k] = "0123456789abcdef"[(v >> (28 - 4 * k)) & 15];
    aside[len + 15] = '\0';
    struct stat st;
    if (lstat(aside, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    if (rename(path, aside) != 0)
        return errno == ENOENT;
    createNotification("Moved %s aside to %s: not a private file of ours\n", path, aside);
    return true;
}

char port_count_text[kPortCountTextMax + 1];

// port_count keeps 12 unless a regular file that only root or we can write
// holds a number, in a /tmp/config that is a real folder of root's or ours
// that nobody else can write: in anyone else's folder, or through a link,
// the file that is there (even one of root's) was chosen by someone else.
// Never opened through a link, and never a device or a FIFO: opening some
// devices has effects of its own, and O_NONBLOCK keeps even the open of a
// FIFO from waiting.
void read_port_count()
{
    const int dir = open(kConfigPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    const int fd = fd_trusted(dir, kConfigTrust)
                       ? openat(dir, "port_count", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                       : -1;
    close(dir);
    if (fd < 0)
        return;
    const bool ours = fd_trusted(fd, kPortCountTrust);
    int got = 0;
    while (ours && got < kPortCountTextMax) {
        const ssize_t n =
            read(fd, port_count_text + got, static_cast<size_t>(kPortCountTextMax - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<int>(n);
    }
    close(fd);
    port_count_text[got] = '\0';
    kelvoractl::scan_int_lenient(port_count_text, &port_count);
}

// The lock file's descriptor, or -1 with errno.  One that is not ours is
// moved aside and our own made in its place with O_EXCL, so that nobody
// else can hold our lock; in a sticky /tmp nobody else can move ours.
int open_lock_file()
{
    constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int err = EEXIST;
    for (int t = 0; t < kClaimTries; ++t) {
        int fd = open(kLockPath, kFlags, 0600);
        if (fd >= 0 && fd_trusted(fd, kLockTrust))
            return fd;
        if (fd >= 0)
            close(fd);
        if (!move_aside(kLockPath)) {
            err = errno;
            continue;
        }
        fd = open(kLockPath, kFlags | O_EXCL, 0600);
        if (fd >= 0)
            return fd;
        err = errno;
    }
    errno = err;
    return -1;
}

// Waits for the lock with pauses, never for ever.  0, or the reason it
// was not taken (ETIMEDOUT after 10 s).
int wait_for_lock(int fd)
{
    for (int pauses = 0;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err != EWOULDBLOCK) {
            return err;
        }
        if (pauses == kLockPauses) {
            return ETIMEDOUT;
        }
        usleep(kLockPauseUs);
        ++pauses;
    }
}

// Serialises runs: an interleaved shift would latch a string nobody asked
// for.  The lock is held until the process ends.  Without it the run goes
// on as it always did, after saying so.
void take_run_lock()
{
    const int fd = open_lock_file();
    if (fd < 0) {
        const int err = errno;
        createNotification("Unable to open lock file %s: %s\n", kLockPath, strerror(err));
        return;
    }
    const int err = wait_for_lock(fd);
    if (err != 0) {
        createNotification("Unable to lock %s: %s\n", kLockPath, strerror(err));
        close(fd);
    }
}

// The bare pin path: no pause, no readback, results ignored.
void drive_single_pin(const PinRequest &pin)
{
    printf("Setting pin %d to %d\n", pin.number, pin.value);
    const auto gpio = static_cast<vtss_gpio_no_t>(pin.number);
    static_cast<void>(vtss_gpio_mode_set(nullptr, 0, gpio, VTSS_GPIO_OUT));
    static_cast<void>(vtss_gpio_write(nullptr, 0, gpio, static_cast<uint8_t>(pin.value & 0xff)));
}

// The saved PoE string, nbits characters and a terminator.  What the file
// lacks counts as '0', all of it when it is not a regular file that only
// we can write (another user's file, a FIFO, a link): every port then
// counts as off and meets the link rule, which can only refuse more.
// O_NONBLOCK: a FIFO in its place must not stall the run.
void read_saved_state(char *saved, int nbits)
{
    memset(saved, '0', static_cast<size_t>(nbits));
    saved[nbits] = '\0';
    const int fd = open(kStatePath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const bool ours = fd_trusted(fd, kStateTrust);
    int got = 0;
    while (ours && got < nbits) {
        const ssize_t n = read(fd, saved + got, static_cast<size_t>(nbits - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<int>(n);
    }
    close(fd);
}

// false with errno on failure.
bool write_all(int fd, const char *data, int len)
{
    while (len > 0) {
        const ssize_t n = write(fd, data, static_cast<size_t>(len));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        data += n;
        len -= static_cast<int>(n);
    }
    return true;
}

// Replaces the state file as a whole through a temporary, so that a crash
// leaves the previous one intact.  0, or the reason it failed (the
// temporary is then gone).
int replace_state(const char *bits, int nbits)
{
    char tmp[] = "/tmp/poestate.XXXXXX";
    const int fd = mkstemp(tmp);
    if (fd < 0) {
        return errno;
    }
    int err = write_all(fd, bits, nbits) ? 0 : errno;
    if (close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && rename(tmp, kStatePath) != 0) {
        err = errno;
    }
    if (err != 0) {
        unlink(tmp);
    }
    return err;
}

// Writes the string over a state file of ours in place: one pwrite of the
// whole string at offset 0.  A string within the file's first page needs
// no new page, so this works on a full tmpfs, and a kill cannot cut it:
// Linux copies one write into a page of a tmpfs file whole and looks for a
// fatal signal only between pages.  The cut to the string's length comes
// after it; until then what lies behind the string is the tail of a
// longer model's string, which a reader of this model's bits never reads.
// 0 or an errno.
int rewrite_state_in_place(const char *bits, int nbits)
{
    const int fd = open(kStatePath, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = 0;
    if (!fd_trusted(fd, kStateTrust)) {
        err = EEXIST;
    } else {
        const ssize_t n = pwrite(fd, bits, static_cast<size_t>(nbits), 0);
        if (n != nbits)
            err = n < 0 ? errno : EIO;
        else if (ftruncate(fd, nbits) != 0)
            err = errno;
    }
    if (close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

// Leaves the state path to a file of ours or to nothing, so that the
// replacement renames over nothing of anyone else's: a stranger there is
// moved aside and our own file made with O_EXCL, which nobody else can
// move in a sticky /tmp.  0 or an errno.
int claim_state_path()
{
    int err = EEXIST;
    for (int t = 0; t < kClaimTries && err == EEXIST; ++t) {
        struct stat st;
        if (lstat(kStatePath, &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (trusted(st, kStateTrust))
            return 0;
        if (!move_aside(kStatePath)) {
            err = errno;
            continue;
        }
        const int fd = open(kStatePath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return close(fd) == 0 ? 0 : errno;
        err = errno;
    }
    return err;
}

// True for "poestate." and six letters or digits: the names mkstemp gives
// the temporaries.
bool temporary_name(const char *name)
{
    if (strncmp(name, "poestate.", 9) != 0)
        return false;
    for (int k = 9; k < 15; ++k) {
        const char c = name[k];
        if ((c < '0' || c > '9') && ((c | 0x20) < 'a' || (c | 0x20) > 'z'))
            return false;
    }
    return name[15] == '\0';
}

// Removes what killed runs left of their temporaries, before they can fill
// the tmpfs: only regular files of ours by that name, older than any run
// could be.  Anything else there may be another user's, or a live run's.
void remove_stale_temporaries()
{
    const int fd = open(kTmpPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    uint32_t ns;
    const time_t t = now(&ns);
    while (const struct dirent *e = readdir(dir)) {
        struct stat st;
        if (!temporary_name(e->d_name) || fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !trusted(st, kTemporaryTrust))
            continue;
        if (t - st.st_mtime > kStaleTemporarySeconds || st.st_mtime - t > kStaleTemporarySeconds)
            static_cast<void>(unlinkat(fd, e->d_name, 0));
    }
    closedir(dir);
}

// The string is latched already; a save that is lost would make the next
// run take a powered port (which has link because it is powered) for an
// off one and switch it off.  So a failed replacement falls back to a
// rewrite in place, and a string saved neither way is reported.
void save_state(const char *bits, int nbits)
{
    remove_stale_temporaries();
    int err = claim_state_path();
    if (err == 0)
        err = replace_state(bits, nbits);
    if (err == 0 || rewrite_state_in_place(bits, nbits) == 0)
        return;
    createNotification("Unable to save PoE state in %s: %s\n", kStatePath, strerror(err));
}

// A port that was off and already has link is refused: the device on it
// runs on its own supply, and PoE switched onto it could damage it.
void apply_link_rule(const char *saved, int nbits)
{
    for (int i = 0; i < port_count && i < kelvoractl::kPortSlots; ++i) {
        if (ports[i] == nullptr || !kelvoractl::poe_port_was_off(saved, nbits, port_count, i)) {
            continue;
        }
        if (portHasLink(i) != 0) {
            ports[i] = "Off";
            createNotification("Port %d has link, not enabling PoE\n", i + 1);
        }
    }
}

void shift_in(const ChainPins &pin, const char *bits, int nbits)
{
    for (int k = nbits - 1; k >= 0; --k) {
        gpio_write(pin.data, bits[k] == '1' ? 1 : 0);
        gpio_write(pin.clock, 1);
        gpio_write(pin.clock, 0);
    }
}

// Reads the chain out from its far end and feeds every bit back in, so
// that after nbits clocks it holds the string again.  False at the first
// bit that differs from what was sent.
bool read_back(const ChainPins &pin, const char *bits, int nbits)
{
    for (int j = 0; j < nbits; ++j) {
        const int v = gpio_read(pin.data_out);
        if (verbose) {
            printf("%d read %d\n", j, v);
        }
        if ((v != 0 ? '1' : '0') != bits[nbits - 1 - j]) {
            puts("data in registers doesn't match the data we sent");
            return false;
        }
        gpio_write(pin.data, v);
        gpio_write(pin.clock, 1);
        gpio_write(pin.clock, 0);
    }
    return true;
}

// One try of a register transfer: the byte read (i2c_read), 0 (i2c_write),
// or -1 with the reason of the failed step.
int i2c_try(int reg, int value, bool write_value, const char **reason)
{
    const int fd = open("/dev/i2c-0", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *reason = "Failed opening the bus\n";
        return -1;
    }
    int result = -1;
    unsigned char byte = static_cast<unsigned char>(reg & 0xff);
    if (ioctl(fd, I2C_SLAVE, kExpanderAddress) < 0) {
        *reason = "Failed to acquire bus access and/or talk to slave.\n";
    } else if (write(fd, &byte, 1) != 1) {
        *reason = "Failed writing command to slave\n";
    } else if (write_value) {
        byte = static_cast<unsigned char>(value & 0xff);
        if (write(fd, &byte, 1) != 1) {
            *reason = "Failed writing data to slave\n";
        } else {
            result = 0;
        }
    } else if (read(fd, &byte, 1) != 1) {
        *reason = "Failed reading data to slave\n";
    } else {
        result = byte;
    }
    close(fd);
    return result;
}

// Brings one expander register to 249, with a bounded number of writes.
void expander_register_startup(int reg)
{
    int value = i2c_read(reg);
    for (int writes = 0; value != kExpanderValue; ++writes) {
        if (writes == kExpanderMaxWrites) {
            createNotification("I2C expander register %d reads %d after %d writes of 249\n", reg,
                               value, writes);
            return;
        }
        i2c_write(reg, kExpanderValue);
        usleep(kRetryPauseUs);
        value = i2c_read(reg);
    }
}

// Linux lets a sleep overrun by the timer slack (50 us by default), which
// would double every 50 us GPIO pause; the smallest slack keeps each one as
// close to 50 us as the kernel allows.  A refusal only costs time.
void tighten_timer_slack()
{
    static_cast<void>(prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL));
}

// The register's value (0 to 255) read, or 0 after a write; -1 after five
// failed tries.
int i2c_transfer(int reg, int value, bool write_value)
{
    const char *reason = "";
    for (int t = 0; t < kI2cTries; ++t) {
        const int result = i2c_try(reg, value, write_value, &reason);
        if (result >= 0)
            return result;
        usleep(kRetryPauseUs);
    }
    if (write_value)
        createNotification("i2c_write failed after 5 tries: %s", reason);
    else
        createNotification("i2c_read failed after 5 tries: %s", reason);
    return -1;
}

}  // namespace

void createNotification(const char *format, ...)
{
    openlog("kelvoractl", LOG_PID | LOG_CONS | LOG_NDELAY | LOG_PERROR, LOG_LOCAL1);
    va_list args;
    va_start(args, format);
    vsyslog(LOG_WARNING, format, args);
    va_end(args);
    closelog();
}

// A failed read counts as low; the readback then decides.
int gpio_read(int gpio)
{
    uint8_t value = 0;
    if (vtss_gpio_read(nullptr, 0, static_cast<vtss_gpio_no_t>(gpio), &value) != 0) {
        printf("error reading gpio %d", gpio);
        return 0;
    }
    return value;
}

// Every write is followed by the settling pause the chains need.
void gpio_write(int gpio, int value)
{
    const auto level = static_cast<uint8_t>(value & 0xff);
    if (vtss_gpio_write(nullptr, 0, static_cast<vtss_gpio_no_t>(gpio), level) != 0) {
        printf("error writing gpio %d to %d", gpio, level);
    }
    usleep(static_cast<useconds_t>(microsecondDelay));
}

void gpio_mode_set(int gpio, int mode)
{
    if (vtss_gpio_mode_set(nullptr, 0, static_cast<vtss_gpio_no_t>(gpio), mode) != 0) {
        printf("error setting gpio out %d", gpio);
    }
}

// 1 when the port has link, and also when its status cannot be read, so
// that the link rule errs on the side of leaving PoE off.
int portHasLink(int port)
{
    vtss_port_status_t status{};
    if (vtss_port_status_get(nullptr, static_cast<vtss_port_no_t>(port), &status) != 0) {
        return 1;
    }
    return status.link != 0 ? 1 : 0;
}

// One attempt: 1 when the string was read back intact and latched, 0 on a
// readback mismatch (nothing latched, nothing saved).
int ctl2()
{
    const ChainMode mode = kelvoractl::chain_mode(poe, poe_led);
    const ChainPins pin = kelvoractl::chain_pins(mode);
    const int nbits = kelvoractl::bit_count(mode, port_count);
    if (verbose) {
        printf("using %d bits\n", nbits);
    }
    gpio_mode_set(pin.clock, VTSS_GPIO_OUT);
    gpio_mode_set(pin.load, VTSS_GPIO_OUT);
    gpio_mode_set(pin.data, VTSS_GPIO_OUT);
    gpio_mode_set(pin.reset, VTSS_GPIO_OUT);
    gpio_mode_set(pin.data_out, VTSS_GPIO_IN);
    if (port_count == 8) {
        gpio_mode_set(17, VTSS_GPIO_OUT);
        gpio_mode_set(18, VTSS_GPIO_OUT);
        gpio_write(17, 0);
        gpio_write(18, 0);
    }
    if (mode == ChainMode::kPoe) {
        char saved[kelvoractl::kMaxBits + 1];
        read_saved_state(saved, nbits);
        apply_link_rule(saved, nbits);
    }
    char bits[kelvoractl::kMaxBits + 1];
    kelvoractl::encode_bits(mode, port_count, ports, bits);
    if (verbose) {
        printf("setting clock %d load %d data %d reset %d data_out %d\n", pin.clock, pin.load,
               pin.data, pin.reset, pin.data_out);
        printf("using bitstring '%s'\n", bits);
    }
    gpio_write(pin.reset, 1);
    gpio_write(pin.reset, 0);
    gpio_write(pin.reset, 1);
    shift_in(pin, bits, nbits);
    if (!read_back(pin, bits, nbits)) {
        return 0;
    }
    gpio_write(pin.load, 1);
    gpio_write(pin.load, 0);
    if (mode == ChainMode::kPoe) {
        save_state(bits, nbits);
    }
    return 1;
}

void ctl()
{
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (ctl2() != 0) {
            return;
        }
        usleep(kRetryPauseUs);
    }
    createNotification("Unable to set PoE after %d attempts\n", kAttempts);
}

// The register's value (0 to 255), or -1 after five failed tries.
int i2c_read(int reg)
{
    return i2c_transfer(reg, 0, false);
}

// 0, or -1 after five failed tries.
int i2c_write(int reg, int value)
{
    return i2c_transfer(reg, value, true);
}

int main(int argc, char **argv)
{
    // A closed standard descriptor would be taken by the next file opened
    // (the lock, the state file's temporary, the library's device), and
    // output meant for it would land in that file.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            static_cast<void>(open("/dev/null", O_RDWR));
        }
    }
    PinRequest pin;
    if (!parse_options(argc, argv, &pin)) {
        return kExitDone;
    }
    store_port_words(argc, argv);
    read_port_count();
    take_run_lock();
    if (pin.number != -1) {
        drive_single_pin(pin);
        return kExitDone;
    }
    if (port_count >= 9) {
        expander_register_startup(3);
        expander_register_startup(1);
    }
    tighten_timer_slack();
    ctl();
    return kExitDone;
}
