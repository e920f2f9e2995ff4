// The classic BPF program that lets only STP frames through the "eth0"
// driver's frame filter.
#ifndef FILTERCTL_STP_FILTER_H
#define FILTERCTL_STP_FILTER_H

#include <linux/filter.h>

#include <array>
#include <cstdint>

namespace filterctl {

constexpr int kStpFilterLength = 6;
using StpFilter = std::array<struct sock_filter, kStpFilterLength>;

// Accepts a frame sent to 01-80-C2-00-00-00, cut to max_frame_length
// bytes, and refuses every other frame.
StpFilter stp_filter_program(int32_t max_frame_length);

}  // namespace filterctl

#endif
