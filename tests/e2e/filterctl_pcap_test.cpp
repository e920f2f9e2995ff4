// The STP frame filter judged by real peers instead of by itself: the Linux
// kernel's classic BPF checker and interpreter (SO_ATTACH_FILTER on an
// AF_UNIX datagram pair, no privileges needed, also under qemu-user), and
// libpcap's own program for "ether dst 01:80:c2:00:00:00".  Programs come
// both from the builder unit and from what the real filterctl installed in
// the simulated "eth0" driver; frames from a table below and from the real
// captures in shared/data/captures.
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef HAVE_PCAP
#include <pcap/pcap.h>
#endif

#include "filterctl/stp_filter.h"
#include "tests/support/sim_fixture.h"

namespace {

using Frame = std::vector<uint8_t>;
using Program = std::vector<struct sock_filter>;

const uint8_t kStpDest[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

// The receiving end of a datagram pair with the program attached; every
// frame sent through the other end meets the kernel's filter.
class KernelFilter {
public:
    explicit KernelFilter(const Program &prog)
    {
        if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds_) != 0) {
            attach_errno_ = errno;
            fds_[0] = fds_[1] = -1;
            return;
        }
        struct sock_fprog fprog;
        fprog.len = static_cast<unsigned short>(prog.size());
        fprog.filter = const_cast<struct sock_filter *>(prog.data());
        if (setsockopt(fds_[1], SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0)
            attach_errno_ = errno;
    }
    ~KernelFilter()
    {
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }
    KernelFilter(const KernelFilter &) = delete;
    KernelFilter &operator=(const KernelFilter &) = delete;

    int attach_errno() const { return attach_errno_; }

    // The length the kernel delivered, or -1 when it dropped the frame.
    long deliver(const Frame &frame)
    {
        static uint8_t none = 0;
        const void *data = frame.empty() ? &none : frame.data();
        if (send(fds_[0], data, frame.size(), 0) != static_cast<ssize_t>(frame.size())) {
            ADD_FAILURE() << "send: " << strerror(errno);
            return -2;
        }
        static uint8_t buf[65536];
        ssize_t got = recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                ADD_FAILURE() << "recv: " << strerror(errno);
            return -1;
        }
        return static_cast<long>(got);
    }

private:
    int fds_[2] = {-1, -1};
    int attach_errno_ = 0;
};

#ifdef HAVE_PCAP
// libpcap's own program for the STP destination address.
class PcapReference {
public:
    PcapReference()
    {
        dead_ = pcap_open_dead(DLT_EN10MB, 65535);
        compiled_ = dead_ && pcap_compile(dead_, &prog_, "ether dst 01:80:c2:00:00:00", 1,
                                          PCAP_NETMASK_UNKNOWN) == 0;
    }
    ~PcapReference()
    {
        if (compiled_)
            pcap_freecode(&prog_);
        if (dead_)
            pcap_close(dead_);
    }
    PcapReference(const PcapReference &) = delete;
    PcapReference &operator=(const PcapReference &) = delete;

    bool ok() const { return compiled_; }
    bool accepts(const Frame &frame) const { return run(&prog_, frame) != 0; }

    // Our program in libpcap's interpreter: the value it returns.
    static unsigned run_ours(const Program &prog, const Frame &frame)
    {
        struct bpf_program bp;
        bp.bf_len = static_cast<u_int>(prog.size());
        // struct sock_filter and struct bpf_insn share one layout.
        static_assert(sizeof(struct sock_filter) == sizeof(struct bpf_insn), "insn layout");
        bp.bf_insns =
            reinterpret_cast<struct bpf_insn *>(const_cast<struct sock_filter *>(prog.data()));
        return static_cast<unsigned>(run(&bp, frame));
    }

private:
    static int run(const struct bpf_program *bp, const Frame &frame)
    {
        static const uint8_t none = 0;
        struct pcap_pkthdr hdr;
        memset(&hdr, 0, sizeof hdr);
        hdr.caplen = hdr.len = static_cast<bpf_u_int32>(frame.size());
        return pcap_offline_filter(bp, &hdr, frame.empty() ? &none : frame.data());
    }

