// switchsim exec and shell: run a program on the simulated switch, with
// the preload layer and the stand-in switch library in its environment.
// A program built for another architecture runs under qemu-user, with that
// architecture's preload layer and stand-in and its C library's loader.
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "switchsim/cli/cli.h"
#include "switchsim/cli/items.h"
#include "switchsim/cli/util.h"

namespace cli {

namespace {

constexpr int kExitCannotRun = 126;  // as env(1): found but not runnable
constexpr int kExitNotFound = 127;   // as env(1): no such command

const char kPreloadName[] = "libswitchsim-preload.so";
const char kStandinName[] = "libvtss_switch.so";

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The folder of this executable, for the installed layout.
std::string exe_dir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    buf[n] = '\0';
    std::string path = buf;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The environment override, else the installed layout beside this
// executable (../lib/switchsim/), else the build tree; empty if none.
std::string locate(const char *env_name, const std::string &installed, const char *built)
{
    const char *env = std::getenv(env_name);
    if (env && *env)
        return env;
    if (!exe_dir().empty() && exists(installed))
        return installed;
    if (built && *built && exists(built))
        return built;
    return "";
}

std::string preload_path()
{
#ifdef SWITCHSIM_BUILD_PRELOAD
    const char *built = SWITCHSIM_BUILD_PRELOAD;
#else
    const char *built = nullptr;
#endif
    return locate("SWITCHSIM_PRELOAD", exe_dir() + "/../lib/switchsim/" + kPreloadName, built);
}

std::string standin_dir()
{
#ifdef SWITCHSIM_BUILD_LIBDIR
    const char *built = SWITCHSIM_BUILD_LIBDIR;
#else
    const char *built = nullptr;
#endif
    std::string installed = exe_dir() + "/../lib/switchsim";
    if (!exists(installed + "/" + kStandinName))
        installed += "/missing";  // a folder without the library does not count
    return locate("SWITCHSIM_LIBDIR", installed, built);
}

// Puts item in front of a colon-separated variable, unless it is already
// one of its elements.
void prepend_env(const char *name, const std::string &item)
{
    const char *old = std::getenv(name);
    std::string value = item;
    if (old && *old) {
        std::string list = std::string(":") + old + ":";
        if (list.find(":" + item + ":") != std::string::npos)
            return;
        value += std::string(":") + old;
    }
    setenv(name, value.c_str(), 1);
}

// Sets up the environment of a program on the switch; false after a
// message when a part cannot be found.
bool prepare_environment()
{
    if (!open_state())
        return false;
    char abs[PATH_MAX];
    if (!realpath(sim::sim_dir(), abs)) {
        int err = errno;
        std::fprintf(stderr, "switchsim: cannot resolve %s: %s\n", sim::sim_dir(),
                     std::strerror(err));
        return false;
    }
    std::string preload = preload_path();
    if (preload.empty()) {
        std::fprintf(stderr, "switchsim: cannot find %s; set SWITCHSIM_PRELOAD\n", kPreloadName);
        return false;
    }
    std::string libdir = standin_dir();
    if (libdir.empty()) {
        std::fprintf(stderr, "switchsim: cannot find the folder of %s; set SWITCHSIM_LIBDIR\n",
                     kStandinName);
        return false;
    }
    setenv("SWITCHSIM_DIR", abs, 1);
    prepend_env("LD_PRELOAD", preload);
    prepend_env("LD_LIBRARY_PATH", libdir);
    return true;
}

// ---- a program of another architecture ----------------------------------

// What the ELF header and the program header table say about a binary.
struct ElfFacts {
    bool elf = false;
    uint16_t machine = 0;
    unsigned char elf_class = 0;  // ELFCLASS32 or ELFCLASS64
    unsigned char data = 0;       // ELFDATA2LSB or ELFDATA2MSB
    std::string interp;           // PT_INTERP, the loader; empty if none
};

uint16_t read16(const unsigned char *p, bool lsb)
{
    return static_cast<uint16_t>(lsb ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
}

uint64_t read_word(const unsigned char *p, int bytes, bool lsb)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint64_t>(p[lsb ? i : bytes - 1 - i]) << (8 * i);
    return v;
}

// The ELF facts of path; elf false for anything else (a script, no file).
// Reads the header fields by offset, in the file's own byte order and
// class, since the file need not match this machine.
ElfFacts elf_facts(const std::string &path)
{
    ElfFacts f;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return f;
    unsigned char h[64] = {0};
    ssize_t n = pread(fd, h, sizeof h, 0);
    if (n < 52 || std::memcmp(h, ELFMAG, SELFMAG) != 0 ||
        (h[EI_CLASS] != ELFCLASS32 && h[EI_CLASS] != ELFCLASS64) ||
        (h[EI_DATA] != ELFDATA2LSB && h[EI_DATA] != ELFDATA2MSB)) {
        close(fd);
        return f;
    }
    const bool lsb = h[EI_DATA] == ELFDATA2LSB, is64 = h[EI_CLASS] == ELFCLASS64;
    f.elf = true;
    f.elf_class = h[EI_CLASS];
    f.data = h[EI_DATA];
    f.machine = read16(h + 18, lsb);
    const int word = is64 ? 8 : 4;
    const uint64_t phoff = read_word(h + (is64 ? 32 : 28), word, lsb);
    const uint16_t phentsize = read16(h + (is64 ? 54 : 42), lsb);
    const uint16_t phnum = read16(h + (is64 ? 56 : 44), lsb);
    for (uint16_t i = 0; i < phnum && phentsize >= (is64 ? 56 : 32); ++i) {
        unsigned char ph[56];
        if (pread(fd, ph, phentsize < sizeof ph ? phentsize : sizeof ph,
                  static_cast<off_t>(phoff + uint64_t{i} * phentsize)) < (is64 ? 56 : 32))
            break;
        if (read_word(ph, 4, lsb) != PT_INTERP)
            continue;
        const uint64_t off = read_word(ph + (is64 ? 8 : 4), word, lsb);
        const uint64_t size = read_word(ph + (is64 ? 32 : 16), word, lsb);
        char buf[PATH_MAX] = {0};
        if (size > 0 && size < sizeof buf &&
            pread(fd, buf, size, static_cast<off_t>(off)) == static_cast<ssize_t>(size))
            f.interp.assign(buf, strnlen(buf, size));
        break;
    }
    close(fd);
    return f;
}

bool same_machine(const ElfFacts &a, const ElfFacts &b)
{
    return a.machine == b.machine && a.elf_class == b.elf_class && a.data == b.data;
}

// qemu-user's name of an architecture, the kernel's name of its machine
// (uname's, which does not tell the byte order), and the GNU triplet under
// which Debian's cross toolchain keeps its C library (the glibc loader's
// root).
struct Arch {
    uint16_t machine;
    unsigned char elf_class, data;
    const char *qemu, *kernel, *triplet;
};
constexpr Arch kArches[] = {
    {EM_MIPS, ELFCLASS32, ELFDATA2LSB, "mipsel", "mips", "mipsel-linux-gnu"},
    {EM_MIPS, ELFCLASS32, ELFDATA2MSB, "mips", "mips", "mips-linux-gnu"},
    {EM_MIPS, ELFCLASS64, ELFDATA2LSB, "mips64el", "mips64", "mips64el-linux-gnuabi64"},
    {EM_MIPS, ELFCLASS64, ELFDATA2MSB, "mips64", "mips64", "mips64-linux-gnuabi64"},
    {EM_ARM, ELFCLASS32, ELFDATA2LSB, "arm", "armv7l", "arm-linux-gnueabihf"},
    {EM_AARCH64, ELFCLASS64, ELFDATA2LSB, "aarch64", "aarch64", "aarch64-linux-gnu"},
    {EM_386, ELFCLASS32, ELFDATA2LSB, "i386", "i686", "i686-linux-gnu"},
    {EM_X86_64, ELFCLASS64, ELFDATA2LSB, "x86_64", "x86_64", "x86_64-linux-gnu"},
    {EM_PPC, ELFCLASS32, ELFDATA2MSB, "ppc", "ppc", "powerpc-linux-gnu"},
    {EM_RISCV, ELFCLASS64, ELFDATA2LSB, "riscv64", "riscv64", "riscv64-linux-gnu"},
};

const Arch *arch_of(const ElfFacts &f)
{
    for (const Arch &a : kArches)
        if (a.machine == f.machine && a.elf_class == f.elf_class && a.data == f.data)
            return &a;
    return nullptr;
}

// Whether the kernel runs a program of f's machine itself.  The kernel's
// own word for its machine, since this program may itself run under
// qemu-user (a mipsel switchsim), where /proc/self/exe and uname() are the
// emulated machine's; where the kernel does not say, this program's own.
bool runs_natively(const ElfFacts &f)
{
    char machine[64] = {0};
    int fd = open("/proc/sys/kernel/arch", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, machine, sizeof machine - 1);
        close(fd);
        machine[n > 0 ? n : 0] = '\0';
        machine[std::strcspn(machine, "\n")] = '\0';
    }
    const Arch *arch = arch_of(f);
    if (machine[0] != '\0' && arch != nullptr)
        return std::strcmp(machine, arch->kernel) == 0;
    ElfFacts self = elf_facts("/proc/self/exe");
    return !self.elf || same_machine(f, self);
}

// The command as execvp would find it: a name without a slash on PATH.
std::string find_on_path(const char *name)
{
    if (std::strchr(name, '/'))
        return name;
    const char *path = std::getenv("PATH");
    std::string list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0; at <= list.size();) {
        size_t colon = list.find(':', at);
        if (colon == std::string::npos)
            colon = list.size();
        std::string dir = list.substr(at, colon - at);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = colon + 1;
    }
    return "";
}

