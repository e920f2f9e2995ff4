// kelvoractl's files in the switch's world-writable /tmp: the run lock,
// the saved PoE string and the temporaries of its save, and the port
// count.  Which entry there is trusted, and what becomes of one that is
// not: it is moved aside, never written into or deleted.
#include "kelvoractl/tmp_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelvoractl/cmdline.h"

// main.cpp's syslog report, under the name the device's tooling knows.
extern "C" void createNotification(const char *format, ...) __attribute__((format(printf, 1, 2)));

namespace kelvoractl {
namespace {

constexpr const char *kTmpPath = "/tmp";
constexpr const char *kStatePath = "/tmp/poestate";
constexpr const char *kLockPath = "/tmp/poestate.lock";
constexpr const char *kConfigPath = "/tmp/config";
constexpr const char *kPortCountPath = "/tmp/config/port_count";
// The state file's temporaries: a name that only kelvoractl makes, so that
// the sweep of killed runs' leftovers never takes a file a person made
// (an operator's /tmp/poestate.backup).  Beside the state file, so that a
// rename replaces it within one file system.
constexpr char kTemporaryTemplate[] = "/tmp/poestate.kelvoractl.XXXXXX";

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
// flock needs only a read descriptor: nobody else may open the lock at
// all.  A second name for it opens nothing to anyone (its mode is the
// same under every name), and runs must never move a live lock aside.
constexpr Trust kLockTrust{S_IFREG, false, S_IRWXG | S_IRWXO, false};
// Where users may link files they do not own, a second name on the state
// path may be one on any file of ours: written in place, it would be
// overwritten; read, its characters would count as powered ports.
constexpr Trust kStateTrust{S_IFREG, false, S_IWGRP | S_IWOTH, true};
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
    createNotification("Moved %s aside to %s: not a private file of ours", path, aside);
    return true;
}

char port_count_text[kPortCountTextMax + 1];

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
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err != EWOULDBLOCK)
            return err;
        if (pauses == kLockPauses)
            return ETIMEDOUT;
        usleep(kLockPauseUs);
        ++pauses;
    }
}

// false with errno on failure.
bool write_all(int fd, const char *data, int len)
{
    while (len > 0) {
        const ssize_t n = write(fd, data, static_cast<size_t>(len));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        len -= static_cast<int>(n);
    }
    return true;
}

// Reads until max bytes, the end or an error: a short read is no end.
// Returns the bytes read.
int read_up_to(int fd, char *buf, int max)
{
    int got = 0;
    while (got < max) {
        const ssize_t n = read(fd, buf + got, static_cast<size_t>(max - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<int>(n);
    }
    return got;
}

// Replaces the state file as a whole through a temporary, so that a crash
// leaves the previous one intact.  0, or the reason it failed (the
// temporary is then gone).
int replace_state(const char *bits, int nbits)
{
    char tmp[sizeof kTemporaryTemplate];
    memcpy(tmp, kTemporaryTemplate, sizeof tmp);
    const int fd = mkstemp(tmp);
    if (fd < 0)
        return errno;
    int err = write_all(fd, bits, nbits) ? 0 : errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && rename(tmp, kStatePath) != 0)
        err = errno;
    if (err != 0)
        unlink(tmp);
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

// True for the names mkstemp gives the temporaries in /tmp: the template's
// name with six letters or digits for its X's.
bool temporary_name(const char *name)
{
    constexpr size_t kStem = sizeof kTemporaryTemplate - sizeof "/tmp/XXXXXX";
    if (strncmp(name, kTemporaryTemplate + 5, kStem) != 0)
        return false;
    for (size_t k = kStem; k < kStem + 6; ++k) {
        const char c = name[k];
        if ((c < '0' || c > '9') && ((c | 0x20) < 'a' || (c | 0x20) > 'z'))
            return false;
    }
    return name[kStem + 6] == '\0';
}

// Removes what killed runs left of their temporaries, before they can fill
// the tmpfs: only regular files of ours by their name, older than any run
// could be.  Anything else there may be another user's, a person's, or a
// live run's.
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

}  // namespace

// *port_count keeps its value unless a regular file that only root or we
// can write holds a number, in a /tmp/config that is a real folder of
// root's or ours that nobody else can write: in anyone else's folder, or
// through a link, the file that is there (even one of root's) was chosen
// by someone else.  Never opened through a link, and never a device or a
// FIFO: opening some devices has effects of its own, and O_NONBLOCK keeps
// even the open of a FIFO from waiting.  A folder or file that is there
// but refused is reported: the model it names is not used, and the run
// takes the default one, whose bit strings the chains of a larger model
// never read back.
void read_port_count(int *port_count)
{
    const int dir = open(kConfigPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0 && errno == ENOENT)
        return;
    const bool folder_ours = dir >= 0 && fd_trusted(dir, kConfigTrust);
    const int fd = folder_ours
                       ? openat(dir, "port_count", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                       : -1;
    const bool absent = folder_ours && fd < 0 && errno == ENOENT;
    if (dir >= 0)
        close(dir);
    const bool ours = fd >= 0 && fd_trusted(fd, kPortCountTrust);
    if (!ours && !absent)
        createNotification(
            "Not reading %s: %s is not a %s of root's or ours that nobody else can write",
            kPortCountPath, folder_ours ? kPortCountPath : kConfigPath,
            folder_ours ? "regular file" : "real folder");
    if (fd < 0)
        return;
    const int got = ours ? read_up_to(fd, port_count_text, kPortCountTextMax) : 0;
    close(fd);
    port_count_text[got] = '\0';
    scan_int_lenient(port_count_text, port_count);
}

// Serialises runs: an interleaved shift would latch a string nobody asked
// for.  The lock is held until the process ends.  Without it the run goes
// on as it always did, after saying so.
void take_run_lock()
{
    const int fd = open_lock_file();
    if (fd < 0) {
        const int err = errno;
        createNotification("Unable to open lock file %s: %s", kLockPath, strerror(err));
        return;
    }
    const int err = wait_for_lock(fd);
    if (err != 0) {
        createNotification("Unable to lock %s: %s", kLockPath, strerror(err));
        close(fd);
    }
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
    if (fd < 0)
        return;
    if (fd_trusted(fd, kStateTrust))
        read_up_to(fd, saved, nbits);
    close(fd);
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
    createNotification("Unable to save PoE state in %s: %s", kStatePath, strerror(err));
}

}  // namespace kelvoractl