    pcap_t *dead_ = nullptr;
    struct bpf_program prog_ = {};
    bool compiled_ = false;
};
#endif

struct ProgramCase {
    std::string name;
    Program insns;
    uint32_t max_frame_length;
};

Program built(int32_t max_frame_length)
{
    filterctl::StpFilter f = filterctl::stp_filter_program(max_frame_length);
    return Program(f.begin(), f.end());
}

// Checks one frame against one program through every peer available.
void check_frame(const ProgramCase &pc, KernelFilter *kernel, const Frame &frame, bool accept)
{
    long want =
        accept ? static_cast<long>(std::min<uint64_t>(frame.size(), pc.max_frame_length)) : -1;
    EXPECT_EQ(kernel->deliver(frame), want) << "kernel verdict (-1: dropped)";
#ifdef HAVE_PCAP
    static PcapReference reference;
    ASSERT_TRUE(reference.ok());
    EXPECT_EQ(reference.accepts(frame), accept) << "libpcap's own program";
    EXPECT_EQ(PcapReference::run_ours(pc.insns, frame), accept ? pc.max_frame_length : 0u)
        << "our program in libpcap's interpreter";
#endif
}

struct FrameRow {
    std::string name;
    Frame bytes;
    bool accept;
};

Frame stp_bpdu(size_t length)
{
    // 802.3 length, LLC 42 42 03, then zeros standing in for the BPDU.
    Frame f(length, 0);
    const uint8_t head[] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00, 0x00, 0x1b, 0x21,
                            0x3c, 0x4d, 0x5e, 0x00, 0x26, 0x42, 0x42, 0x03};
    for (size_t i = 0; i < sizeof head && i < length; ++i)
        f[i] = head[i];
    return f;
}

std::vector<FrameRow> own_frames()
{
    std::vector<FrameRow> rows;
    rows.push_back({"stp_bpdu_60_bytes", stp_bpdu(60), true});
    rows.push_back({"stp_bpdu_longer_than_2048", stp_bpdu(3000), true});
    rows.push_back({"stp_bpdu_1518_bytes", stp_bpdu(1518), true});
    for (int byte = 0; byte < 6; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            Frame f = stp_bpdu(60);
            f[byte] ^= static_cast<uint8_t>(1u << bit);
            rows.push_back(
                {"dest_byte_" + std::to_string(byte) + "_bit_" + std::to_string(bit), f, false});
        }
    }
    Frame src_only = stp_bpdu(60);
    memset(src_only.data(), 0xFF, 6);
    memcpy(src_only.data() + 6, kStpDest, 6);
    rows.push_back({"stp_address_as_source_only_broadcast_dest", src_only, false});
    Frame src_only_unicast = src_only;
    const uint8_t unicast[6] = {0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e};
    memcpy(src_only_unicast.data(), unicast, 6);
    rows.push_back({"stp_address_as_source_only_unicast_dest", src_only_unicast, false});
    for (size_t len = 0; len <= 5; ++len)
        rows.push_back({"truncated_to_" + std::to_string(len) + "_bytes", stp_bpdu(len), false});
    rows.push_back({"exactly_the_6_address_bytes", stp_bpdu(6), true});
    Frame zeros(60, 0);
    rows.push_back({"all_zero_frame", zeros, false});
    return rows;
}

// ---- the checker and the interpreter of the kernel ------------------------

TEST(KernelChecker, AcceptsTheProgramAndRefusesABrokenOne)
{
    KernelFilter good(built(2048));
    EXPECT_EQ(good.attach_errno(), 0) << strerror(good.attach_errno());

    // The checker is a real one: a jump past the end is refused.
    Program broken = built(2048);
    broken[1].jf = 10;
    KernelFilter bad(broken);
    EXPECT_EQ(bad.attach_errno(), EINVAL);
}