std::string dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The first file named `name` of the program's own machine in a build tree
// or an installed layout around the program: its folder and each folder
// above it, up to the root, in `sub`-folders (switchsim/preload,
// lib/switchsim, ...).  Empty when there is none.
std::string find_beside(const std::string &program, const ElfFacts &machine,
                        const std::vector<std::string> &subs, const char *name)
{
    char abs[PATH_MAX];
    if (!realpath(program.c_str(), abs))
        return "";
    for (std::string dir = dir_of(abs);; dir = dir_of(dir)) {
        for (const std::string &sub : subs) {
            std::string candidate = dir + (dir == "/" ? "" : "/") + sub + "/" + name;
            ElfFacts f = elf_facts(candidate);
            if (f.elf && same_machine(f, machine))
                return candidate;
        }
        if (dir == "/")
            return "";
    }
}

// The root in which the program's loader is found, as qemu-user's -L
// takes it: QEMU_LD_PREFIX when set, else a uClibc-ng built in the
// program's build tree, Debian's cross C library (glibc), the host's own
// root (musl:mipsel puts its loader there).  Empty when none has it.
std::string loader_root(const std::string &program, const ElfFacts &f, const Arch &arch)
{
    if (f.interp.empty())
        return "/";  // static: no loader to find
    std::vector<std::string> roots;
    const char *env = std::getenv("QEMU_LD_PREFIX");
    if (env && *env)
        roots.push_back(env);
    std::string uclibc = find_beside(program, f, {"uclibc-ng/sysroot/lib"}, "ld-uClibc.so.0");
    if (!uclibc.empty())
        roots.push_back(dir_of(dir_of(uclibc)));
    roots.push_back(std::string("/usr/") + arch.triplet);
    roots.push_back("/");
    for (const std::string &root : roots) {
        ElfFacts loader = elf_facts(root == "/" ? f.interp : root + f.interp);
        if (loader.elf && same_machine(loader, f))
            return root;
    }
    return "";
}

