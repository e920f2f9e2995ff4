// The two renderings of a show item's tree: name=value text and JSON.
#include "switchsim/cli/view.h"

#include <cinttypes>

namespace cli {

namespace {

std::string scalar_text(const Node &n)
{
    if (n.type == Node::Type::kString)
        return n.text;
    char buf[32];
    if (n.hex)
        std::snprintf(buf, sizeof buf, "0x%02" PRIx64, n.number);
    else
        std::snprintf(buf, sizeof buf, "%" PRId64, n.number);
    return buf;
}

// A list of plain numbers ("pcp_map=0,1,2"), as opposed to one of rows.
bool is_number_list(const Node &n)
{
    return n.type == Node::Type::kList && n.label.empty() && n.style != RowStyle::kTable;
}

std::string value_text(const Node &n)
{
    if (!is_number_list(n))
        return scalar_text(n);
    std::string out;
    for (size_t i = 0; i < n.kids.size(); ++i)
        out += (i ? "," : "") + scalar_text(n.kids[i]);
    return out;
}

void print_table(const Node &list, FILE *out)
{
    if (list.kids.empty())
        return;
    const Node &first = list.kids[0];
    std::vector<size_t> width(first.kids.size(), 0);
    for (size_t c = 0; c < width.size(); ++c)
        width[c] = first.kids[c].name.size();
    for (const Node &row : list.kids)
        for (size_t c = 0; c < row.kids.size() && c < width.size(); ++c)
            if (value_text(row.kids[c]).size() > width[c])
                width[c] = value_text(row.kids[c]).size();
    auto line = [&](const std::vector<std::string> &cells) {
        std::string text;
        for (size_t c = 0; c < cells.size(); ++c) {
            text += cells[c];
            if (c + 1 < cells.size())
                text += std::string(width[c] - cells[c].size() + 2, ' ');
        }
        std::fprintf(out, "%s\n", text.c_str());
    };
    std::vector<std::string> header;
    for (const Node &f : first.kids)
        header.push_back(f.name);
    line(header);
    for (const Node &row : list.kids) {
        std::vector<std::string> cells;
        for (const Node &f : row.kids)
            cells.push_back(value_text(f));
        line(cells);
    }
}

void print_row(const Node &list, const Node &row, FILE *out)
{
    std::string text;
    switch (list.style) {
    case RowStyle::kLabelValue:
        text = list.label + " " + value_text(row.kids[0]);
        if (row.kids.size() > 1)
            text += " " + row_pairs(row, 1);
        break;
    case RowStyle::kLabelPairs:
        text = list.label + " " + row_pairs(row, 0);
        break;
    case RowStyle::kColon:
        text = list.label + " " + value_text(row.kids[0]) + ": " + value_text(row.kids[1]);
        break;
    case RowStyle::kIndexed:
        text = row.kids[0].name + value_text(row.kids[0]) + "=" + value_text(row.kids[1]);
        if (row.kids.size() > 2)
            text += " " + row_pairs(row, 2);
        break;
    case RowStyle::kTable:
        break;
    }
    std::fprintf(out, "%s\n", text.c_str());
}

void print_fields(const Node &object, const std::string &prefix, FILE *out)
{
    for (const Node &f : object.kids) {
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

std::string json_string(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string json(const Node &n)
{
    switch (n.type) {
    case Node::Type::kNumber: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%" PRId64, n.number);
        return buf;
    }
    case Node::Type::kString:
        return json_string(n.text);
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
    Node n;
    n.name = field;
    n.type = Type::kNumber;
    n.number = value;
    n.hex = as_hex;
    kids.push_back(n);
    return kids.back();
}

Node &Node::add(const std::string &field, const std::string &value)
{
    Node n;
    n.name = field;
    n.type = Type::kString;
    n.text = value;
    kids.push_back(n);
    return kids.back();
}

Node &Node::add_object(const std::string &field)
{
    Node n;
    n.name = field;
    kids.push_back(n);
    return kids.back();
}

Node &Node::add_numbers(const std::string &field, const std::vector<int64_t> &values)
{
    Node n;
    n.name = field;
    n.type = Type::kList;
    for (int64_t v : values)
        n.add("", v);
    kids.push_back(n);
    return kids.back();
}

Node &Node::add_rows(const std::string &field, RowStyle row_style, const std::string &row_label,
                     const std::string &if_empty)
{
    Node n;
    n.name = field;
    n.type = Type::kList;
    n.style = row_style;
    n.label = row_label;
    n.empty = if_empty;
    kids.push_back(n);
    return kids.back();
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

std::string row_pairs(const Node &row, size_t first)
{
    std::string out;
    for (size_t i = first; i < row.kids.size(); ++i)
        out += (i > first ? " " : "") + row.kids[i].name + "=" + value_text(row.kids[i]);
    return out;
}

void print_json(const Node &object, FILE *out)
{
    std::fprintf(out, "%s\n", json(object).c_str());
}

}  // namespace cli
