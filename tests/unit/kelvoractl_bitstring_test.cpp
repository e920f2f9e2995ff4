// Bit strings of the PoE and LED chains on the 8-, 12- and 24-port models:
// every word, "clear", the high-power bits, ports outside the model.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kelvoractl/bitstring.h"

namespace {

using kelvoractl::ChainMode;

// Expected strings are written with blanks between the port groups.
std::string bits(const char *grouped)
{
    // Copies what is neither a blank nor '|', so "10 01 | 0010" becomes "10010010".
    std::string s;
    for (const char *p = grouped; *p != '\0'; ++p) {
        if (*p != ' ' && *p != '|') {
            s += *p;
        }
    }
    return s;
}

// One call of encode_bits. A port that words does not name reaches the encoder as a null entry.
struct EncodeRow {
    const char *name;
    ChainMode mode;
    int port_count;
    std::vector<std::pair<int, const char *>> words;  // port number, word
    const char *expected;                             // grouped, see bits()
};

// Turns a row into the encoder's input, a table indexed by port number less one, and returns the
// characters written. A row may name ports from 1 to kPortSlots; any other number would write
// outside the table.
std::string encode(const EncodeRow &row)
{
    const char *table[kelvoractl::kPortSlots] = {};
    // The table is filled before the encoder runs, so the order of the words in a row has no
    // effect; the encoder sees them by port.
    for (const auto &w : row.words) {
        table[w.first - 1] = w.second;
    }
    char out[kelvoractl::kMaxBits + 8];
    // With 'x' in the whole buffer, a character the encoder skipped or a missing terminator shows
    // up in the result.
    memset(out, 'x', sizeof out);
    // The returned count must also be the position of the terminator. The string is then built
    // from n and not from the terminator, so a '\0' written too early fails the comparison as
    // well.
    const int n = kelvoractl::encode_bits(row.mode, row.port_count, table, out);
    EXPECT_EQ(out[n], '\0');
    return std::string(out, static_cast<size_t>(n));
}

// 24v gives the pair 10, 48v and 48vh give 01, and 48vh on one of the first ports also sets that
// port's high-power bit. In poe12_every_word port 3 is 48vh, so its pair is 01 and the third bit
// of 0010 is set; port 5 is 48vh too but has no such bit. An unknown word such as "bogus" comes
// out as 00, the same as off.
TEST(EncodeBits, PoeRows)
{
    // Ports are taken in ascending order, so "clear" wipes the pairs and high-power bits of lower
    // ports while higher ones still count. With 1=48vh, 2=24v, 3=clear, 4=48v and 6=24v, ports 1
    // to 3 end as 00, high power as 0000, port 4 as 01 and port 6 as 10.
    const EncodeRow rows[] = {
        // 12 ports, 32 bits: pairs of ports 1-12 | high power 1-4 | spare
        {"poe12_every_word",
         ChainMode::kPoe,
         12,
         {{1, "24v"},
          {2, "48v"},
          {3, "48vh"},
          {4, "off"},
          {5, "48vh"},
          {6, "Off"},
          {7, "bogus"},
          {8, "24v"},
          {12, "48v"}},
         "10 01 01 00 00 00 00 10 00 00 00 01 | 0010 | 0000"},
        {"poe12_48vh_on_first_four_sets_high_power",
         ChainMode::kPoe,
         12,
         {{1, "48vh"}, {2, "48vh"}, {3, "48vh"}, {4, "48vh"}},
         "01 01 01 01 00 00 00 00 00 00 00 00 | 1111 | 0000"},
        {"poe12_other_words_clear_high_power",
         ChainMode::kPoe,
         12,
         {{1, "24v"}, {2, "48v"}, {3, "off"}, {4, "48vh"}},
         "10 01 00 01 00 00 00 00 00 00 00 00 | 0001 | 0000"},
        {"poe12_clear_resets_earlier_ports_only",
         ChainMode::kPoe,
         12,
         {{1, "48vh"}, {2, "24v"}, {3, "clear"}, {4, "48v"}, {6, "24v"}},
         "00 00 00 01 00 10 00 00 00 00 00 00 | 0000 | 0000"},
        {"poe12_unnamed_ports_are_off",
         ChainMode::kPoe,
         12,
         {},
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        {"poe12_ports_above_count_ignored",
         ChainMode::kPoe,
         12,
         {{1, "24v"}, {13, "48v"}, {24, "24v"}, {26, "48v"}},
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000"},
        // 24 ports, 56 bits: pairs 1-12 | high power 1-4 | spare | pairs 13-24
        {"poe24_both_halves",
         ChainMode::kPoe,
         24,
         {{1, "48vh"}, {4, "48vh"}, {5, "48vh"}, {12, "24v"}, {13, "48v"}, {24, "24v"}},
         "01 00 00 01 00 00 00 00 00 00 00 10 | 1001 | 0000 |"
         " 01 00 00 00 00 00 00 00 00 00 00 10"},
        {"poe24_clear_in_second_half",
         ChainMode::kPoe,
         24,
         {{2, "48vh"}, {13, "24v"}, {14, "clear"}, {20, "48v"}},
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 |"
         " 00 00 00 00 00 00 00 01 00 00 00 00"},
        {"poe24_ports_above_count_ignored",
         ChainMode::kPoe,
         24,
         {{25, "24v"}, {26, "48v"}},
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 |"
         " 00 00 00 00 00 00 00 00 00 00 00 00"},
        // 8 ports, 24 bits: pairs 1-8 | high power 1-2 | spare
        {"poe8_48vh_high_power_on_first_two_only",
         ChainMode::kPoe,
         8,
         {{1, "48vh"}, {2, "48vh"}, {3, "48vh"}, {4, "48vh"}, {5, "48vh"}, {8, "24v"}},
         "01 01 01 01 00 00 00 10 | 11 | 000000"},
        {"poe8_clear_and_above_count",
         ChainMode::kPoe,
         8,
         {{1, "48vh"}, {2, "clear"}, {3, "24v"}, {9, "48v"}},
         "00 00 10 00 00 00 00 00 | 00 | 000000"},
        // Counts of no known model take the 8-port layout and its 8 ports.
        {"poe_count10_ports_past_layout_ignored",
         ChainMode::kPoe,
         10,
         {{2, "48vh"}, {8, "24v"}, {9, "48v"}, {10, "24v"}},
         "00 01 00 00 00 00 00 10 | 01 | 000000"},
        {"poe_count30_reads_no_more_than_the_table",
         ChainMode::kPoe,
         30,
         {{1, "24v"}, {26, "48v"}},
         "10 00 00 00 00 00 00 00 | 00 | 000000"},
        {"poe_count0_encodes_nothing",
         ChainMode::kPoe,
         0,
         {{1, "24v"}},
         "00 00 00 00 00 00 00 00 | 00 | 000000"},
        {"poe_negative_count_encodes_nothing",
         ChainMode::kPoe,
         -3,
         {{1, "24v"}},
         "00 00 00 00 00 00 00 00 | 00 | 000000"},
    };
    for (const EncodeRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Comparing whole strings checks the length too: 32 characters for 12 ports, 56 for 24 and
        // 24 for the other counts in the table.
        EXPECT_EQ(encode(row), bits(row.expected));
    }
}

// The pair is the other way round than on the PoE chain: 48v and 48vh give 10, 24v gives 01, and
// high power has no bit of its own. "clear" undoes lower ports here as well: in the 24-port row
// port 1 loses its 24v, while ports 3 and 24 keep their 10. A count of 10 gives 16 characters, so
// the words of ports 9 and 10 are dropped.
TEST(EncodeBits, LedRows)
{
    const EncodeRow rows[] = {
        // two characters per port: 48 V / 24 V
        {"led12_every_word",
         ChainMode::kLed,
         12,
         {{1, "48v"}, {2, "48vh"}, {3, "24v"}, {4, "off"}, {5, "Off"}, {6, "bogus"}, {12, "24v"}},
         "10 10 01 00 00 00 00 00 00 00 00 01"},
        {"led24_clear_in_the_middle",
         ChainMode::kLed,
         24,
         {{1, "24v"}, {2, "clear"}, {3, "48vh"}, {24, "48v"}},
         "00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10"},
        {"led8_ports_above_count_ignored",
         ChainMode::kLed,
         8,
         {{1, "24v"}, {8, "48vh"}, {9, "24v"}},
         "01 00 00 00 00 00 00 10"},
        {"led_count10_ports_past_layout_ignored",
         ChainMode::kLed,
         10,
         {{8, "24v"}, {9, "24v"}, {10, "48v"}},
         "00 00 00 00 00 00 00 01"},
    };
    for (const EncodeRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(encode(row), bits(row.expected));
    }
}

TEST(EncodeBits, NoModeIsEmpty)
{
    // The count is 24 and port 1 has a word, so the empty result can come from the mode alone.
    // encode() still checks that out[0] is the terminator.
    const EncodeRow row{"none", ChainMode::kNone, 24, {{1, "48v"}}, ""};
    EXPECT_EQ(encode(row), "");
}

// The first argument asks for PoE and the second for LED; the order matters to callers, since both
// are plain numbers.
TEST(ChainMode, LedWinsOverPoe)
{
    EXPECT_EQ(kelvoractl::chain_mode(0, 0), ChainMode::kNone);
    EXPECT_EQ(kelvoractl::chain_mode(1, 0), ChainMode::kPoe);
    EXPECT_EQ(kelvoractl::chain_mode(0, 1), ChainMode::kLed);
    EXPECT_EQ(kelvoractl::chain_mode(1, 1), ChainMode::kLed);
}

// The two chains share no pin: PoE has 23 and 25 to 28, LED has 19 to 22 and 24. A mixed-up mode
// therefore fails in each field, and kNone must give zeros throughout.
TEST(ChainPins, ByMode)
{
    struct Row {
        ChainMode mode;
        int clock, load, data, reset, data_out;
    };
    const Row rows[] = {
        {ChainMode::kPoe, 26, 27, 25, 28, 23},
        {ChainMode::kLed, 20, 21, 19, 22, 24},
        {ChainMode::kNone, 0, 0, 0, 0, 0},
    };
    for (const Row &row : rows) {
        // An enum class has no stream output of its own, so the mode is shown as a number.
        SCOPED_TRACE(static_cast<int>(row.mode));
        const kelvoractl::ChainPins p = kelvoractl::chain_pins(row.mode);
        EXPECT_EQ(p.clock, row.clock);
        EXPECT_EQ(p.load, row.load);
        EXPECT_EQ(p.data, row.data);
        EXPECT_EQ(p.reset, row.reset);
        EXPECT_EQ(p.data_out, row.data_out);
    }
}

// LED needs two bits per port of the layout, and PoE adds eight for high power and spare: 24 * 2 +
// 8 = 56, 12 * 2 + 8 = 32, 8 * 2 + 8 = 24. Counts of 10, 0 and -1 use the 8-port layout, so their
// length is not zero even though the PoE rows for 0 and -3 above set no port.
TEST(BitCount, ByModeAndModel)
{
    struct Row {
        int port_count;
        int poe, led;
    };
    const Row rows[] = {
        {24, 56, 48}, {12, 32, 24}, {8, 24, 16}, {10, 24, 16}, {0, 24, 16}, {-1, 24, 16},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.port_count);
        EXPECT_EQ(kelvoractl::bit_count(ChainMode::kPoe, row.port_count), row.poe);
        EXPECT_EQ(kelvoractl::bit_count(ChainMode::kLed, row.port_count), row.led);
        EXPECT_EQ(kelvoractl::bit_count(ChainMode::kNone, row.port_count), 0);
    }
}

// One question about one port of a saved string. saved_len is the length handed to the function,
// which may be smaller than the layout needs, as after reading a short file.
struct WasOffRow {
    const char *name;
    int port_count;
    const char *saved;  // grouped, see bits()
    int saved_len;      // -1: the whole string
    int port;           // port number
    bool was_off;
};

// A port was off when its pair and its high-power bit, if it has one, are zero. With 24 ports,
// pairs 1 to 12 take positions 0 to 23, high power 24 to 27 and spare 28 to 31, so port 13 starts
// at 32. A string of 28 characters therefore has no bits for port 13, which counts as off, while 2
// characters are enough to find port 1 on.
TEST(PoePortWasOff, Rows)
{
    // On 8 ports the pairs fill positions 0 to 15, so in the group 01 port 2 owns position 17.
    // Port 13 of a 12-port model gets false, the same answer as a port that was on, so false alone
    // does not prove that the port had power.
    const WasOffRow rows[] = {
        {"all_off", 24,
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         -1, 1, true},
        {"24v_was_on", 24,
         "10 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 00 00 00 00 00 00 00 00 00 00 00 00",
         -1, 1, false},
        {"48v_was_on_second_half", 24,
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000 | 01 00 00 00 00 00 00 00 00 00 00 00",
         -1, 13, false},
        {"high_power_bit_alone_counts_as_on", 12,
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0100 | 0000", -1, 2, false},
        {"other_ports_high_power_bit_ignored", 12,
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0100 | 0000", -1, 1, true},
        {"spare_bits_ignored", 24,
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 1111 | 00 00 00 00 00 00 00 00 00 00 00 00",
         -1, 13, true},
        {"poe8_high_power_at_16", 8, "00 00 00 00 00 00 00 00 | 01 | 000000", -1, 2, false},
        {"short_file_missing_bits_are_off", 24, "11 11 11 11 11 11 11 11 11 11 11 11 | 1111", 28,
         13, true},
        {"short_file_read_bits_count", 24, "11", 2, 1, false},
        {"port_outside_layout_has_no_state", 12,
         "00 00 00 00 00 00 00 00 00 00 00 00 | 0000 | 0000", -1, 13, false},
    };
    for (const WasOffRow &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string saved = bits(row.saved);
        // The length is taken after bits() has dropped the grouping, 56 for a full 24-port string;
        // the literal itself is longer.
        const int len = row.saved_len < 0 ? static_cast<int>(saved.size()) : row.saved_len;
        // The function takes a port index from zero, so port 13 goes in as 12.
        EXPECT_EQ(kelvoractl::poe_port_was_off(saved.c_str(), len, row.port_count, row.port - 1),
                  row.was_off);
    }
}

}  // namespace
