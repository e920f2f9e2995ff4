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
bool has_poe(const sim::State &s, int port) { return port <= model_ports(s); }

std::string link_text(const sim::PortState &p) {
    if (!p.status.link)
        return "down";
    return "up";
}

// The link cell of the panel: the speed of a link, "--" without link,
// "dis" for a disabled port.
std::string link_cell(const sim::PortState &p) {
    if (!p.conf.enable)
        return "dis";
    if (!p.status.link)
        return "--";
    return p.status.speed == 0 ? "up" : speed_word(p.status.speed);
}

std::string type_letter(int32_t type) {
    switch (type) {
    case VTSS_VLAN_PORT_TYPE_UNAWARE: return "u";
    case VTSS_VLAN_PORT_TYPE_C: return "c";
    case VTSS_VLAN_PORT_TYPE_S: return "s";
    default: return std::to_string(type);
    }
}

// Terminal colours (SGR parameters) of the words on the panel.
const char *colour_of(const std::string &line, const std::string &word) {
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

std::string cell(const std::string &line, const std::string &word, bool colour, size_t width) {
    std::string pad(word.size() < width ? width - word.size() : 1, ' ');
    const char *sgr = colour ? colour_of(line, word) : nullptr;
    if (!sgr)
        return word + pad;
    return std::string("\033[") + sgr + "m" + word + "\033[0m" + pad;
}

// The word a panel line shows for a port.
std::string panel_word(const sim::State &s, const std::string &line, int port) {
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

// One row of the front: the ports of one parity and its uplink.
void add_row(const sim::State &s, int first, int uplink, bool colour, std::string *out) {
    static const char *const kLines[] = {"port", "link", "poe", "led", "pvid", "type"};
    int last = model_ports(s);
    for (const char *line : kLines) {
        std::string text = cell("", line, false, kCell);
        for (int port = first; port <= last; port += 2)
            text += cell(line, panel_word(s, line, port), colour, kCell);
        text += "  " + cell(line, panel_word(s, line, uplink), colour, kCell);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        *out += text + "\n";
    }
}

}  // namespace

std::vector<int> panel_ports(const sim::State &s) {
    std::vector<int> ports;
    for (int port = 1; port <= model_ports(s); ++port)
        ports.push_back(port);
    ports.push_back(kUplink1);
    ports.push_back(kUplink2);
    return ports;
}

void add_port_rows(const sim::State &s, Node *out) {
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

std::string panel_text(const sim::State &s, bool colour) {
    int ports = model_ports(s);
    std::string out = std::to_string(ports) + "-port switch";
    // "uplinks" over the uplink column.
    size_t column = kCell + kCell * static_cast<size_t>((ports + 1) / 2) + 2;
    out += std::string(column > out.size() + 1 ? column - out.size() : 1, ' ') + "uplinks\n";
    add_row(s, 1, kUplink1, colour, &out);
    add_row(s, 2, kUplink2, colour, &out);
    out += "link: speed, -- no link, dis disabled   type: u unaware, c cport, s sport\n";
    return out;
}

}  // namespace cli