class FilterPeersTest : public simtest::SimTest {
protected:
    // What a run of the real filterctl left in the simulated driver.
    Program installed_by(const std::vector<std::string> &args)
    {
        simtest::RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const sim::Filter &f = state()->filter;
        EXPECT_EQ(f.installed, 1u);
        Program prog;
        for (uint32_t i = 0; i < f.len && i < 4096; ++i) {
            struct sock_filter insn;
            insn.code = f.insns[i].code;
            insn.jt = f.insns[i].jt;
            insn.jf = f.insns[i].jf;
            insn.k = f.insns[i].k;
            prog.push_back(insn);
        }
        return prog;
    }

    std::vector<ProgramCase> programs()
    {
        std::vector<ProgramCase> out = {
            {"installed_default", installed_by({"filterctl", "stp"}), 2048},
            {"installed_maxlen_64", installed_by({"filterctl", "-l", "64", "stp"}), 64},
            {"built_maxlen_1", built(1), 1},
            {"built_maxlen_int_max", built(2147483647), 2147483647u},
        };
        // The binary installs exactly what the unit builds.
        for (int i = 0; i < 2; ++i) {
            Program want = built(static_cast<int32_t>(out[i].max_frame_length));
            EXPECT_EQ(out[i].insns.size(), want.size()) << out[i].name;
            if (out[i].insns.size() == want.size())
                EXPECT_EQ(memcmp(out[i].insns.data(), want.data(), want.size() * sizeof want[0]), 0)
                    << out[i].name;
        }
        return out;
    }
};

TEST_F(FilterPeersTest, OwnFrames)
{
    const std::vector<FrameRow> frames = own_frames();
    for (const ProgramCase &pc : programs()) {
        SCOPED_TRACE(pc.name);
        KernelFilter kernel(pc.insns);
        ASSERT_EQ(kernel.attach_errno(), 0) << strerror(kernel.attach_errno());
        for (const FrameRow &row : frames) {
            SCOPED_TRACE(row.name);
            check_frame(pc, &kernel, row.bytes, row.accept);
        }
    }
}

// ---- the real captures ----------------------------------------------------

// The captures folder beside the clone, or "" when this clone has none.
std::string captures_dir()
{
    std::string here = __FILE__;  // <clone>/tests/e2e/filterctl_pcap_test.cpp
    std::string dir = here.substr(0, here.rfind('/')) + "/../../../shared/data/captures";
    char resolved[PATH_MAX];
    if (!realpath(dir.c_str(), resolved))
        return "";
    return resolved;
}

uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A reader of the classic little-endian pcap format, so that the kernel
// check runs where libpcap is not built (the mipsel build); where it is,
// CaptureReader.AgreesWithLibpcap holds this reader to libpcap's.
bool read_capture(const std::string &path, std::vector<Frame> *frames, std::string *why)
{
    FILE *in = fopen(path.c_str(), "rb");
    if (!in) {
        *why = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    uint8_t hdr[24];
    bool ok = fread(hdr, 1, sizeof hdr, in) == sizeof hdr;
    uint32_t magic = ok ? le32(hdr) : 0;
    if (!ok || (magic != 0xa1b2c3d4 && magic != 0xa1b23c4d) || le32(hdr + 20) != 1) {
        *why = path + ": not a little-endian Ethernet pcap file";
        fclose(in);
        return false;
    }
    uint8_t rec[16];
    while (fread(rec, 1, sizeof rec, in) == sizeof rec) {
        uint32_t caplen = le32(rec + 8);
        if (caplen > 262144) {
            *why = path + ": record too long";
            fclose(in);
            return false;
        }
        Frame f(caplen);
        if (caplen && fread(f.data(), 1, caplen, in) != caplen) {
            *why = path + ": truncated record";
            fclose(in);
            return false;
        }
        frames->push_back(f);
    }
    fclose(in);
    return true;
}

struct CaptureRow {
    const char *file;
    size_t frames;
    size_t stp_frames;  // sent to 01:80:c2:00:00:00 (SOURCES.md)
};

// clang-format off
const CaptureRow kCaptures[] = {
    {"MSTP_Intra-Region_BPDUs.pcap", 10, 10},   // half of them 802.1Q-tagged
    {"rpvstp-trunk-native-vid5.pcap", 22, 6},   // RSTP passes, PVST+ and DTP do not
    {"LACP.pcap", 20, 0},                       // :02
    {"LLDP_and_CDP.pcap", 12, 0},               // :0e and CDP
    {"spb_bpduv4.pcap", 25, 0},                 // STP-format BPDUs to :08
    {"802.1x.pcap", 7, 0},                      // EAPOL :03, with runts
    {"mrp-mvrp.pcap", 24, 0},                   // :21
    {"vlan.cap", 395, 2},                       // mixed tagged trunk, 1518-byte frames
};
// clang-format on

TEST_F(FilterPeersTest, Captures)
{
    const std::string dir = captures_dir();
    SIMTEST_REQUIRE(!dir.empty(), "the captures folder (shared/data/captures beside the clone)");
    const std::vector<ProgramCase> progs = programs();
    size_t total = 0, total_stp = 0;
    for (const CaptureRow &cap : kCaptures) {
        SCOPED_TRACE(cap.file);
        std::vector<Frame> frames;
        std::string why;
        ASSERT_TRUE(read_capture(dir + "/" + cap.file, &frames, &why)) << why;
        ASSERT_EQ(frames.size(), cap.frames);
        total += frames.size();
        for (const ProgramCase &pc : progs) {
            SCOPED_TRACE(pc.name);
            KernelFilter kernel(pc.insns);
            ASSERT_EQ(kernel.attach_errno(), 0) << strerror(kernel.attach_errno());
            size_t accepted = 0;
            for (size_t i = 0; i < frames.size(); ++i) {
                SCOPED_TRACE("frame " + std::to_string(i + 1));
                const Frame &f = frames[i];
                long got = kernel.deliver(f);
                if (got >= 0) {
                    ++accepted;
                    EXPECT_EQ(static_cast<uint64_t>(got),
                              std::min<uint64_t>(f.size(), pc.max_frame_length));
                }
#ifdef HAVE_PCAP
                static PcapReference reference;
                ASSERT_TRUE(reference.ok());
                EXPECT_EQ(got >= 0, reference.accepts(f)) << "kernel and libpcap disagree";
                EXPECT_EQ(PcapReference::run_ours(pc.insns, f),
                          got >= 0 ? pc.max_frame_length : 0u);
#endif
            }
            EXPECT_EQ(accepted, cap.stp_frames);
            if (pc.name == "installed_default")
                total_stp += accepted;
        }
    }
    EXPECT_EQ(total, 515u);
    EXPECT_EQ(total_stp, 18u);
}

#if !defined(HAVE_PCAP) && !defined(__mips__)
// The host build compares every verdict with libpcap's; built without it,
// the rows above check less, which CI must not take for a pass.
TEST(CaptureReader, BuiltWithLibpcap)
{
    SIMTEST_REQUIRE(false, "libpcap (libpcap-dev, found by CMake)");
}
#endif

#ifdef HAVE_PCAP
TEST(CaptureReader, AgreesWithLibpcap)
{
    const std::string dir = captures_dir();
    SIMTEST_REQUIRE(!dir.empty(), "the captures folder (shared/data/captures beside the clone)");
    for (const CaptureRow &cap : kCaptures) {
        SCOPED_TRACE(cap.file);
        const std::string path = dir + "/" + cap.file;
        std::vector<Frame> ours;
        std::string why;
        ASSERT_TRUE(read_capture(path, &ours, &why)) << why;
        char errbuf[PCAP_ERRBUF_SIZE];
        pcap_t *p = pcap_open_offline(path.c_str(), errbuf);
        ASSERT_NE(p, nullptr) << errbuf;
        EXPECT_EQ(pcap_datalink(p), DLT_EN10MB);
        struct pcap_pkthdr *hdr;
        const u_char *data;
        size_t n = 0;
        while (pcap_next_ex(p, &hdr, &data) == 1) {
            ASSERT_LT(n, ours.size());
            EXPECT_EQ(Frame(data, data + hdr->caplen), ours[n]) << "frame " << n + 1;
            ++n;
        }
        EXPECT_EQ(n, ours.size());
        pcap_close(p);
    }
}
#endif

}  // namespace