// For a program of another machine than this one, the words in front of it
// that start it under qemu-user with that machine's preload layer, stand-in
// and loader.  False after a message when a part is missing; words stays
// empty for a program of this machine (or no ELF program at all).
bool foreign_start(const char *command, std::vector<std::string> *words)
{
    std::string program = find_on_path(command);
    if (program.empty())
        return true;  // execvp says so
    ElfFacts f = elf_facts(program);
    if (!f.elf || runs_natively(f))
        return true;
    const Arch *arch = arch_of(f);
    if (arch == nullptr) {
        std::fprintf(
            stderr, "switchsim: %s: a program of ELF machine %u, for which no qemu-user is known\n",
            command, static_cast<unsigned>(f.machine));
        return false;
    }
    std::string qemu = std::string("qemu-") + arch->qemu;
    std::string qemu_path = find_on_path(qemu.c_str());
    if (qemu_path.empty()) {
        std::fprintf(stderr,
                     "switchsim: %s is a %s program; %s is not on PATH "
                     "(Debian package qemu-user)\n",
                     command, arch->qemu, qemu.c_str());
        return false;
    }
    // The libraries of the program's own architecture: "preload layer"
    // and "stand-in" name them in the message when one is missing.
    const std::vector<std::string> subs = {"switchsim/preload", "switchsim/lib", "lib/switchsim"};
    const char *const parts[][2] = {{kPreloadName, "preload layer"}, {kStandinName, "stand-in"}};
    std::string found[2];
    for (int i = 0; i < 2; ++i) {
        found[i] = find_beside(program, f, subs, parts[i][0]);
        if (found[i].empty()) {
            std::fprintf(stderr,
                         "switchsim: %s is a %s program; no %s %s (%s) "
                         "was found installed or built beside it\n",
                         command, arch->qemu, arch->qemu, parts[i][1], parts[i][0]);
            return false;
        }
    }
    const std::string &preload = found[0], &standin = found[1];
    std::string root = loader_root(program, f, *arch);
    if (root.empty()) {
        std::fprintf(stderr,
                     "switchsim: %s is a %s program; its loader %s was not found "
                     "(set QEMU_LD_PREFIX to the root that holds it)\n",
                     command, arch->qemu, f.interp.c_str());
        return false;
    }
    // The host's preload layer and library path are for qemu's own
    // machine: the program gets its own, qemu itself neither.
    unsetenv("LD_PRELOAD");
    unsetenv("LD_LIBRARY_PATH");
    *words = {qemu_path,
              "-L",
              root,
              "-E",
              "LD_PRELOAD=" + preload,
              "-E",
              "LD_LIBRARY_PATH=" + dir_of(standin),
              "-0",
              command,
              program};
    return true;
}

