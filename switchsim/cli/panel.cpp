// switchsim show panel and show ports: the switch at a glance.  The panel
// is laid out as the model's front is: odd ports on the top row, even
// ports below, the two uplinks apart on the right.
#include <string>
#include <vector>

#include "switchsim/cli/items.h"
#include "switchsim/cli/words.h"

namespace cli {

namespace {

constexpr int kUplink1 = 25;
constexpr int kUplink2 = 26;
constexpr size_t kCell = 5;  // four characters and a blank

// A port without a PoE output (an uplink) shows "-" for PoE and LED.
bool has_poe(const sim::State &s, int port)
{
    return port <= model_ports(s);
}

std::string link_text(const sim::PortState &p)
{
    if (!p.status.link)
        return "down";
    return "up";
}

// The link cell of the panel: the speed of a link, "--" without link,
// "dis" for a disabled port.
std::string link_cell(const sim::PortState &p)
{
    if (!p.conf.enable)
        return "dis";
    if (!p.status.link)
        return "--";
    return p.status.speed == 0 ? "up" : speed_word(p.status.speed);
}

std::string type_letter(int32_t type)
{
    switch (type) {
    case VTSS_VLAN_PORT_TYPE_UNAWARE:
        return "u";
    case VTSS_VLAN_PORT_TYPE_C:
        return "c";
    case VTSS_VLAN_PORT_TYPE_S:
        return "s";
    default:
        return std::to_string(type);
    }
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
    if (line == "poe" || line == "led") {
        if (word == "24v")
            return "33";
        if (word == "48v")
            return "32";
        if (word == "48vh")
            return "1;32";
        if (word == "both")
            return "36";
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

// One row of the front, framed: the ports of one parity, then its uplink
// in a frame of its own.
void add_row(const sim::State &s, int first, int uplink, bool colour, size_t inner,
             std::string *out)
{
    static const char *const kLines[] = {"port", "link", "poe", "led", "pvid", "type"};
    for (const char *row : kLines) {
        Line line;
        line.add_plain("| ");
        line.add(row, "", false, kCell);
        for (int port = first; port <= model_ports(s); port += 2)
            line.add(panel_word(s, row, port), row, colour, kCell);
        line.add_plain(std::string(inner - line.width + 1, ' ') + "| | ");
        line.add(panel_word(s, row, uplink), row, colour, kCell);
        line.add_plain("|");
        *out += line.text + "\n";
    }
}

}  // namespace

std::vector<int> panel_ports(const sim::State &s)
{
    std::vector<int> ports;
    for (int port = 1; port <= model_ports(s); ++port)
        ports.push_back(port);
    ports.push_back(kUplink1);
    ports.push_back(kUplink2);
    return ports;
}

void add_port_rows(const sim::State &s, Node *out)
{
    Node &rows = out->add_rows("ports", RowStyle::kTable, "");
    for (int port : panel_ports(s)) {
        const sim::PortState &p = s.ports[port - 1];
        Node &row = rows.add_row();
        row.add("port", port);
        row.add("enabled", p.conf.enable ? "yes" : "no");
        row.add("link", link_text(p));
        row.add("speed", p.status.link ? speed_word(p.status.speed) : "-");
        row.add("duplex", !p.status.link ? "-" : p.status.fdx ? "full" : "half");
        row.add("mtu", p.conf.mtu);
        row.add("pvid", p.vlan.pvid);
        row.add("type", port_type_word(p.vlan.port_type));
        row.add("frames", frame_type_word(p.vlan.frame_type));
        row.add("poe", has_poe(s, port) ? poe_word(s, port - 1) : "-");
        row.add("led", has_poe(s, port) ? led_word(s, port - 1) : "-");
    }
}

std::string panel_text(const sim::State &s, bool colour)
{
    int columns = (model_ports(s) + 1) / 2;
    // "| " and the label, the port cells; then the uplinks' frame.
    size_t inner = 2 + kCell + kCell * static_cast<size_t>(columns);
    std::string border =
        "+" + std::string(inner, '-') + "+ +" + std::string(kCell + 1, '-') + "+\n";
    std::string gap = "|" + std::string(inner, ' ') + "| |" + std::string(kCell + 1, ' ') + "|\n";
    std::string title = std::to_string(model_ports(s)) + "-port switch";
    std::string out = title + std::string(inner + 3 - title.size(), ' ') + "uplinks\n";
    out += border;
    add_row(s, 1, kUplink1, colour, inner, &out);
    out += gap;
    add_row(s, 2, kUplink2, colour, inner, &out);
    out += border;
    out += "link: speed, -- no link, dis disabled   type: u unaware, c cport, s sport\n";
    return out;
}

}  // namespace cli
