// The two renderings of a show item's tree: name=value text and JSON.
#include "switchsim/cli/view.h"

#include <algorithm>
#include <cinttypes>

namespace cli {

namespace {

// The length of the well-formed UTF-8 sequence at p (n bytes left), or 0
// for a byte that begins none.
size_t utf8_length(const unsigned char *p, size_t n)
{
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    // Bytes 0x80 to 0xbf are continuation bytes, 0xc0 and 0xc1 could start only overlong forms,
    // and 0xf5 and up would pass U+10FFFF, so these give 0.
    size_t len = c >= 0xc2 && c <= 0xdf   ? 2
                 : c >= 0xe0 && c <= 0xef ? 3
                 : c >= 0xf0 && c <= 0xf4 ? 4
                                          : 0;
    // Comparing with n before the loop keeps it from reading past the end; a sequence cut short
    // there counts as malformed.
    if (len == 0 || len > n)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xc0) != 0x80)
            return 0;
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    if ((c == 0xe0 && p[1] < 0xa0) || (c == 0xed && p[1] > 0x9f) || (c == 0xf0 && p[1] < 0x90) ||
        (c == 0xf4 && p[1] > 0x8f)) {
        return 0;
    }
    return len;
}

}  // namespace

// Copies well-formed printable UTF-8 as it is and writes control characters and malformed bytes as
// \x escapes, so that text taken into a line of output cannot move the cursor or break the line.
// An ESC byte comes out as the four characters \x1b.
std::string terminal_text(std::string_view s)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0; i < s.size();) {
        size_t len = utf8_length(p + i, s.size() - i);
        // C1 controls (U+0080 to U+009F) act on a terminal as the C0 ones do.
        bool control = len == 0 || (len == 1 && (p[i] < 0x20 || p[i] == 0x7f)) ||
                       (len == 2 && p[i] == 0xc2 && p[i + 1] < 0xa0);
        if (!control) {
            out.append(s.substr(i, len));
            i += len;
            continue;
        }
        // A malformed byte is escaped alone, so the scan resumes at the very next byte and can
        // still find a good sequence there. A two-byte control such as U+009B is consumed whole
        // and gives \xc2\x9b.
        for (size_t k = 0; k < (len == 0 ? 1 : len); ++k) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", p[i + k]);
            out += buf;
        }
        i += len == 0 ? 1 : len;
    }
    return out;
}

