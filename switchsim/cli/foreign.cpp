// exec of a program built for another architecture (see foreign.h).
#include "switchsim/cli/foreign.h"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "switchsim/common/state_detail.h"

namespace cli {

namespace {

const char kRecorderName[] = "libkelvora-record.so";

// What the ELF header and the program header table say about a binary.
struct ElfFacts {
    bool elf = false;
    uint16_t machine = 0;
    unsigned char elf_class = 0;  // ELFCLASS32 or ELFCLASS64
    unsigned char data = 0;       // ELFDATA2LSB or ELFDATA2MSB
    std::string interp;           // PT_INTERP, the loader; empty if none
};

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
    f.machine = static_cast<uint16_t>(read_word(h + 18, 2, lsb));
    const int word = is64 ? 8 : 4;
    const uint64_t phoff = read_word(h + (is64 ? 32 : 28), word, lsb);
    const uint64_t phentsize = read_word(h + (is64 ? 54 : 42), 2, lsb);
    const uint64_t phnum = read_word(h + (is64 ? 56 : 44), 2, lsb);
    for (uint64_t i = 0; i < phnum && phentsize >= (is64 ? 56 : 32); ++i) {
        unsigned char ph[56];
        if (pread(fd, ph, phentsize < sizeof ph ? phentsize : sizeof ph,
                  static_cast<off_t>(phoff + i * phentsize)) < (is64 ? 56 : 32))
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

std::string dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string &dir, const std::string &name)
{
    return dir + (dir == "/" ? "" : "/") + name;
}

// realpath's answer, or empty when there is no such file.
std::string real_path(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

// ---- where a part may come from ------------------------------------------

// Whether the file real (a path as real_path gives it) may decide what a
// program on the switch runs, by the rule of the switch's own folder (and
// its walk's check of each folder above): every folder from / down to it
// is root's or the user's and writable by nobody else unless sticky, and
// the file itself is root's or the user's and writable by nobody else.
// Links need no look: real has none, and it is real that qemu is given.
// False after a message that names the folder or the file and why.
bool may_decide(const std::string &real)
{
    struct stat st;
    for (size_t end = 1;; end = real.find('/', end + 1)) {
        const std::string name = real.substr(0, end);
        if (stat(name.c_str(), &st) != 0) {
            int err = errno;
            std::fprintf(stderr, "switchsim: cannot check %s: %s\n", name.c_str(),
                         std::strerror(err));
            return false;
        }
        if (end == std::string::npos)
            break;
        if (!sim::detail::above_is_safe(real.c_str(), name.c_str(), st, false))
            return false;
    }
    if (!sim::detail::trusted_owner(st)) {
        std::fprintf(stderr,
                     "switchsim: %s belongs to user %u; what decides what runs on the "
                     "switch must be root's or yours\n",
                     real.c_str(), static_cast<unsigned>(st.st_uid));
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::fprintf(stderr,
                     "switchsim: %s is writable by others (mode %04o); what decides what "
                     "runs on the switch must be writable by its owner alone\n",
                     real.c_str(), static_cast<unsigned>(st.st_mode & 07777));
        return false;
    }
    return true;
}

// A file that a run uses: its real path, or empty when it is not there
// (nor a file of the machine, when machine is given); refused after a
// message when it lies where another user could have put it.
struct Part {
    std::string path;
    bool refused = false;
};

Part part_at(const std::string &path, const ElfFacts *machine)
{
    const std::string real = real_path(path);
    if (real.empty())
        return {};
    if (!may_decide(real))
        return {"", true};
    ElfFacts f = elf_facts(real);
    if (machine == nullptr || (f.elf && same_machine(f, *machine)))
        return {real};
    return {};
}

// The layout a program was built or installed in: its build folder, known
// by a CMake cache that names that folder as its own, and the loader root
// the build names; else its install prefix, the folder above the bin or
// sbin that holds it.  A folder that merely lies above the program is
// neither.
struct Layout {
    std::string build;
    std::string loader_root;  // KELVORA_LOADER_ROOT of the build
    std::string prefix;
    bool refused = false;
};

// Whether dir is a build folder: its CMake cache (NAME:TYPE=value lines)
// names dir itself (a cache copied elsewhere does not).  Refused when the
// cache is not to be trusted.
bool is_build(const std::string &dir, Layout *l)
{
    Part cache = part_at(join(dir, "CMakeCache.txt"), nullptr);
    l->refused = cache.refused;
    FILE *f = cache.path.empty() ? nullptr : std::fopen(cache.path.c_str(), "re");
    if (f == nullptr)
        return false;
    std::string self, loader_root;
    char *line = nullptr;
    size_t size = 0;
    ssize_t n;
    while ((n = getline(&line, &size, f)) > 0) {
        std::string text(line, static_cast<size_t>(n));
        text.erase(text.find_last_not_of("\r\n") + 1);
        const size_t eq = text.find('=');
        const std::string key = text.substr(0, text.find(':'));
        if (eq == std::string::npos)
            continue;
        if (key == "CMAKE_CACHEFILE_DIR")
            self = text.substr(eq + 1);
        else if (key == "KELVORA_LOADER_ROOT")
            loader_root = text.substr(eq + 1);
    }
    std::free(line);
    std::fclose(f);
    if (self.empty() || real_path(self) != dir)
        return false;
    l->build = dir;
    l->loader_root = loader_root;
    return true;
}

Layout layout_of(const std::string &program)
{
    Layout l;
    std::string real = real_path(program);
    if (real.empty())
        return l;
    const std::string dir = dir_of(real);
    for (std::string d = dir;; d = dir_of(d)) {
        if (is_build(d, &l) || l.refused || d == "/")
            break;
    }
    const std::string base = base_of(dir);
    if (l.build.empty() && !l.refused && (base == "bin" || base == "sbin"))
        l.prefix = dir_of(dir);
    return l;
}

// The first of the candidates that is there: a part of the run, of the
// program's machine.  Refused at the first that is not to be trusted.
Part first_part(const std::vector<std::string> &candidates, const ElfFacts &machine)
{
    for (const std::string &c : candidates) {
        Part p = part_at(c, &machine);
        if (p.refused || !p.path.empty())
            return p;
    }
    return Part();
}

const char *env_or_empty(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

// The files a run loads, in the order they are looked for: what messages
// call each, its name, the variable that names it (a path, or with folder
// a folder that holds it), its folder in a build and in an install prefix.
struct Piece {
    const char *what, *name, *env;
    bool folder;
    const char *in_build, *in_prefix;
};
constexpr Piece kPieces[] = {
    {"preload layer", kPreloadName, "SWITCHSIM_PRELOAD", false, "switchsim/preload",
     "lib/switchsim"},
    {"stand-in", kStandinName, "SWITCHSIM_LIBDIR", true, "switchsim/lib", "lib/switchsim"},
    {"recorder", kRecorderName, nullptr, false, "record", "lib"},
};

// The candidates for a piece: its variable's, then the build's and the
// prefix's place for it.
std::vector<std::string> candidates(const Layout &l, const Piece &piece)
{
    std::vector<std::string> c;
    const char *env = piece.env ? env_or_empty(piece.env) : "";
    if (*env != '\0')
        c.push_back(piece.folder ? join(env, piece.name) : env);
    if (!l.build.empty())
        c.push_back(join(join(l.build, piece.in_build), piece.name));
    if (!l.prefix.empty())
        c.push_back(join(join(l.prefix, piece.in_prefix), piece.name));
    return c;
}

// The root in which the program's loader is found, as qemu-user's -L takes
// it: QEMU_LD_PREFIX when set (an error when it does not hold the loader),
// else the root its build names (the program's, else the stand-in's),
// Debian's cross C library (glibc), the host's own root (musl:mipsel puts
// its loader there).  Empty after a message when none has it, or when a
// cache that names a root, or a loader, is not to be trusted.
std::string loader_root(const char *command, const ElfFacts &f, const Arch &arch,
                        const Layout &program, const std::string &standin)
{
    if (f.interp.empty())
        return "/";  // static: no loader to find
    const char *env = env_or_empty("QEMU_LD_PREFIX");
    std::vector<std::string> roots = {env};
    if (*env == '\0') {
        Layout of_standin;
        roots = {program.loader_root};
        if (is_build(dir_of(dir_of(dir_of(standin))), &of_standin))
            roots.push_back(of_standin.loader_root);
        else if (of_standin.refused)
            return "";
        roots.push_back(std::string("/usr/") + arch.triplet);
        roots.push_back("/");
    }
    for (const std::string &root : roots) {
        Part p = root.empty() ? Part() : part_at(root == "/" ? f.interp : root + f.interp, &f);
        if (p.refused)
            return "";
        if (!p.path.empty())
            return root;
    }
    if (*env != '\0') {
        std::fprintf(stderr, "switchsim: QEMU_LD_PREFIX %s holds no %s loader %s for %s\n", env,
                     arch.qemu, f.interp.c_str(), command);
        return "";
    }
    std::fprintf(stderr,
                 "switchsim: %s is a %s program; its loader %s was not found "
                 "(set QEMU_LD_PREFIX to the root that holds it)\n",
                 command, arch.qemu, f.interp.c_str());
    return "";
}

// The caller's LD_PRELOAD objects of the program's machine, each followed
// by ':'.  Another machine's are named on standard error as left out, but
// for the preload layer of this machine: the program gets its own.
std::string callers_preload(const char *command, const ElfFacts &f, const Arch &arch)
{
    const std::string list = env_or_empty("LD_PRELOAD");
    std::string kept;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find_first_of(": ", at);
        if (end == std::string::npos)
            end = list.size();
        const std::string object = list.substr(at, end - at);
        at = end + 1;
        if (object.empty())
            continue;
        ElfFacts o = elf_facts(object);
        if (o.elf && same_machine(o, f))
            kept += object + ":";
        else if (base_of(object) != kPreloadName)
            std::fprintf(stderr,
                         "switchsim: %s is a %s program; LD_PRELOAD's %s is not, and is left "
                         "out\n",
                         command, arch.qemu, object.c_str());
    }
    return kept;
}

// The command as execvp would find it: a name without a slash on PATH (an
// empty entry is the working folder); empty when there is none.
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

// The qemu-user for the program's machine (arch, null when none is known),
// or empty after a message.
std::string qemu_for(const char *command, const ElfFacts &f, const Arch *arch)
{
    if (arch == nullptr) {
        std::fprintf(
            stderr, "switchsim: %s: a program of ELF machine %u, for which no qemu-user is known\n",
            command, static_cast<unsigned>(f.machine));
        return "";
    }
    std::string qemu = std::string("qemu-") + arch->qemu;
    std::string path = find_on_path(qemu.c_str());
    if (path.empty()) {
        std::fprintf(stderr,
                     "switchsim: %s is a %s program; %s is not on PATH "
                     "(Debian package qemu-user)\n",
                     command, arch->qemu, qemu.c_str());
    }
    return path;
}

}  // namespace

Start foreign_start(const char *command, bool record, std::vector<std::string> *words)
{
    std::string program = find_on_path(command);
    if (program.empty())
        return Start::kNative;  // execvp says so
    ElfFacts f = elf_facts(program);
    if (!f.elf || runs_natively(f))
        return Start::kNative;
    const Arch *arch = arch_of(f);
    std::string qemu = qemu_for(command, f, arch);
    if (qemu.empty())
        return Start::kRefused;
    const Layout l = layout_of(program);
    if (l.refused)
        return Start::kRefused;
    std::string found[3];  // the preload layer, the stand-in, the recorder
    for (int i = 0; i < (record ? 3 : 2); ++i) {
        const Piece &piece = kPieces[i];
        Part p = first_part(candidates(l, piece), f);
        if (p.refused)
            return Start::kRefused;
        if (p.path.empty()) {
            std::fprintf(stderr,
                         "switchsim: %s is a %s program; no %s %s (%s) was found in its build "
                         "folder or install prefix%s%s%s\n",
                         command, arch->qemu, arch->qemu, piece.what, piece.name,
                         piece.env ? " (set " : "", piece.env ? piece.env : "",
                         piece.env ? ")" : "");
            return Start::kRefused;
        }
        found[i] = p.path;
    }
    std::string root = loader_root(command, f, *arch, l, found[1]);
    if (root.empty())
        return Start::kRefused;
    const std::string preload = std::string("LD_PRELOAD=") + (record ? found[2] + ":" : "") +
                                callers_preload(command, f, *arch) + found[0];
    const std::string libdir = "LD_LIBRARY_PATH=" + dir_of(found[1]);
    // The caller's LD_PRELOAD is for this machine, and qemu is a program
    // of this machine: the program gets its own objects alone.
    unsetenv("LD_PRELOAD");
    *words = {qemu, "-L", root, "-E", preload, "-E", libdir, "-0", command, program};
    return Start::kForeign;
}

std::string native_recorder(const char *command)
{
    std::string program = find_on_path(command);
    std::vector<std::string> c;
    if (elf_facts(program).elf) {
        const Layout l = layout_of(program);
        if (l.refused)
            return "";
        c = candidates(l, kPieces[2]);
    }
    c.push_back(
        join(dir_of(dir_of(real_path("/proc/self/exe"))), std::string("lib/") + kRecorderName));
    c.push_back(SWITCHSIM_BUILD_RECORDER);
    Part p = first_part(c, elf_facts("/proc/self/exe"));
    if (p.path.empty() && !p.refused) {
        std::fprintf(stderr,
                     "switchsim: no recorder (%s) was found in the build folder or install "
                     "prefix of %s, nor beside switchsim\n",
                     kRecorderName, command);
    }
    return p.path;
}

}  // namespace cli
