// Sockets and the private requests of the "eth0" driver.  socket() stays a
// real socket (it is only the handle of the requests), but can be made to
// fail.  The two filter requests never reach the kernel: install copies the
// classic BPF program into the state, clear removes it.  The ifreq and the
// sock_fprog are read in this build's own layout (the layer is built for the
// program's architecture); their pointers never go into the state.
#include <linux/filter.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "switchsim/preload/preload.h"

namespace preload {
namespace {

constexpr unsigned long kSetFilt = 0x89F1;  // SIOCDEVPRIVATE + 1
constexpr unsigned long kClrFilt = 0x89F2;  // SIOCDEVPRIVATE + 2
constexpr uint16_t kMaxInsns = sim::kFilterMaxInsns;

struct Word {
    int value;
    const char *name;
};

constexpr Word kDomains[] = {
    {AF_UNIX, "AF_UNIX"},     {AF_INET, "AF_INET"},       {AF_INET6, "AF_INET6"},
    {AF_PACKET, "AF_PACKET"}, {AF_NETLINK, "AF_NETLINK"},
};
constexpr Word kTypes[] = {
    {SOCK_STREAM, "SOCK_STREAM"},
    {SOCK_DGRAM, "SOCK_DGRAM"},
    {SOCK_RAW, "SOCK_RAW"},
    {SOCK_SEQPACKET, "SOCK_SEQPACKET"},
};

const char *word_of(const Word *table, size_t n, int value, char *buf, size_t size)
{
    for (size_t i = 0; i < n; ++i) {
        if (table[i].value == value)
            return table[i].name;
    }
    std::snprintf(buf, size, "%d", value);
    return buf;
}

// "SOCK_DGRAM", with "|SOCK_CLOEXEC" and "|SOCK_NONBLOCK" where given.
void type_text(int type, char *buf, size_t size)
{
    char num[16];
    int base = type & ~(SOCK_CLOEXEC | SOCK_NONBLOCK);
    std::snprintf(buf, size, "%s%s%s",
                  word_of(kTypes, sizeof kTypes / sizeof kTypes[0], base, num, sizeof num),
                  (type & SOCK_CLOEXEC) != 0 ? "|SOCK_CLOEXEC" : "",
                  (type & SOCK_NONBLOCK) != 0 ? "|SOCK_NONBLOCK" : "");
}

bool is_socket(int fd)
{
    int saved = errno;
    struct stat st;
    bool sock = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    errno = saved;
    return sock;
}

// The interface name of the request, printable and terminated.
void name_text(const struct ifreq *ifr, char *out)
{
    size_t i = 0;
    for (; i < IFNAMSIZ && ifr->ifr_name[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(ifr->ifr_name[i]);
        out[i] = (c > ' ' && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    out[i] = '\0';
}

int set_filter(sim::State *s, const char *ifname, const struct ifreq *ifr, int *err)
{
    char name[16];
    if (std::strcmp(ifname, "eth0") != 0) {
        sim::trace(s, "%s SIOCETHDRVSETFILT = -1 ENODEV", ifname);
        *err = ENODEV;
        return -1;
    }
    ++s->calls[sim::kOpEthSetFilt];
    const struct sock_fprog *prog = reinterpret_cast<const struct sock_fprog *>(ifr->ifr_data);
    if (prog == nullptr) {
        sim::trace(s, "eth0 SIOCETHDRVSETFILT = -1 EFAULT");
        *err = EFAULT;
        return -1;
    }
    unsigned len = prog->len;
    if (len < 1 || len > kMaxInsns || prog->filter == nullptr) {
        sim::trace(s, "eth0 SIOCETHDRVSETFILT len=%u = -1 EINVAL", len);
        *err = EINVAL;
        return -1;
    }
    if (device_fault(s, sim::kOpEthSetFilt, -1, EIO, err)) {
        sim::trace(s, "eth0 SIOCETHDRVSETFILT len=%u = -1 %s", len,
                   errno_name(*err, name, sizeof name));
        return -1;
    }
    sim::Filter &f = s->filter;
    for (unsigned i = 0; i < len; ++i) {
        f.insns[i].code = prog->filter[i].code;
        f.insns[i].jt = prog->filter[i].jt;
        f.insns[i].jf = prog->filter[i].jf;
        f.insns[i].k = prog->filter[i].k;
    }
    f.len = len;
    f.installed = 1;
    ++f.installs;
    sim::trace(s, "eth0 SIOCETHDRVSETFILT len=%u = 0", len);
    return 0;
}

// Clearing a driver with no filter succeeds: the result is the same.
int clear_filter(sim::State *s, const char *ifname, int *err)
{
    char name[16];
    if (std::strcmp(ifname, "eth0") != 0) {
        sim::trace(s, "%s SIOCETHDRVCLRFILT = -1 ENODEV", ifname);
        *err = ENODEV;
        return -1;
    }
    ++s->calls[sim::kOpEthClrFilt];
    if (device_fault(s, sim::kOpEthClrFilt, -1, EIO, err)) {
        sim::trace(s, "eth0 SIOCETHDRVCLRFILT = -1 %s", errno_name(*err, name, sizeof name));
        return -1;
    }
    s->filter.installed = 0;
    ++s->filter.clears;
    sim::trace(s, "eth0 SIOCETHDRVCLRFILT = 0");
    return 0;
}

}  // namespace

bool eth_request(int fd, unsigned long request, void *arg, int *result)
{
    if ((request != kSetFilt && request != kClrFilt) || !is_socket(fd))
        return false;
    ErrnoKeeper keep;
    const struct ifreq *ifr = static_cast<const struct ifreq *>(arg);
    if (ifr == nullptr) {
        keep.fail(EFAULT);
        *result = -1;
        return true;
    }
    sim::State *s = sim::state();
    if (s == nullptr) {
        keep.fail(ENODEV);
        *result = -1;
        return true;
    }
    char ifname[IFNAMSIZ + 1];
    name_text(ifr, ifname);
    sim::Locked lock(s);
    int err = 0;
    *result =
        request == kSetFilt ? set_filter(s, ifname, ifr, &err) : clear_filter(s, ifname, &err);
    if (*result != 0)
        keep.fail(err);
    return true;
}

}  // namespace preload

using SocketFn = int (*)(int, int, int);

PRELOAD_EXPORT int socket(int domain, int type, int protocol)
{
    preload::ErrnoKeeper keep;
    sim::State *s = sim::state();
    char dom_buf[16], type_buf[64], name[16];
    const char *dom =
        preload::word_of(preload::kDomains, sizeof preload::kDomains / sizeof preload::kDomains[0],
                         domain, dom_buf, sizeof dom_buf);
    preload::type_text(type, type_buf, sizeof type_buf);
    SocketFn real = REAL(socket, SocketFn);
    if (s == nullptr) {
        if (real == nullptr) {
            keep.fail(ENOSYS);
            return -1;
        }
        errno = keep.saved();
        int fd = real(domain, type, protocol);
        if (fd < 0)
            keep.fail(errno);
        return fd;
    }
    sim::Locked lock(s);
    ++s->calls[sim::kOpSocket];
    int err = 0;
    if (preload::device_fault(s, sim::kOpSocket, -1, EIO, &err)) {
        sim::trace(s, "socket %s %s = -1 %s", dom, type_buf,
                   preload::errno_name(err, name, sizeof name));
        keep.fail(err);
        return -1;
    }
    if (real == nullptr) {
        keep.fail(ENOSYS);
        return -1;
    }
    errno = keep.saved();
    int fd = real(domain, type, protocol);
    if (fd < 0) {
        err = errno;
        sim::trace(s, "socket %s %s = -1 %s", dom, type_buf,
                   preload::errno_name(err, name, sizeof name));
        keep.fail(err);
        return -1;
    }
    sim::trace(s, "socket %s %s = 0", dom, type_buf);
    return fd;
}