namespace {

// An unsigned value is kept as the same 64 bits in the signed number field; the cast back recovers
// it, so a stored -1 prints as 18446744073709551615 when unsig is set. The hex flag is not looked
// at here, which is why JSON numbers come out in decimal.
std::string number_text(const Node &n)
{
    char buf[32];
    if (n.unsig)
        std::snprintf(buf, sizeof buf, "%" PRIu64, static_cast<uint64_t>(n.number));
    else
        std::snprintf(buf, sizeof buf, "%" PRId64, n.number);
    return buf;
}

std::string scalar_text(const Node &n)
{
    if (n.type == Node::Type::kString)
        return terminal_text(n.text);
    if (n.type == Node::Type::kBool || n.type == Node::Type::kNull)
        return n.text;
    if (!n.hex)
        return number_text(n);
    char buf[32];
    // The width of two is a minimum: 5 gives 0x05 and 4096 gives 0x1000.
    std::snprintf(buf, sizeof buf, "0x%02" PRIx64, n.number);
    return buf;
}

// A list of plain numbers ("pcp_map=0,1,2"), as opposed to one of rows.
bool is_number_list(const Node &n)
{
    // A list made by add_rows with a style other than kTable needs a non-empty label to be printed
    // as rows. That holds for kIndexed too, although its lines do not show the label.
    return n.type == Node::Type::kList && n.label.empty() && n.style != RowStyle::kTable;
}

std::string value_text(const Node &n)
{
    if (!is_number_list(n))
        return scalar_text(n);
    // Text set on a number list replaces the joined numbers in the text output; json() still
    // writes the numbers themselves.
    if (!n.text.empty())
        return n.text;
    std::string out;
    for (size_t i = 0; i < n.kids.size(); ++i)
        out += (i ? "," : "") + scalar_text(n.kids[i]);
    return out;
}

void print_table(const Node &list, FILE *out)
{
    if (list.kids.empty())
        return;
    // The columns that print: the first row's fields but the JSON-only.
    const Node &first = list.kids[0];
    // The first row decides the columns for the whole table, and later rows are read by position,
    // so rows must hold their fields in the same order.
    std::vector<size_t> columns;
    for (size_t c = 0; c < first.kids.size(); ++c)
        if (!first.kids[c].json_only)
            columns.push_back(c);
    std::vector<size_t> width;
    // Widths start from the headings and grow to the longest cell, counted in bytes. Under the
    // heading "port", the cell "1" is followed by 4 - 1 + 2 = 5 blanks.
    for (size_t c : columns)
        width.push_back(first.kids[c].name.size());
    for (const Node &row : list.kids)
        for (size_t i = 0; i < columns.size() && columns[i] < row.kids.size(); ++i)
            width[i] = std::max(width[i], value_text(row.kids[columns[i]]).size());
    auto line = [&](const Node &row, bool names) {
        std::string text;
        for (size_t i = 0; i < columns.size() && columns[i] < row.kids.size(); ++i) {
            const Node &f = row.kids[columns[i]];
            std::string cell = names ? f.name : value_text(f);
            text += cell;
            // The last column gets no padding, so full rows have no trailing blanks. The
            // subtraction cannot wrap, because the width was taken over these same names and
            // cells.
            if (i + 1 < columns.size())
                text += std::string(width[i] - cell.size() + 2, ' ');
        }
        std::fprintf(out, "%s\n", text.c_str());
    };
    line(first, true);
    for (const Node &row : list.kids)
        line(row, false);
}

// " name=value..." of the row from field `first` on, or "".
std::string more_pairs(const Node &row, size_t first)
{
    std::string pairs = row_pairs(row, first);
    return pairs.empty() ? "" : " " + pairs;
}

// Prints one row in the list's style. The row must have at least one field for kLabelValue and
// kLabelName, and two for kColon and kIndexed, as those are read without a check.
void print_row(const Node &list, const Node &row, FILE *out)
{
    std::string text;
    switch (list.style) {
    case RowStyle::kLabelValue:
        text = list.label + " " + value_text(row.kids[0]);
        text += more_pairs(row, 1);
        break;
    case RowStyle::kLabelName:
        text = list.label + " " + value_text(row.kids[0]);
        // A null second field is left out entirely, and the pairs still start from the third
        // field.
        if (row.kids.size() > 1 && row.kids[1].type != Node::Type::kNull)
            text += " " + value_text(row.kids[1]);
        text += more_pairs(row, 2);
        break;
    case RowStyle::kLabelPairs:
        text = list.label + " " + row_pairs(row, 0);
        break;
    case RowStyle::kColon:
        text = list.label + " " + value_text(row.kids[0]) + ": " + value_text(row.kids[1]);
        text += more_pairs(row, 2);
        break;
    case RowStyle::kIndexed:
        // The first field's name and value are run together as the key: a field "q" of 3 followed
        // by a value of 7 gives "q3=7".
        text = row.kids[0].name + value_text(row.kids[0]) + "=" + value_text(row.kids[1]);
        text += more_pairs(row, 2);
        break;
    case RowStyle::kTable:
        break;
    }
    std::fprintf(out, "%s\n", text.c_str());
}

// Recurses into nested objects, extending the dotted prefix: "rx" of 5 inside "stats" prints as
// "stats.rx=5". Tables and rows are printed without the prefix or the list's own field name.
void print_fields(const Node &object, const std::string &prefix, FILE *out)
{
    for (const Node &f : object.kids) {
        if (f.json_only)
            continue;
        if (f.type == Node::Type::kObject) {
            print_fields(f, prefix + f.name + ".", out);
        } else if (f.type == Node::Type::kList && !is_number_list(f)) {
            if (f.style == RowStyle::kTable)
                print_table(f, out);
            else
                for (const Node &row : f.kids)
                    print_row(f, row, out);
            if (f.kids.empty() && !f.empty.empty())
                std::fprintf(out, "%s\n", f.empty.c_str());
        } else {
            std::fprintf(out, "%s%s=%s\n", prefix.c_str(), f.name.c_str(), value_text(f).c_str());
        }
    }
}

// JSON text is UTF-8, whatever the bytes it is given: a byte that is not
// part of a well-formed UTF-8 sequence is written as the code point
// U+10FF00 plus the byte (U+10FF80 to U+10FFFF, private use), escaped as
// "\udbff\udfXX"; a real code point of that range is written the same way,
// byte by byte, so that every string maps back to its bytes exactly.
std::string json_string(const std::string &s)
{
    std::string out = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = p[i];
        size_t len = utf8_length(p + i, s.size() - i);
        // U+10FF80 is encoded as f4 8f be 80, so a third byte of 0xbe or more marks the reserved
        // range. Testing len first ensures that the bytes looked at exist.
        bool own = len == 4 && c == 0xf4 && p[i + 1] == 0x8f && p[i + 2] >= 0xbe;
        char buf[16];
        if (len == 0 || own) {
            for (size_t k = 0; k < (own ? 4u : 1u); ++k) {
                std::snprintf(buf, sizeof buf, "\\udbff\\udf%02x", p[i + k]);
                out += buf;
            }
            i += own ? 4 : 1;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.append(s, i, len);
        }
        i += len;
    }
    return out + "\"";
}

