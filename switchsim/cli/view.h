// What a show item says, as a small tree that prints either as the
// command's name=value lines or as JSON, so that both forms come from one
// place and always agree.
//
// An object's fields print as "name=value" lines, a nested object's with
// its name and a dot in front ("conf.mtu=1518"); in JSON the same names
// are the keys and the dotted names nested objects.  A list of rows prints
// one line per row in the row style of the list; in JSON it is an array
// of objects.  A flag is a JSON boolean and a value that does not apply
// JSON null, each with the text it shows in the name=value lines; a
// field marked json_only (a word's number beside the word) is left out of
// the text.
#ifndef SWITCHSIM_CLI_VIEW_H
#define SWITCHSIM_CLI_VIEW_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// How the rows of a list print as text.
enum class RowStyle : uint8_t {
    kLabelValue,  // "gpio 3 mode=out level=1": the label, the first value, name=value
    kLabelName,   // "gpio 26 poe_clock mode=out": as kLabelValue, the second value bare
                  // unless it is null
    kLabelPairs,  // "ace id=5 type=2": the label, then every field as name=value
    kColon,       // "port 1: 48v": the label, the first value, a colon, the second,
                  // then name=value
    kIndexed,     // "reg1=0xf9 pending=0": first name and value, "=", second value
    kTable,       // aligned columns under a header line of the field names
};

struct Node {
    enum class Type : uint8_t { kObject, kList, kNumber, kString, kBool, kNull };

    std::string name;
    Type type = Type::kObject;
    int64_t number = 0;
    bool hex = false;    // text shows 0x..
    bool unsig = false;  // number holds the bits of a uint64_t
    std::string text;    // a string; the text of a flag, a null or a list of numbers
    bool json_only = false;
    std::vector<Node> kids;  // fields of an object, rows or numbers of a list
    // Lists of rows only.
    RowStyle style = RowStyle::kLabelValue;
    std::string label;  // "gpio", "fault", "port"
    std::string empty;  // the text line of an empty list ("no faults")

    // Appends a field and returns it.  References to earlier fields do not
    // survive the next append.
    Node &add(const std::string &field, int64_t value, bool as_hex = false);
    Node &add(const std::string &field, const std::string &value);
    // A 64-bit counter, whose upper half a signed number would lose.
    Node &add_u64(const std::string &field, uint64_t value);
    Node &add_bool(const std::string &field, bool value, const std::string &as_text);
    Node &add_null(const std::string &field, const std::string &as_text);
    Node &add_object(const std::string &field);
    Node &add_numbers(const std::string &field, const std::vector<int64_t> &values);
    Node &add_rows(const std::string &field, RowStyle row_style, const std::string &row_label,
                   const std::string &if_empty = "");
    // Appends a row to a list of rows.
    Node &add_row();
};

// The name=value text of an object, as show prints it.
void print_text(const Node &object, FILE *out);
// One row without its label, "type=2 ports=1-26 ...", from field `first` on.
std::string row_pairs(const Node &row, size_t first);
// The object as one line of JSON, valid UTF-8 whatever bytes its strings
// hold (view.cpp says how a byte that is not UTF-8 is written).
void print_json(const Node &object, FILE *out);

// Text made safe for a terminal: control bytes (C0, DEL, C1) and bytes
// that are not UTF-8 as \xHH, everything else as it is.
std::string terminal_text(std::string_view s);

}  // namespace cli

#endif