// Replaces this process with the command; returns only on failure.
int run_in_place(char **argv)
{
    std::vector<std::string> words;
    if (!foreign_start(argv[0], &words))
        return kExitCannotRun;
    std::vector<char *> args;
    for (std::string &w : words)
        args.push_back(&w[0]);
    for (char **a = words.empty() ? argv : argv + 1; *a; ++a)
        args.push_back(*a);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    int err = errno;
    std::fprintf(stderr, "switchsim: cannot run %s: %s\n", argv[0], std::strerror(err));
    return err == ENOENT ? kExitNotFound : kExitCannotRun;
}

// Runs the command as a child and waits for it: its wait status, or -1
// after a message.  *ran is false when it never started: a pipe that the
// exec closes (close-on-exec) tells that apart from a command that itself
// ends with 126 or 127.
int run_child(char **argv, bool *ran)
{
    int started[2];
    pid_t pid = pipe2(started, O_CLOEXEC) == 0 ? fork() : -1;
    if (pid < 0) {
        int err = errno;
        std::fprintf(stderr, "switchsim: cannot start %s: %s\n", argv[0], std::strerror(err));
        return -1;
    }
    if (pid == 0) {
        close(started[0]);
        int status = run_in_place(argv);
        _exit(write(started[1], "x", 1) == 1 ? status : kExitCannotRun);
    }
    close(started[1]);
    char byte;
    ssize_t told;
    while ((told = read(started[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    close(started[0]);
    *ran = told != 1;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            int err = errno;
            std::fprintf(stderr, "switchsim: cannot wait for %s: %s\n", argv[0],
                         std::strerror(err));
            return -1;
        }
    }
    return wstatus;
}

// --diff: runs the command as a child between two copies of the state,
// then prints what changed, or that the command did not run; the status
// is the command's.
int run_and_diff(char **argv)
{
    sim::State *s = open_state();
    if (!s)
        return kExitFailure;
    std::unique_ptr<sim::State> before = snapshot(s);
    std::fflush(stdout);
    bool ran = false;
    int wstatus = run_child(argv, &ran);
    if (wstatus < 0)
        return kExitFailure;
    if (!ran) {
        std::printf("%s did not run (status %d)\n", argv[0], WEXITSTATUS(wstatus));
        return WEXITSTATUS(wstatus);
    }
    // The command may have replaced the state file (switchsim init): map
    // it afresh.
    sim::unmap();
    s = open_state();
    if (!s)
        return kExitFailure;
    std::unique_ptr<sim::State> after = snapshot(s);
    std::vector<std::string> lines = state_diff(*before, *after);
    if (lines.empty())
        std::printf("no change\n");
    for (const std::string &line : lines)
        std::printf("%s\n", line.c_str());
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return WEXITSTATUS(wstatus);
}

}  // namespace

int cmd_exec(int argc, char **argv)
{
    int first = 1;
    bool diff = false;
    if (first < argc && std::strcmp(argv[first], "--diff") == 0) {
        diff = true;
        ++first;
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc)
        return usage_error("exec: missing command (switchsim exec [--diff] -- CMD [ARG...])");
    if (!prepare_environment())
        return kExitFailure;
    return diff ? run_and_diff(argv + first) : run_in_place(argv + first);
}

int cmd_shell(int argc, char **argv)
{
    if (argc > 1)
        return usage_error("shell: unexpected argument '%s'", argv[1]);
    if (!prepare_environment())
        return kExitFailure;
    const char *shell = std::getenv("SHELL");
    if (!shell || !*shell)
        shell = "/bin/sh";
    // Only a hint: a shell whose start-up files set PS1 keeps its own.
    setenv("PS1", "switchsim$ ", 1);
    char *shell_argv[] = {const_cast<char *>(shell), nullptr};
    return run_in_place(shell_argv);
}

}  // namespace cli