// Builds the value recursively and ignores json_only, hex and the display text of booleans and
// nulls, which matter to the text output alone. List elements are written without their names.
std::string json(const Node &n)
{
    switch (n.type) {
    case Node::Type::kNumber:
        return number_text(n);
    case Node::Type::kString:
        return json_string(n.text);
    case Node::Type::kBool:
        return n.number ? "true" : "false";
    case Node::Type::kNull:
        return "null";
    case Node::Type::kList: {
        std::string out = "[";
        for (size_t i = 0; i < n.kids.size(); ++i)
            out += (i ? "," : "") + json(n.kids[i]);
        return out + "]";
    }
    case Node::Type::kObject: {
        std::string out = "{";
        for (size_t i = 0; i < n.kids.size(); ++i)
            out += (i ? "," : "") + json_string(n.kids[i].name) + ":" + json(n.kids[i]);
        return out + "}";
    }
    }
    return "null";
}

}  // namespace

Node &Node::add(const std::string &field, int64_t value, bool as_hex)
{
    Node &n = add_object(field);
    n.type = Type::kNumber;
    n.number = value;
    n.hex = as_hex;
    return n;
}

Node &Node::add(const std::string &field, const std::string &value)
{
    Node &n = add_object(field);
    n.type = Type::kString;
    n.text = value;
    return n;
}

Node &Node::add_u64(const std::string &field, uint64_t value)
{
    // The cast keeps the bits, and unsig tells number_text to read them back as unsigned.
    Node &n = add(field, static_cast<int64_t>(value));
    n.unsig = true;
    return n;
}

Node &Node::add_bool(const std::string &field, bool value, const std::string &as_text)
{
    Node &n = add_object(field);
    n.type = Type::kBool;
    n.number = value ? 1 : 0;
    n.text = as_text;
    return n;
}

Node &Node::add_null(const std::string &field, const std::string &as_text)
{
    Node &n = add_object(field);
    n.type = Type::kNull;
    n.text = as_text;
    return n;
}

// The type stays at the Node default here; the scalar and list adders call this first and then set
// their own.
Node &Node::add_object(const std::string &field)
{
    Node &n = add_row();
    n.name = field;
    return n;
}

Node &Node::add_numbers(const std::string &field, const std::vector<int64_t> &values)
{
    Node &n = add_object(field);
    n.type = Type::kList;
    // Elements get an empty name, and the list's label is left unset, which is_number_list relies
    // on. Adding to n grows n's own kids, so the reference n stays valid.
    for (int64_t v : values)
        n.add("", v);
    return n;
}

Node &Node::add_rows(const std::string &field, RowStyle row_style, const std::string &row_label,
                     const std::string &if_empty)
{
    Node &n = add_object(field);
    n.type = Type::kList;
    n.style = row_style;
    n.label = row_label;
    n.empty = if_empty;
    return n;
}

Node &Node::add_row()
{
    kids.emplace_back();
    return kids.back();
}

void print_text(const Node &object, FILE *out)
{
    print_fields(object, "", out);
}

// The separator depends on what has been written, not on the index, so skipped JSON-only fields
// leave no stray blank.
std::string row_pairs(const Node &row, size_t first)
{
    std::string out;
    for (size_t i = first; i < row.kids.size(); ++i)
        if (!row.kids[i].json_only)
            out += (out.empty() ? "" : " ") + row.kids[i].name + "=" + value_text(row.kids[i]);
    return out;
}

void print_json(const Node &object, FILE *out)
{
    std::fprintf(out, "%s\n", json(object).c_str());
}

}  // namespace cli
