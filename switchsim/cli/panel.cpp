// switchsim show panel and show ports: the switch at a glance.  The panel
// is laid out as the model's front is: odd ports on the top row, even
// ports below, the two uplinks apart on the right.
#include <algorithm>
#include <string>
#include <vector>

#include "switchsim/cli/items.h"
#include "switchsim/cli/state_words.h"

namespace cli {

namespace {

constexpr int kUplink1 = 25;
constexpr int kUplink2 = 26;
constexpr size_t kCell = 5;  // four characters and a blank, unless a word is longer

// A port without a PoE output (an uplink) shows "-" for PoE and LED.
bool has_poe(const sim::State &s, int port)
{
    return port <= model_ports(s);
}

// The link cell of the panel: the speed of a link, "--" without link,
// "dis" for a disabled port.
std::string link_cell(const sim::PortState &p)
{
    if (!p.conf.enable)
        return "dis";
    if (!p.status.link)
        return "--";
    return p.status.speed == 0 ? "up" : word_or_number(kSpeedVocab, p.status.speed);
}

// The duplex of a link, on a line of its own: a letter beside the speed
// would widen the 24-port panel past 80 columns.
std::string duplex_cell(const sim::PortState &p)
{
    if (!p.conf.enable || !p.status.link)
        return "--";
    return word_or_number(kDuplexVocab, p.status.fdx);
}

// The port type's word by its first letter, as the legend spells them out.
std::string type_letter(int32_t type)
{
    const char *word = find_word(kPortTypeVocab, type);
    return word ? std::string(1, word[0]) : std::to_string(type);
}

// Terminal colours (SGR parameters) of the words on the panel.
const char *colour_of(const std::string &line, const std::string &word)
{
    if (line == "port")
        return "1";
    if (word == "-" || word == "--" || word == "off")
        return "2";
    if (line == "link")
        return word == "dis" ? "31" : "32";
    if (line == "fdx")
        return word == "half" ? "33" : nullptr;
    if (line == "poe" || line == "led") {
        // By the PoE and LED words; a state with no word ("?") in red.
        static const char *const kColours[][2] = {
            {"24v", "33"}, {"48v", "32"}, {"48vh", "1;32"}, {"both", "36"}};
        for (const auto &c : kColours)
            if (word == c[0])
                return c[1];
        return "31";
    }
    return nullptr;
}

// The word a panel line shows for a port.
std::string panel_word(const sim::State &s, const std::string &line, int port)
{
    const sim::PortState &p = s.ports[port - 1];
    if (line == "port")
        return std::to_string(port);
    if (line == "link")
        return link_cell(p);
    if (line == "fdx")
        return duplex_cell(p);
    if (line == "poe")
        return has_poe(s, port) ? poe_word(s, port - 1) : "-";
    if (line == "led")
        return has_poe(s, port) ? led_word(s, port - 1) : "-";
    if (line == "pvid")
        return std::to_string(p.vlan.pvid);
    return type_letter(p.vlan.port_type);
}

// A line of the panel as the terminal gets it, and its width on screen.
struct Line {
    std::string text;
    size_t width = 0;

    void add(const std::string &word, const std::string &row, bool colour, size_t cell_width)
    {
        std::string pad(word.size() < cell_width ? cell_width - word.size() : 1, ' ');
        const char *sgr = colour ? colour_of(row, word) : nullptr;
        text += sgr ? std::string("\033[") + sgr + "m" + word + "\033[0m" + pad : word + pad;
        width += word.size() + pad.size();
    }
    void add_plain(const std::string &s)
    {
        text += s;
        width += s.size();
    }
};

// The port numbers shown on the panel and in the port table: the model's
// ports, then the uplinks 25 and 26.
std::vector<int> panel_ports(const sim::State &s)
{
    std::vector<int> ports;
    for (int port = 1; port <= model_ports(s); ++port)
        ports.push_back(port);
    ports.push_back(kUplink1);
    ports.push_back(kUplink2);
    return ports;
}

constexpr const char *kLines[] = {"port", "link", "fdx", "poe", "led", "pvid", "type"};

// The width of a cell: the longest word on the panel and a blank, at least
// kCell.  A value without a word (a type or PVID from a damaged state)
// widens the picture rather than breaking its frame.
size_t cell_width(const sim::State &s)
{
    size_t width = kCell;
    for (int port : panel_ports(s))
        for (const char *row : kLines)
            width = std::max(width, panel_word(s, row, port).size() + 1);
    return width;
}

// One row of the front, framed: the ports of one parity, then its uplink
// in a frame of its own.
void add_row(const sim::State &s, int first, int uplink, bool colour, size_t cell, size_t inner,
             std::string *out)
{
    for (const char *row : kLines) {
        Line line;
        line.add_plain("| ");
        line.add(row, "", false, kCell);
        for (int port = first; port <= model_ports(s); port += 2)
            line.add(panel_word(s, row, port), row, colour, cell);
        line.add_plain(std::string(inner - line.width + 1, ' ') + "| | ");
        line.add(panel_word(s, row, uplink), row, colour, cell);
        line.add_plain("|");
        *out += line.text + "\n";
    }
}

}  // namespace

void add_port_rows(const sim::State &s, Node *out)
{
    Node &rows = out->add_rows("ports", RowStyle::kTable, "");
    for (int port : panel_ports(s)) {
        const sim::PortState &p = s.ports[port - 1];
        Node &row = rows.add_row();
        row.add("port", port);
        add_flag(&row, "enabled", p.conf.enable);
        add_flag(&row, "link", p.status.link, sim::kLinkVocab);
        // A link's speed and duplex do not apply to a port without one.
        if (p.status.link) {
            add_word(&row, "speed", kSpeedVocab, p.status.speed);
            add_word(&row, "duplex", kDuplexVocab, p.status.fdx);
        } else {
            for (const char *name : {"speed", "duplex"}) {
                row.add_null(name, "-");
                row.add_null(std::string(name) + "_code", "-").json_only = true;
            }
        }
        row.add("mtu", p.conf.mtu);
        row.add("pvid", p.vlan.pvid);
        add_word(&row, "type", kPortTypeVocab, p.vlan.port_type);
        add_word(&row, "frames", kFrameTypeVocab, p.vlan.frame_type);
        if (has_poe(s, port)) {
            row.add("poe", poe_word(s, port - 1));
            row.add("led", led_word(s, port - 1));
        } else {
            row.add_null("poe", "-");
            row.add_null("led", "-");
        }
    }
}

std::string panel_text(const sim::State &s, bool colour)
{
    int columns = (model_ports(s) + 1) / 2;
    size_t cell = cell_width(s);
    // "| " and the label, the port cells; then the uplinks' frame.
    size_t inner = 2 + kCell + cell * static_cast<size_t>(columns);
    std::string border = "+" + std::string(inner, '-') + "+ +" + std::string(cell + 1, '-') + "+\n";
    std::string gap = "|" + std::string(inner, ' ') + "| |" + std::string(cell + 1, ' ') + "|\n";
    std::string title = std::to_string(model_ports(s)) + "-port switch";
    // A model without ports of its own has a frame narrower than the title.
    std::string out =
        title + std::string(std::max<size_t>(inner + 3, title.size() + 1) - title.size(), ' ') +
        "uplinks\n";
    out += border;
    add_row(s, 1, kUplink1, colour, cell, inner, &out);
    out += gap;
    add_row(s, 2, kUplink2, colour, cell, inner, &out);
    out += border;
    out += "link: speed, -- no link, dis disabled   type: u unaware, c cport, s sport\n";
    return out;
}

}  // namespace cli
