// portctl changing a port on the simulated switch: the keywords' effect on
// the stored port settings record and QoS configuration, the PHY and
// interface steps, the STP state, the messages and the library calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/rows.h"
#include "tests/support/sim_fixture.h"

namespace {

using simtest::rows::operator<<;

using simtest::RunResult;

// Each case seeds one simulated port, runs the real command line once and compares what the run
// left behind with values worked out from the port's state before the run. Most cases are table
// rows handled by one parameterised test, which starts from a shared seed, applies the row's own
// seed and faults, and then checks output, call trace, settings record, QoS configuration and STP
// state. The separate tests after the table look at what a row cannot express: call arguments, the
// vendor configuration, the field changes of single writes and a second program reading the
// result. Test and program work on the same simulator state, so seeds and faults must be in place
// before the run, and a reference to a port shows the new values after it.
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// A fault holds no port of its own: the test body applies it to the port of the row it sits in.
// The op codes tell the two settings layers apart: kOpMakerPortConfSet fails port_conf_set, while
// kOpPortConfSet fails vtss_port_conf_set.
struct Fault {
    int op;
    // Number of matching calls that fail before the operation works again. With 1 and two QoS
    // writes in a run, the first returns -1 and the second 0, as in
    // failed_extra_rxbw_write_reported_run_goes_on.
    int32_t times;
    int32_t after = 0;  // matching calls let through first
};

// Rows fill these fields by position, so inserting or reordering one shifts the values of every
// row. A new field belongs at the end with a default, as faults has, so that the existing rows
// still compile with the same meaning.
struct Row {
    const char *name;
    // Counted from 1, as on the command line. The simulator's port array and the trace count from
    // 0, so a row for port 5 expects calls on 4.
    int port;                                    // port number the run changes
    std::vector<std::string> args;               // after "-p <port>"
    // May be null. It runs after the common seed, so its values win, and before the snapshot, so
    // the expected record and QoS configuration already contain them.
    std::function<void(sim::PortState &)> seed;  // on top of the common seed
    std::string out;
    // Compared as a whole, in order and with return values: an extra, missing or reordered call
    // fails the row just as a wrong result does.
    std::vector<std::string> trace;                   // the whole trace
    // Applied to a copy of the record as it was before the run, so it names only the fields that
    // change. Null means the record must come back untouched, as when port_conf_set fails.
    std::function<void(port_conf_t &)> conf;          // expected change of the record
    // Null and kNoQos differ: null expects the seeded configuration unchanged because no QoS write
    // succeeded, kNoQos expects both limits removed. Limits given as keywords are divided by 1024
    // and cut to a whole number, so 2048 is stored as 2, 2047 as 1 and 1000 as 0. A number too
    // large is first capped at 2147483647, which gives 2097151.
    std::function<void(vtss_qos_port_conf_t &)> qos;  // beyond "no limits"
    // Tells whether the STP write took effect, not whether it was tried. In
    // failed_stp_write_reported the call is in the trace, yet this is false because the port keeps
    // its old state.
    bool stp_written;
    std::vector<Fault> faults = {};
};

// Every row starts from this port: values that a change must keep or
// visibly replace (fc on, 1000BASE-X media, limits set, odd bytes 16 and 19).
void common_seed(sim::PortState &p)
{
    p.conf.enable = 1;
    p.conf.autoneg = 1;
    p.conf.fdx = 1;
    // A change run clears flow control unless "fc" is given, so starting with it on makes both
    // outcomes visible: it goes to 0 without the keyword and stays 1 with it.
    p.conf.fc = 1;
    p.conf.speed = 2;
    // A change stores media 4 unless "1000x" asks for 3. Starting at 3 makes the switch to 4 show
    // up in the record.
    p.conf.media = 3;
    p.conf.mtu = 1518;
    // No keyword touches this byte or reserved19. The non-zero patterns reveal a run that rebuilds
    // the record from zeros instead of changing the one it read.
    p.conf.reserved16 = 0xA5;
    p.conf.adv_dis = 0x04;
    p.conf.max_tags = 1;
    p.conf.reserved19 = 0x5A;
    p.qos.default_prio = 2;
    // Differs from the egress limit of 700 and from the "no limit" value, so limits that are
    // swapped or not removed cannot pass unnoticed.
    p.qos.policer_rate = 500;
    // Only "rxbw" clears this flag. Rows without that keyword therefore expect the 1 to survive,
    // and rows with it expect 0.
    p.qos.policer_frame_rate = 1;
    p.qos.policer_fc = 1;
    p.qos.policer_enable = 1;
    p.qos.dscp_mode = 3;
    // Fills the map with 64 down to 1: no entry is zero and no two are equal, so a cleared,
    // shifted or partly copied map fails the byte comparison.
    for (int i = 0; i < 64; ++i)
        p.qos.pcp_map[i] = static_cast<uint8_t>(64 - i);
    p.qos.shaper_rate = 700;
    // The STP write stores 0, so a 1 found after the run shows that no such write succeeded.
    p.stp_state = 1;
}

// The calls of a change run of port index i with nothing extra.
std::vector<std::string> plain(int i, bool stp = false)
{
    // Takes the zero-based index, not the port number: plain(4) belongs to port 5.
    const std::string n = std::to_string(i);
    // The reads come first because the run changes what it has read and writes it back whole. The
    // vendor configuration is read before port_conf_set, which can overwrite the interface type,
    // so this is the last point at which the old type can be seen. Ports 21 to 26 may add steps
    // between port_conf_set and the QoS write, and those rows spell out their full trace.
    std::vector<std::string> t = {"port_conf_get " + n + " = 0",
                                  "vtss_qos_port_conf_get " + n + " = 0",
                                  "vtss_port_conf_get " + n + " = 0", "port_conf_set " + n + " = 0",
                                  "vtss_qos_port_conf_set " + n + " = 0"};
    // Comes last, after both configurations are written, and only when "ena" has switched a
    // disabled port on at some point in the run. The second number in the call is the state
    // written.
    if (stp)
        t.push_back("vtss_stp_port_state_set " + n + " 0 = 0");
    return t;
}

const auto kKeep = [](port_conf_t &) {};
// An empty function rather than null, because the test removes both limits from the expected
// configuration only when there is a function to call.
const auto kNoQos = [](vtss_qos_port_conf_t &) {};

// clang-format off
const std::vector<Row> kRows = {
    // ---- the preparation and single keywords
    {"fc_sets_flow_control_clears_limits_and_media", 5, {"fc"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.fc = 1; c.media = 4; }, kNoQos, false},
    {"auto_turns_autoneg_on_and_fc_off", 5, {"auto"}, [](sim::PortState &p) { p.conf.autoneg = 0; }, "",
     plain(4), [](port_conf_t &c) { c.autoneg = 1; c.fc = 0; c.media = 4; }, kNoQos, false},
    {"keywords_ignore_case", 5, {"HDX", "Auto", "10G"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.fdx = 0; c.autoneg = 0; c.speed = 6; c.fc = 0; c.media = 4; }, kNoQos, false},
    {"5g_stores_5", 5, {"5g"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.speed = 5; c.autoneg = 0; c.fc = 0; c.media = 4; }, kNoQos, false},
    // ---- enable transitions
    {"ena_on_enabled_port_writes_no_stp", 5, {"ena"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.fc = 0; c.media = 4; }, kNoQos, false},
    // Any non-zero enable is on: no transition, no STP write, the byte kept.
    {"ena_on_enable_2_is_no_transition", 5, {"ena"}, [](sim::PortState &p) { p.conf.enable = 2; }, "",
     plain(4), [](port_conf_t &c) { c.fc = 0; c.media = 4; }, kNoQos, false},
    {"ena_on_disabled_port_writes_stp_0", 5, {"ena"}, [](sim::PortState &p) { p.conf.enable = 0; }, "",
     plain(4, true), [](port_conf_t &c) { c.enable = 1; c.fc = 0; c.media = 4; }, kNoQos, true},
    {"dis_then_ena_on_enabled_port_writes_stp", 5, {"dis", "ena"}, nullptr, "", plain(4, true),
     [](port_conf_t &c) { c.fc = 0; c.media = 4; }, kNoQos, true},
    {"ena_then_dis_on_disabled_port_still_writes_stp", 5, {"ena", "dis"},
     [](sim::PortState &p) { p.conf.enable = 0; }, "", plain(4, true),
     [](port_conf_t &c) { c.enable = 0; c.fc = 0; c.media = 4; }, kNoQos, true},
    {"mtu_option_and_ena_in_one_run", 5, {"-m", "9000", "ena"}, [](sim::PortState &p) { p.conf.enable = 0; },
     "", plain(4, true), [](port_conf_t &c) { c.enable = 1; c.mtu = 9000; c.fc = 0; c.media = 4; }, kNoQos, true},
    {"mtu_option_0_keeps_mtu", 5, {"-m", "0", "fc"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.fc = 1; c.media = 4; }, kNoQos, false},
    {"mtu_option_atoi_trailing_junk", 5, {"--mtu", "2000bytes", "fc"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.mtu = 2000; c.fc = 1; c.media = 4; }, kNoQos, false},
    // ---- keyword order
    {"1g_then_auto_leaves_autoneg_on_speed_3", 5, {"1g", "auto"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.speed = 3; c.autoneg = 1; c.fc = 0; c.media = 4; }, kNoQos, false},
    {"auto_then_1g_leaves_autoneg_off", 5, {"auto", "1g"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.speed = 3; c.autoneg = 0; c.fc = 0; c.media = 4; }, kNoQos, false},
    {"fdx_keeps_stored_speed", 5, {"fdx"}, [](sim::PortState &p) { p.conf.fdx = 0; }, "", plain(4),
     [](port_conf_t &c) { c.fdx = 1; c.autoneg = 0; c.fc = 0; c.media = 4; }, kNoQos, false},
    {"10m_then_100m_leaves_100m", 5, {"10m", "100m"}, [](sim::PortState &p) { p.conf.speed = 3; }, "",
     plain(4), [](port_conf_t &c) { c.speed = 2; c.autoneg = 0; c.fc = 0; c.media = 4; }, kNoQos, false},
    // ---- adv_dis mask
    {"adv_dis_hex_0x1f_stores_31", 5, {"adv_dis", "0x1f"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.adv_dis = 31; c.fc = 0; c.media = 4; }, kNoQos, false},
    {"adv_dis_octal_010_stores_8", 5, {"adv_dis", "010"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.adv_dis = 8; c.fc = 0; c.media = 4; }, kNoQos, false},
    {"adv_dis_511_stores_low_8_bits", 5, {"adv_dis", "511"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.adv_dis = 255; c.fc = 0; c.media = 4; }, kNoQos, false},
    {"adv_dis_1f_invalid_keeps_mask", 5, {"adv_dis", "1f", "fc"}, nullptr,
     "adv_dis: Invalid value argument (PORT_ADV_DIS_* mask)\n", plain(4),
     [](port_conf_t &c) { c.fc = 1; c.media = 4; }, kNoQos, false},
    {"adv_dis_missing_value_still_writes", 5, {"fc", "adv_dis"}, nullptr,
     "adv_dis: must be followed by a (hex) value (PORT_ADV_DIS_* mask)\n", plain(4),
     [](port_conf_t &c) { c.fc = 1; c.media = 4; }, kNoQos, false},
    // ---- txbw
    {"txbw_2048_stores_2", 5, {"txbw", "2048"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.fc = 0; c.media = 4; }, [](vtss_qos_port_conf_t &q) { q.shaper_rate = 2; }, false},
    {"txbw_1000_stores_0", 5, {"txbw", "1000"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.fc = 0; c.media = 4; }, [](vtss_qos_port_conf_t &q) { q.shaper_rate = 0; }, false},
    {"txbw_1024_stores_1", 5, {"txbw", "1024"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.fc = 0; c.media = 4; }, [](vtss_qos_port_conf_t &q) { q.shaper_rate = 1; }, false},
    {"txbw_2047_truncates_to_1", 5, {"txbw", "2047"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.fc = 0; c.media = 4; }, [](vtss_qos_port_conf_t &q) { q.shaper_rate = 1; }, false},
    {"txbw_past_32_bits_saturates", 5, {"txbw", "99999999999"}, nullptr, "", plain(4),
     [](port_conf_t &c) { c.fc = 0; c.media = 4; },
     [](vtss_qos_port_conf_t &q) { q.shaper_rate = 2097151; }, false},
    {"txbw_invalid_value", 5, {"txbw", "fast", "fc"}, nullptr, "txbw: Invalid value argument\n", plain(4),
     [](port_conf_t &c) { c.fc = 1; c.media = 4; }, kNoQos, false},
    {"txbw_missing_value_still_writes", 5, {"dis", "txbw"}, nullptr, "txbw: must be followed by a value\n",
     plain(4), [](port_conf_t &c) { c.enable = 0; c.fc = 0; c.media = 4; }, kNoQos, false},
    // ---- rxbw: one QoS write at once, the final one at the end
    {"rxbw_2048_writes_twice_ends_with_limit_2", 5, {"rxbw", "2048"}, nullptr, "",
     {"port_conf_get 4 = 0", "vtss_qos_port_conf_get 4 = 0", "vtss_qos_port_conf_set 4 = 0",
      "vtss_port_conf_get 4 = 0", "port_conf_set 4 = 0", "vtss_qos_port_conf_set 4 = 0"},
     [](port_conf_t &c) { c.fc = 0; c.media = 4; },
     [](vtss_qos_port_conf_t &q) { q.policer_rate = 2; q.policer_frame_rate = 0; q.policer_enable = 1; },
     false},
    {"rxbw_invalid_value_no_extra_write", 5, {"rxbw", "-"}, nullptr, "rxbw: Invalid value argument\n",
     plain(4), [](port_conf_t &c) { c.fc = 0; c.media = 4; }, kNoQos, false},
    {"rxbw_missing_value", 5, {"rxbw"}, nullptr, "rxbw: must be followed by a value\n", plain(4),
     [](port_conf_t &c) { c.fc = 0; c.media = 4; }, kNoQos, false},
    {"failed_extra_rxbw_write_reported_run_goes_on", 5, {"rxbw", "4096", "txbw", "8192"}, nullptr,
     "Error setting port 5 qos config\n",
     {"port_conf_get 4 = 0", "vtss_qos_port_conf_get 4 = 0", "vtss_qos_port_conf_set 4 = -1",
      "vtss_port_conf_get 4 = 0", "port_conf_set 4 = 0", "vtss_qos_port_conf_set 4 = 0"},
     [](port_conf_t &c) { c.fc = 0; c.media = 4; },
     [](vtss_qos_port_conf_t &q) {
         // The single fault is used up by the interim write, and the final write sends the whole
         // configuration again, so nothing is lost: 4096 / 1024 gives 4 and 8192 / 1024 gives 8.
         q.policer_rate = 4; q.policer_frame_rate = 0; q.policer_enable = 1; q.shaper_rate = 8;
     },
     false, {{sim::kOpQosPortConfSet, 1}}},
    // The interim write as the port keeps it, made visible by failing the
    // final one: ingress limit 10000000, both flag bytes 0, and the egress
    // limit given before it.
    {"rxbw_interim_write_holds_10000000_flags_0_and_earlier_txbw", 5, {"txbw", "4096", "rxbw", "2048"},
     nullptr, "Error setting port 5 qos config\n",
     {"port_conf_get 4 = 0", "vtss_qos_port_conf_get 4 = 0", "vtss_qos_port_conf_set 4 = 0",
      "vtss_port_conf_get 4 = 0", "port_conf_set 4 = 0", "vtss_qos_port_conf_set 4 = -1"},
     [](port_conf_t &c) { c.fc = 0; c.media = 4; },
     [](vtss_qos_port_conf_t &q) {
         // The fault lets one QoS write through and fails the next. The requested ingress limit of
         // 2048 therefore never reaches the port, while the egress limit 4096 / 1024 = 4 was
         // already part of the interim write.
         q.policer_rate = 10000000; q.policer_frame_rate = 0; q.policer_enable = 0; q.shaper_rate = 4;
     },
     false, {{sim::kOpQosPortConfSet, 1, 1}}},
    // ---- illegal keywords
    {"rxpps_and_its_number_are_both_illegal", 5, {"rxpps", "100"}, nullptr,
     "Illegal keyword: rxpps\nIllegal keyword: 100\n", plain(4),
     [](port_conf_t &c) { c.fc = 0; c.media = 4; }, kNoQos, false},
    {"messages_in_keyword_order", 5, {"bogus", "adv_dis", "0x", "txpps"}, nullptr,
     "Illegal keyword: bogus\nadv_dis: Invalid value argument (PORT_ADV_DIS_* mask)\n"
     "Illegal keyword: txpps\n",
     plain(4), [](port_conf_t &c) { c.fc = 0; c.media = 4; }, kNoQos, false},
    // ---- PHY of port numbers 21 to 24
    {"port_21_change_resets_phy_copper", 21, {"fc"}, nullptr, "",
     {"port_conf_get 20 = 0", "vtss_qos_port_conf_get 20 = 0", "vtss_port_conf_get 20 = 0",
      "port_conf_set 20 = 0", "vtss_phy_reset 20 = 0", "vtss_qos_port_conf_set 20 = 0"},
     [](port_conf_t &c) { c.fc = 1; c.media = 4; }, kNoQos, false},
    {"port_21_1000x_forces_phy_then_resets_fibre", 21, {"1000x"}, nullptr, "",
     {"port_conf_get 20 = 0", "vtss_qos_port_conf_get 20 = 0", "vtss_port_conf_get 20 = 0",
      "port_conf_set 20 = 0", "vtss_phy_conf_set 20 = 0", "vtss_phy_reset 20 = 0",
      "vtss_qos_port_conf_set 20 = 0"},
     [](port_conf_t &c) { c.fdx = 1; c.speed = 3; c.media = 3; c.autoneg = 0; c.fc = 0; }, kNoQos, false},
    {"port_24_change_resets_phy", 24, {"dis"}, nullptr, "",
     {"port_conf_get 23 = 0", "vtss_qos_port_conf_get 23 = 0", "vtss_port_conf_get 23 = 0",
      "port_conf_set 23 = 0", "vtss_phy_reset 23 = 0", "vtss_qos_port_conf_set 23 = 0"},
     [](port_conf_t &c) { c.enable = 0; c.fc = 0; c.media = 4; }, kNoQos, false},
    {"port_20_has_no_phy_step", 20, {"1000x"}, nullptr, "", plain(19),
     [](port_conf_t &c) { c.fdx = 1; c.speed = 3; c.media = 3; c.autoneg = 0; c.fc = 0; }, kNoQos, false},
    // ---- interface type of port numbers 25 and 26
    {"port_25_interface_type_9_restored", 25, {"fc"}, nullptr, "",
     {"port_conf_get 24 = 0", "vtss_qos_port_conf_get 24 = 0", "vtss_port_conf_get 24 = 0",
      "port_conf_set 24 = 0", "vtss_port_conf_get 24 = 0", "vtss_port_conf_set 24 = 0",
      "vtss_qos_port_conf_set 24 = 0"},
     [](port_conf_t &c) { c.fc = 1; c.media = 4; }, kNoQos, false},
    {"port_26_interface_type_9_restored", 26, {"-m", "9000", "ena"}, [](sim::PortState &p) { p.conf.enable = 0; },
     "",
     {"port_conf_get 25 = 0", "vtss_qos_port_conf_get 25 = 0", "vtss_port_conf_get 25 = 0",
      "port_conf_set 25 = 0", "vtss_port_conf_get 25 = 0", "vtss_port_conf_set 25 = 0",
      "vtss_qos_port_conf_set 25 = 0", "vtss_stp_port_state_set 25 0 = 0"},
     [](port_conf_t &c) { c.enable = 1; c.mtu = 9000; c.fc = 0; c.media = 4; }, kNoQos, true},
    {"port_25_other_interface_type_left_alone", 25, {"fc"},
     [](sim::PortState &p) { p.vendor.if_type = VTSS_PORT_INTERFACE_SGMII; }, "", plain(24),
     [](port_conf_t &c) { c.fc = 1; c.media = 4; }, kNoQos, false},
    // ---- failed writes are reported and the run goes on
    {"failed_record_write_reported", 5, {"ena"}, [](sim::PortState &p) { p.conf.enable = 0; },
     "Error setting port 5 config\n",
     {"port_conf_get 4 = 0", "vtss_qos_port_conf_get 4 = 0", "vtss_port_conf_get 4 = 0",
      "port_conf_set 4 = -1", "vtss_qos_port_conf_set 4 = 0", "vtss_stp_port_state_set 4 0 = 0"},
     nullptr, kNoQos, true, {{sim::kOpMakerPortConfSet, 1}}},
    // A failed record write is no reason to skip the port's hardware
    // steps: the PHY is still reset, the interface type still restored.
    {"failed_record_write_still_resets_phy", 21, {"fc"}, nullptr, "Error setting port 21 config\n",
     {"port_conf_get 20 = 0", "vtss_qos_port_conf_get 20 = 0", "vtss_port_conf_get 20 = 0",
      "port_conf_set 20 = -1", "vtss_phy_reset 20 = 0", "vtss_qos_port_conf_set 20 = 0"},
     nullptr, kNoQos, false, {{sim::kOpMakerPortConfSet, 1}}},
    {"failed_record_write_still_restores_interface_type", 25, {"fc"}, nullptr,
     "Error setting port 25 config\n",
     {"port_conf_get 24 = 0", "vtss_qos_port_conf_get 24 = 0", "vtss_port_conf_get 24 = 0",
      "port_conf_set 24 = -1", "vtss_port_conf_get 24 = 0", "vtss_port_conf_set 24 = 0",
      "vtss_qos_port_conf_set 24 = 0"},
     nullptr, kNoQos, false, {{sim::kOpMakerPortConfSet, 1}}},
    {"failed_qos_write_still_writes_stp", 5, {"ena"}, [](sim::PortState &p) { p.conf.enable = 0; },
     "Error setting port 5 qos config\n",
     {"port_conf_get 4 = 0", "vtss_qos_port_conf_get 4 = 0", "vtss_port_conf_get 4 = 0",
      "port_conf_set 4 = 0", "vtss_qos_port_conf_set 4 = -1", "vtss_stp_port_state_set 4 0 = 0"},
     [](port_conf_t &c) { c.enable = 1; c.fc = 0; c.media = 4; }, nullptr, true,
     {{sim::kOpQosPortConfSet, 1}}},
    {"failed_qos_write_reported", 5, {"txbw", "2048"}, nullptr, "Error setting port 5 qos config\n",
     {"port_conf_get 4 = 0", "vtss_qos_port_conf_get 4 = 0", "vtss_port_conf_get 4 = 0",
      "port_conf_set 4 = 0", "vtss_qos_port_conf_set 4 = -1"},
     [](port_conf_t &c) { c.fc = 0; c.media = 4; }, nullptr, false, {{sim::kOpQosPortConfSet, 1}}},
    {"failed_stp_write_reported", 5, {"ena"}, [](sim::PortState &p) { p.conf.enable = 0; },
     "Error setting port 5 stp state\n",
     {"port_conf_get 4 = 0", "vtss_qos_port_conf_get 4 = 0", "vtss_port_conf_get 4 = 0",
      "port_conf_set 4 = 0", "vtss_qos_port_conf_set 4 = 0", "vtss_stp_port_state_set 4 0 = -1"},
     [](port_conf_t &c) { c.enable = 1; c.fc = 0; c.media = 4; }, kNoQos, false,
     {{sim::kOpStpPortStateSet, 1}}},
    {"failed_phy_writes_ignored", 22, {"1000x"}, nullptr, "",
     {"port_conf_get 21 = 0", "vtss_qos_port_conf_get 21 = 0", "vtss_port_conf_get 21 = 0",
      "port_conf_set 21 = 0", "vtss_phy_conf_set 21 = -1", "vtss_phy_reset 21 = -1",
      "vtss_qos_port_conf_set 21 = 0"},
     [](port_conf_t &c) { c.fdx = 1; c.speed = 3; c.media = 3; c.autoneg = 0; c.fc = 0; }, kNoQos, false,
     {{sim::kOpPhyConfSet, 1}, {sim::kOpPhyReset, 1}}},
    // ---- a failed QoS read stops the run before anything is written
    {"failed_qos_read_writes_nothing", 5, {"-m", "9000", "ena", "fc", "rxbw", "2048"},
     [](sim::PortState &p) { p.conf.enable = 0; }, "Error getting port 5 qos config\n",
     {"port_conf_get 4 = 0", "vtss_qos_port_conf_get 4 = -1"}, nullptr, nullptr, false,
     {{sim::kOpQosPortConfGet, 1}}},
};
// clang-format on

class PortctlApply : public simtest::SimTest, public ::testing::WithParamInterface<Row> {
protected:
};

// Expected values are built from a snapshot plus the row's changes, so a field the row doesn't
// mention is checked for staying the same.
TEST_P(PortctlApply, RecordQosHardwareAndMessages)
{
    const Row &row = GetParam();
    // A reference into the simulator's state, not a copy: the same p gives the seeded values
    // before the run and the results after it.
    sim::PortState &p = state()->ports[row.port - 1];
    common_seed(p);
    if (row.seed)
        row.seed(p);
    // Has to be a copy, taken after both seeds and before the run, since the run changes what p
    // refers to.
    const sim::PortState before = p;
    // Faults are keyed by port number, unlike the trace, which prints the index. The -1 is the
    // return value the failing call shows there.
    for (const Fault &f : row.faults)
        add_fault(f.op, row.port, f.times, EIO, -1, f.after);

    std::vector<std::string> argv = {"portctl", "-p", std::to_string(row.port)};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const RunResult r = run(argv);
    EXPECT_FALSE(r.timed_out);
    // Error reports are expected on standard output, so this exact comparison covers them as well
    // as the order in which they appear.
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
    // The exit status stays 0 in every row, including those with failed reads and writes. A
    // failure is visible only in the messages and the trace.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(trace(), row.trace);

    // The whole record: fields no keyword names, bytes 16 and 19 among
    // them, come back as they were stored.
    port_conf_t want_conf = before.conf;
    // With no function the snapshot itself is the expectation, which suits rows whose record write
    // fails or is never reached.
    if (row.conf)
        row.conf(want_conf);
    // The comparison covers all bytes of the record, so a field added to it later is checked
    // without a change here. The casts to int make byte-sized fields print as numbers instead of
    // characters when a row fails.
    EXPECT_EQ(memcmp(&p.conf, &want_conf, sizeof want_conf), 0)
        << "enable " << int(p.conf.enable) << " autoneg " << int(p.conf.autoneg) << " fdx "
        << int(p.conf.fdx) << " fc " << int(p.conf.fc) << " speed " << p.conf.speed << " media "
        << p.conf.media << " mtu " << p.conf.mtu << " b16 " << int(p.conf.reserved16) << " adv_dis "
        << int(p.conf.adv_dis) << " max_tags " << int(p.conf.max_tags) << " b19 "
        << int(p.conf.reserved19);

    // The QoS configuration: a change run removes both limits unless a
    // keyword sets one; a null expectation means it was never written.
    vtss_qos_port_conf_t want_qos = before.qos;
    // Both limits are set to "no limit" before the row's function runs, so the function can put
    // one back. For txbw_2048_stores_2 this leaves the ingress limit at 4294967295 and the egress
    // limit at 2, with the seeded flags unchanged.
    if (row.qos) {
        want_qos.policer_rate = kNoLimit;
        want_qos.shaper_rate = kNoLimit;
        row.qos(want_qos);
    }
    // The message prints only the limits and two flags. If those look right in a failing row, the
    // difference is in another field, such as the priority map or the DSCP mode.
    EXPECT_EQ(memcmp(&p.qos, &want_qos, sizeof want_qos), 0)
        << "ingress " << p.qos.policer_rate << " flag8 " << int(p.qos.policer_frame_rate)
        << " flag10 " << int(p.qos.policer_enable) << " egress " << p.qos.shaper_rate;

    EXPECT_EQ(p.stp_state, row.stp_written ? 0 : 1);
}

// The last argument supplies the suffix of each test's name. GoogleTest requires these suffixes to
// be unique and made up of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, PortctlApply, ::testing::ValuesIn(kRows), simtest::row_name);

// These tests don't use common_seed. They start from the fixture's own port values and set just
// the fields they depend on, so an expectation here can rest on a simulator default.
class PortctlHardware : public simtest::SimTest {};

// The table proves that the reset is called; this test checks the arguments the simulator recorded
// for it. Without "1000x" the PHY configuration must not be written at all, hence the count of 0.
TEST_F(PortctlHardware, Port21ResetsPhyWithCopperOnEveryChange)
{
    sim::PortState &p = state()->ports[20];
    const RunResult r = run({"portctl", "-p", "21", "auto"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(p.phy_conf_count, 0u);
    EXPECT_EQ(p.phy_reset_count, 1u);
    EXPECT_EQ(p.phy_reset.mac_if, 17);
    EXPECT_EQ(p.phy_reset.media_if, 6);
}

TEST_F(PortctlHardware, Port21With1000xForcesGigabitFullDuplexFirst)
{
    sim::PortState &p = state()->ports[20];
    // A non-zero start value shows that forcing the PHY replaces this field too: it must read 0
    // afterwards.
    p.phy.mdi = 7;
    const RunResult r = run({"portctl", "-p", "21", "1000X"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(p.phy_conf_count, 1u);
    EXPECT_EQ(p.phy.mode, 1);
    // The same code for 1G that the "1g" keyword stores in the settings record.
    EXPECT_EQ(p.phy.forced_speed, 3);
    EXPECT_EQ(p.phy.forced_fdx, 1);
    EXPECT_EQ(p.phy.mdi, 0);
    EXPECT_EQ(p.phy_reset_count, 1u);
    EXPECT_EQ(p.phy_reset.mac_if, 17);
    // The media argument is what separates the two kinds of reset: 2 here with "1000x", 6 in the
    // test above without it. The MAC side is 17 in both.
    EXPECT_EQ(p.phy_reset.media_if, 2);
}

TEST_F(PortctlHardware, Port25InterfaceTypeBackTo9AfterTheRecordIsStored)
{
    sim::PortState &p = state()->ports[24];
    // The restore happens only for a port that had this type before the change; a port set to
    // SGMII gets neither the second read nor the write. If the default were different, the checks
    // below would say nothing about the restore, so the test stops here.
    ASSERT_EQ(p.vendor.if_type, VTSS_PORT_INTERFACE_SFI);
    const RunResult r = run({"portctl", "-p", "25", "-m", "4000", "dis"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(p.vendor.if_type, VTSS_PORT_INTERFACE_SFI);
    // The rest of the vendor configuration is what storing the record made.
    EXPECT_EQ(p.vendor.max_frame_length, 4000u);
    // "dis" reaches the vendor configuration when the record is stored. Finding it still set shows
    // that the restore writes back a configuration read after that step; writing back the one read
    // earlier would undo both this and the new frame length.
    EXPECT_EQ(p.vendor.power_down, 1);
    // PHY steps belong to ports 21 to 24 only, so port 25 must not be reset.
    EXPECT_EQ(p.phy_reset_count, 0u);
}

TEST_F(PortctlHardware, FailedRestoreIsIgnoredAndLeavesWhatTheRecordMade)
{
    // Guards the test above: storing the record does rewrite the type, so
    // only the restore brings 9 back.
    sim::FaultRule &rule = state()->faults[0];
    // Fails vtss_port_conf_set, the write that restores the type. The record is stored through
    // port_conf_set, which this rule does not stop, so the type is still rewritten.
    rule = sim::FaultRule{sim::kOpPortConfSet, 25, -1, 0, 1, 0};
    state()->hdr.faults_active = 1;
    const RunResult r = run({"portctl", "-p", "25", "fc"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // SERDES is what storing the record leaves on this port. If this ever read SFI, the previous
    // test would pass even without a restore.
    EXPECT_EQ(state()->ports[24].vendor.if_type, VTSS_PORT_INTERFACE_SERDES);
    // The run carries on to the QoS write after the failed restore, and prints nothing about it.
    EXPECT_EQ(trace_matching("vtss_qos_port_conf_set"),
              std::vector<std::string>{"vtss_qos_port_conf_set 24 = 0"});
}

// The restore reads the vendor configuration again; when that second read
// fails, nothing is written, so the port keeps what storing the record made
// instead of a zero-filled record with only the interface type set.
TEST_F(PortctlHardware, FailedRereadWritesNoUnreadVendorRecord)
{
    sim::PortState &p = state()->ports[24];
    sim::FaultRule &rule = state()->faults[0];
    // Lets the first read of the vendor configuration succeed and fails the second, the one made
    // for the restore.
    rule = sim::FaultRule{sim::kOpPortConfGet, 25, -1, 0, 1, 0, 1, 0};
    state()->hdr.faults_active = 1;
    const RunResult r = run({"portctl", "-p", "25", "-m", "4000", "fc"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The rule lives in the simulator's state, so its counter can be read after the run. It proves
    // that the failure really took place and the checks below are not passing by accident.
    EXPECT_EQ(rule.fired, 1u);
    // The prefix matches reads and writes of the vendor configuration alike, so a list of two
    // reads also proves that no write followed.
    EXPECT_EQ(
        trace_matching("vtss_port_conf_"),
        (std::vector<std::string>{"vtss_port_conf_get 24 = 0", "vtss_port_conf_get 24 = -1"}));
    EXPECT_EQ(p.vendor.if_type, VTSS_PORT_INTERFACE_SERDES);
    EXPECT_EQ(p.vendor.max_frame_length, 4000u);
    EXPECT_EQ(p.vendor.speed, VTSS_SPEED_1G);
    // Comes from "fc" by way of the stored record. Writing a zero-filled configuration would have
    // cleared it along with the speed and the frame length.
    EXPECT_EQ(p.vendor.flow_control, 1);
}

// The interim QoS write of "rxbw" as the trace shows the fields it changed:
// the ingress limit 10000000 with both flag bytes 0, and the egress limit
// given before it; the final write then sets the limit and flag byte 10.
TEST_F(PortctlHardware, InterimRxbwWriteShownByTheTrace)
{
    sim::PortState &p = state()->ports[4];
    // The trace lists a field only when a write changes it. Both flags must start at 1, or the
    // interim write that clears them would leave no sign of it.
    p.qos.policer_frame_rate = 1;
    p.qos.policer_enable = 1;
    const RunResult r = run({"portctl", "-p", "5", "txbw", "4096", "rxbw", "2048"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    std::vector<std::vector<std::string>> writes;  // the changed fields of each QoS write
    for (const std::string &line : trace_lines()) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a "starts with" test. The "= 0" in the prefix limits it to writes that succeeded.
        if (line.rfind("vtss_qos_port_conf_set 4 = 0 | ", 0) != 0)
            continue;
        std::vector<std::string> fields;
        // The 3 skips the separator " | " itself, leaving the part of the line that lists the
        // fields.
        std::istringstream words(line.substr(line.find(" | ") + 3));
        // Splits at white space and keeps just the words of the form name=old->new; the loop ends
        // when no word is left.
        for (std::string w; words >> w;)
            if (w.find("->") != std::string::npos)
                fields.push_back(w);
        // Sorting makes the result independent of the order in which the trace prints the fields,
        // so the expected lists below must be in alphabetical order.
        std::sort(fields.begin(), fields.end());
        writes.push_back(fields);
    }
    // Each write is compared with what the port held just before it. The second list therefore
    // starts from the interim values and leaves out the egress limit and the frame rate flag,
    // which no longer change. The limits are 4096 / 1024 = 4 and 2048 / 1024 = 2.
    EXPECT_EQ(writes, (std::vector<std::vector<std::string>>{
                          {"policer_enable=1->0", "policer_frame_rate=1->0",
                           "policer_rate=4294967295->10000000", "shaper_rate=4294967295->4"},
                          {"policer_enable=0->1", "policer_rate=10000000->2"}}));
}

// Storing the settings record carries its maximum number of tags to the
// port (the vendor configuration), where vlanctl's listing reads it.
TEST_F(PortctlHardware, ChangeCarriesMaxTagsToTheVlanListing)
{
    // The record and the vendor configuration start with different values, so a 2 in the listing
    // can only have been carried over by the change.
    state()->ports[2].conf.max_tags = 2;
    state()->ports[2].vendor.max_tags = 0;
    const RunResult set = run({"portctl", "-p", "3", "fc"});
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.status, 0);
    // A second program run in the same test sees what the first one stored, because the simulated
    // state lasts between runs.
    const RunResult list = run({"vlanctl", "-l", "3"});
    EXPECT_EQ(list.out,
              "Port  3 pvid = 1, port_type 0, untagged_vid 1, ingress_filter off, max_tags 2, "
              "allowed frames ALL\n");
    EXPECT_EQ(list.status, 0);
}

TEST_F(PortctlHardware, ChangeThenShowRoundTrip)
{
    // "100m" and "fdx" each turn auto-negotiation off, and leaving out "fc" turns flow control
    // off. That is why the listing below shows both as off although neither was asked for
    // directly.
    const RunResult set =
        run({"portctl", "-p", "3", "-m", "576", "100m", "fdx", "adv_dis", "0x1f"});
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.status, 0);
    // The "Current" line reports the link, not the stored settings, so the link has to be brought
    // up at 100M full duplex before the listing is taken.
    sim({"set", "link", "3", "up", "speed=2", "fdx=1"});
    // With a port and no keyword or option the program only shows the settings, so this run can
    // check the first one without altering it.
    const RunResult show = run({"portctl", "-p", "3"});
    EXPECT_EQ(show.out,
              "Port  3 settings\n================\nEnable   : on\nAuto     : off\nSpeed    : 100M\n"
              "adv_dis  : 0x1f\nMTU      :  576\nCurrent: 100M fdx\nFlow ctrl: 0 off\n");
    EXPECT_EQ(show.err, "");
    EXPECT_EQ(show.status, 0);
}

}  // namespace
