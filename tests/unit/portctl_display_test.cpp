// portctl's port settings display and its speed names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "portctl/display.h"

namespace {

using portctl::print_settings;
using portctl::speed_name;

// Captures what print_settings writes by giving it a memory stream in place of a file, so the
// tests compare the full text byte for byte. The status pointer is handed on as it is; null stands
// for a status that could not be read.
std::string render(int32_t port_number, const port_conf_t &conf, const vtss_port_status_t *status)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    EXPECT_NE(out, nullptr);
    // EXPECT_NE records the failure but goes on, and a fatal ASSERT can't be used in a function
    // that returns a value. The early return keeps the null stream away from print_settings and
    // fclose.
    if (out == nullptr)
        return "";
    print_settings(out, port_number, conf, status);
    // The stream must be closed before text and size are used: open_memstream brings them up to
    // date only on a flush or close. The buffer outlives the stream and belongs to the caller, so
    // it is copied and then freed.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// Duplex is fixed at full here. A row that expects "hdx" therefore shows that the Current line
// takes its duplex from the link status and not from the stored settings.
port_conf_t stored(uint8_t enable, uint8_t autoneg, int32_t speed, uint8_t adv_dis, int32_t mtu,
                   uint8_t fc)
{
    port_conf_t conf{};
    conf.enable = enable;
    conf.autoneg = autoneg;
    conf.fdx = 1;
    conf.fc = fc;
    conf.speed = speed;
    conf.media = 4;
    conf.mtu = mtu;
    conf.adv_dis = adv_dis;
    return conf;
}

vtss_port_status_t link(uint8_t up, int32_t speed, uint8_t fdx)
{
    vtss_port_status_t status{};
    status.link = up;
    status.speed = speed;
    status.fdx = fdx;
    return status;
}

// Shows the padding: port 3 is printed two characters wide and MTU 576 four wide. With autoneg on
// there is no Speed line, so the 1G comes from the status speed, code 3.
TEST(PortctlDisplay, ExampleOfThePortThree)
{
    const vtss_port_status_t status = link(1, 3, 1);
    EXPECT_EQ(render(3, stored(1, 1, 3, 0, 576, 0), &status),
              "Port  3 settings\n"
              "================\n"
              "Enable   : on\n"
              "Auto     : on\n"
              "adv_dis  : 0x0\n"
              "MTU      :  576\n"
              "Current: 1G fdx\n"
              "Flow ctrl: 0 off\n");
}

struct DisplayRow {
    const char *name;
    int32_t port_number;
    port_conf_t conf;
    // When false, the test passes a null status even though the row's status says link up at 1G,
    // so no Current line may appear.
    bool status_read;
    vtss_port_status_t status;
    const char *expected;
};

// clang-format off
const DisplayRow kDisplayRows[] = {
    {"autoneg_off_shows_speed_between_auto_and_adv_dis", 26, stored(0, 0, 2, 0, 1518, 0), true,
     link(1, 2, 0),
     "Port 26 settings\n================\nEnable   : off\nAuto     : off\nSpeed    : 100M\n"
     "adv_dis  : 0x0\nMTU      : 1518\nCurrent: 100M hdx\nFlow ctrl: 0 off\n"},
    {"adv_dis_31_in_lower_hex", 1, stored(1, 1, 3, 31, 1518, 0), true, link(0, 0, 0),
     "Port  1 settings\n================\nEnable   : on\nAuto     : on\n"
     "adv_dis  : 0x1f\nMTU      : 1518\nFlow ctrl: 0 off\n"},
    {"adv_dis_255", 1, stored(1, 1, 3, 255, 1518, 0), true, link(0, 0, 0),
     "Port  1 settings\n================\nEnable   : on\nAuto     : on\n"
     "adv_dis  : 0xff\nMTU      : 1518\nFlow ctrl: 0 off\n"},
    {"wide_mtu_shown_in_full", 12, stored(1, 1, 3, 0, 123456, 0), true, link(0, 0, 0),
     "Port 12 settings\n================\nEnable   : on\nAuto     : on\n"
     "adv_dis  : 0x0\nMTU      : 123456\nFlow ctrl: 0 off\n"},
    {"short_mtu_padded", 12, stored(1, 1, 3, 0, 64, 0), true, link(0, 0, 0),
     "Port 12 settings\n================\nEnable   : on\nAuto     : on\n"
     "adv_dis  : 0x0\nMTU      :   64\nFlow ctrl: 0 off\n"},
    {"negative_mtu", 12, stored(1, 1, 3, 0, -5, 0), true, link(0, 0, 0),
     "Port 12 settings\n================\nEnable   : on\nAuto     : on\n"
     "adv_dis  : 0x0\nMTU      :   -5\nFlow ctrl: 0 off\n"},
    {"fc_two_shows_number_and_on", 5, stored(1, 1, 3, 0, 1518, 2), true, link(0, 0, 0),
     "Port  5 settings\n================\nEnable   : on\nAuto     : on\n"
     "adv_dis  : 0x0\nMTU      : 1518\nFlow ctrl: 2 on\n"},
    {"enable_nonzero_is_on", 5, stored(7, 9, 3, 0, 1518, 1), true, link(0, 0, 0),
     "Port  5 settings\n================\nEnable   : on\nAuto     : on\n"
     "adv_dis  : 0x0\nMTU      : 1518\nFlow ctrl: 1 on\n"},
    {"link_down_no_current_line", 4, stored(1, 1, 3, 0, 1518, 0), true, link(0, 3, 1),
     "Port  4 settings\n================\nEnable   : on\nAuto     : on\n"
     "adv_dis  : 0x0\nMTU      : 1518\nFlow ctrl: 0 off\n"},
    {"failed_status_read_no_current_line", 4, stored(1, 1, 3, 0, 1518, 0), false, link(1, 3, 1),
     "Port  4 settings\n================\nEnable   : on\nAuto     : on\n"
     "adv_dis  : 0x0\nMTU      : 1518\nFlow ctrl: 0 off\n"},
};
// clang-format on

TEST(PortctlDisplay, Lines)
{
    // The whole output is compared, so a line that is missing, extra or out of order fails the
    // row.
    for (const DisplayRow &row : kDisplayRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(render(row.port_number, row.conf, row.status_read ? &row.status : nullptr),
                  row.expected);
    }
}

// Codes 5 and 6 are what "5g" and "10g" store; nothing past 6 has a name.
TEST(PortctlDisplay, SpeedCodesOnBothLines)
{
    // The index is the speed code: 3 gives "1G". The last entry, at 7, is the first code past the
    // named ones.
    const char *const kNames[] = {"Undefined", "10M", "100M", "1G", "2.5G", "5G", "10G", "Unknown"};
    for (int32_t code = 0; code <= 7; ++code) {
        SCOPED_TRACE(code);
        const std::string name = kNames[code];
        // The same code goes into the link status and the stored settings, and autoneg is 0 so
        // that the Speed line is printed. One pass thus checks both lines: code 4 must give "Speed
        // : 2.5G" and "Current: 2.5G fdx".
        const vtss_port_status_t status = link(1, code, 1);
        EXPECT_EQ(render(2, stored(1, 0, code, 0, 1518, 0), &status),
                  "Port  2 settings\n================\nEnable   : on\nAuto     : off\n"
                  "Speed    : " +
                      name +
                      "\nadv_dis  : 0x0\nMTU      : 1518\n"
                      "Current: " +
                      name + " fdx\nFlow ctrl: 0 off\n");
    }
    // Codes outside the table on either side must give a name too, so a lookup by index needs a
    // check at both ends.
    EXPECT_STREQ(speed_name(-1), "Unknown");
    EXPECT_STREQ(speed_name(INT32_MAX), "Unknown");
    EXPECT_STREQ(speed_name(INT32_MIN), "Unknown");
}

}  // namespace
