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

#include "switchsim/common/words.h"
#include "switchsim/preload/preload.h"

namespace preload {
namespace {

constexpr unsigned long kSetFilt = 0x89F1;  // SIOCDEVPRIVATE + 1
constexpr unsigned long kClrFilt = 0x89F2;  // SIOCDEVPRIVATE + 2
constexpr uint16_t kMaxInsns = sim::kFilterMaxInsns;

constexpr sim::Word kDomainWords[] = {
    {"AF_UNIX", AF_UNIX},     {"AF_INET", AF_INET},       {"AF_INET6", AF_INET6},
    {"AF_PACKET", AF_PACKET}, {"AF_NETLINK", AF_NETLINK},
};
constexpr sim::Word kTypeWords[] = {
    {"SOCK_STREAM", SOCK_STREAM},
    {"SOCK_DGRAM", SOCK_DGRAM},
    {"SOCK_RAW", SOCK_RAW},
    {"SOCK_SEQPACKET", SOCK_SEQPACKET},
};
constexpr sim::Vocabulary kDomainVocab = sim::words("socket domain", kDomainWords);
constexpr sim::Vocabulary kTypeVocab = sim::words("socket type", kTypeWords);

// "SOCK_DGRAM", with "|SOCK_CLOEXEC" and "|SOCK_NONBLOCK" where given.
void type_text(int type, char *buf, size_t size)
{
    char num[16];
    int base = type & ~(SOCK_CLOEXEC | SOCK_NONBLOCK);
    std::snprintf(buf, size, "%s%s%s", sim::word_or_digits(kTypeVocab, base, num, sizeof num),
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

// A request for another interface than "eth0" reaches no driver of ours:
// no call of the driver's to count.
bool other_interface(sim::State *s, const char *ifname, const char *request)
{
    if (std::strcmp(ifname, "eth0") == 0)
        return false;
    refused(s, ENODEV, "%s %s", ifname, request);
    return true;
}

// A filter the driver cannot take: none at all (EFAULT, as copying it in
// would fail), or one of no or too many instructions (EINVAL).
int bad_program(const struct sock_fprog *prog)
{
    if (prog == nullptr)
        return EFAULT;
    return prog->len < 1 || prog->len > kMaxInsns || prog->filter == nullptr ? EINVAL : 0;
}

int set_filter(sim::State *s, const char *ifname, const struct ifreq *ifr)
{
    if (other_interface(s, ifname, "SIOCETHDRVSETFILT"))
        return -1;
    const struct sock_fprog *prog = reinterpret_cast<const struct sock_fprog *>(ifr->ifr_data);
    const unsigned len = prog != nullptr ? prog->len : 0;
    return device_call<int>(
        s, sim::kOpEthSetFilt, -1, EIO,
        [&] {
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
            return 0;
        },
        [&](const char *word, const char *err) {
            if (prog == nullptr)
                sim::trace(s, "%s = -1 %s", word, err);
            else if (err != nullptr)
                sim::trace(s, "%s len=%u = -1 %s", word, len, err);
            else
                sim::trace(s, "%s len=%u = 0", word, len);
        },
        [&] { return bad_program(prog); });
}

// Clearing a driver with no filter succeeds: the result is the same.
int clear_filter(sim::State *s, const char *ifname)
{
    if (other_interface(s, ifname, "SIOCETHDRVCLRFILT"))
        return -1;
    return device_call<int>(
        s, sim::kOpEthClrFilt, -1, EIO,
        [&] {
            s->filter.installed = 0;
            ++s->filter.clears;
            return 0;
        },
        [&](const char *word, const char *err) {
            if (err != nullptr)
                sim::trace(s, "%s = -1 %s", word, err);
            else
                sim::trace(s, "%s = 0", word);
        });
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
    *result = request == kSetFilt ? set_filter(s, ifname, ifr) : clear_filter(s, ifname);
    if (*result != 0)
        keep.fail(errno);
    return true;
}

}  // namespace preload

PRELOAD_EXPORT int socket(int domain, int type, int protocol)
{
    const auto real = [&] { REAL_CALL(int, socket, (int, int, int), domain, type, protocol); };
    sim::State *s = sim::state();
    if (s == nullptr)
        return real();
    return preload::device_call<int>(
        s, sim::kOpSocket, -1, EIO, real, [&](const char *word, const char *err) {
            char dom_buf[16], type_buf[64];
            const char *dom =
                sim::word_or_digits(preload::kDomainVocab, domain, dom_buf, sizeof dom_buf);
            preload::type_text(type, type_buf, sizeof type_buf);
            if (err != nullptr)
                sim::trace(s, "%s %s %s = -1 %s", word, dom, type_buf, err);
            else
                sim::trace(s, "%s %s %s = 0", word, dom, type_buf);
        });
}
