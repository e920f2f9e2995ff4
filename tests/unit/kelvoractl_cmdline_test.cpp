// The lenient text conversions of kelvoractl: scanf-like leniency with the
// 32-bit target's saturation, the "<port>=<word>" and "--pin" arguments.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "kelvoractl/cmdline.h"

namespace {

using kelvoractl::parse_pin_arg;
using kelvoractl::parse_port_word;
using kelvoractl::scan_int_lenient;

// Checks three text conversions by table: scan_int_lenient, and the argument readers
// parse_port_word and parse_pin_arg, whose rows show the same signs and saturation. They differ in
// what a failure means: scan_int_lenient and parse_pin_arg must leave the caller's old number in
// place, which the tests prove by starting from known values, while for parse_port_word the
// refusal alone is checked. kUntouched is the starting value for the first of them.
constexpr int kUntouched = 12345;

// consumed counts from the start of the text, blanks and sign included: " 7" gives 2, and "0x1f"
// gives 1 because reading stops at the x.
struct ScanRow {
    const char *name;
    const char *text;
    int consumed;  // 0: no number
    int value;
};

// Saturation goes by value and not by length: twenty characters of zeros and a 7 still give 7,
// while "4294967296" gives 2147483647. The digits past the limit are consumed all the same, 11 for
// "99999999999". A sign with no digit right behind it consumes 0, not 1.
TEST(ScanIntLenient, BoundaryRows)
{
    const ScanRow rows[] = {
        {"empty", "", 0, kUntouched},
        {"leading_blank", " 7", 2, 7},
        {"plus_sign", "+7", 2, 7},
        {"minus_one", "-1", 2, -1},
        {"trailing_junk_ignored", "7x", 1, 7},
        {"hex_is_not_read", "0x1f", 1, 0},
        {"int_max", "2147483647", 10, 2147483647},
        {"int_max_plus_one_saturates", "2147483648", 10, 2147483647},
        {"two_to_32_saturates_not_wraps", "4294967296", 10, 2147483647},
        {"eleven_digits_saturate", "99999999999", 11, 2147483647},
        {"int_min", "-2147483648", 11, INT_MIN},
        {"below_int_min_saturates", "-2147483649", 11, INT_MIN},
        {"far_below_int_min", "-99999999999999999999", 21, INT_MIN},
        {"long_zero_prefix_is_small", "00000000000000000007", 20, 7},
        {"sign_alone", "+", 0, kUntouched},
        {"minus_alone", "-", 0, kUntouched},
        {"blank_between_sign_and_digits", "- 5", 0, kUntouched},
        {"blanks_only", " \t", 0, kUntouched},
        {"newlines_as_in_a_file", "\n\t24\n", 4, 24},
    };
    for (const ScanRow &row : rows) {
        SCOPED_TRACE(row.name);
        int value = kUntouched;
        EXPECT_EQ(scan_int_lenient(row.text, &value), row.consumed);
        // Needs no branch for refused texts, since their rows list kUntouched as the value.
        EXPECT_EQ(value, row.value);
    }
}

struct PortWordRow {
    const char *name;
    const char *arg;
    bool ok;
    int port;
    const char *word;
};

// The '=' must follow the number directly, so "3 =48v" is refused, but blanks after it are
// skipped. The port is not checked for range: -1 and a saturated 2147483647 both come back as
// read, so the caller has to do that.
TEST(ParsePortWord, Rows)
{
    const PortWordRow rows[] = {
        {"plain", "3=48v", true, 3, "48v"},
        {"leading_zero", "03=off", true, 3, "off"},
        {"plus_sign", "+3=24v", true, 3, "24v"},
        {"negative_port_is_read", "-1=24v", true, -1, "24v"},
        {"huge_port_saturates", "99999999999=24v", true, 2147483647, "24v"},
        {"blank_before_word_skipped", "3= 48v", true, 3, "48v"},
        {"blank_ends_word", "3=48v extra", true, 3, "48v"},
        {"equals_inside_word_kept", "3=48v=x", true, 3, "48v=x"},
        {"fifteen_characters_kept", "3=abcdefghijklmno", true, 3, "abcdefghijklmno"},
        {"long_word_cut_to_fifteen", "3=abcdefghijklmnopqrstu", true, 3, "abcdefghijklmno"},
        {"no_word", "3=", false, 0, ""},
        {"blank_word", "3=  ", false, 0, ""},
        {"no_port", "=48v", false, 0, ""},
        {"not_a_number", "x=48v", false, 0, ""},
        {"blank_before_equals", "3 =48v", false, 0, ""},
        {"no_equals", "3", false, 0, ""},
        {"empty", "", false, 0, ""},
    };
    for (const PortWordRow &row : rows) {
        SCOPED_TRACE(row.name);
        int port = 0;
        // Holds kWordMax characters and the terminator, which is why a longer word has to be cut
        // instead of copied whole.
        char word[kelvoractl::kWordMax + 1] = "";
        ASSERT_EQ(parse_port_word(row.arg, &port, word), row.ok);
        if (row.ok) {
            EXPECT_EQ(port, row.port);
            EXPECT_EQ(std::string(word), row.word);
        }
    }
}

struct PinRow {
    const char *name;
    const char *arg;
    int fields;
    int pin;  // starting from pin 9, value 1
    int value;
};

// The result counts the fields read, from the left: "5=x" gives 1 and keeps the old value, and
// "=0" gives 0 and keeps both, because nothing is read past a missing pin.
TEST(ParsePinArg, EachReadFieldReplaces)
{
    const PinRow rows[] = {
        {"both", "5=0", 2, 5, 0},
        {"value_not_cut_here", "5=256", 2, 5, 256},
        {"negative_value", "5=-1", 2, 5, -1},
        {"pin_only_keeps_value", "5", 1, 5, 1},
        {"empty_value_keeps_value", "5=", 1, 5, 1},
        {"junk_value_keeps_value", "5=x", 1, 5, 1},
        {"trailing_junk_ignored", "5=0x", 2, 5, 0},
        {"no_pin_changes_nothing", "=0", 0, 9, 1},
        {"junk_changes_nothing", "x", 0, 9, 1},
        {"minus_one_pin", "-1=0", 2, -1, 0},
        {"huge_pin_saturates", "99999999999=0", 2, 2147483647, 0},
        {"huge_value_saturates", "5=4294967296", 2, 5, 2147483647},
    };
    for (const PinRow &row : rows) {
        SCOPED_TRACE(row.name);
        // No row reads a pin of 9 or a value of 1, so finding these in the result means that the
        // field was left alone.
        int pin = 9;
        int value = 1;
        EXPECT_EQ(parse_pin_arg(row.arg, &pin, &value), row.fields);
        EXPECT_EQ(pin, row.pin);
        EXPECT_EQ(value, row.value);
    }
}

}  // namespace
