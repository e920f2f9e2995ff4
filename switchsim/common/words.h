// The words of the switch's numbers, one table per kind of value, in the
// tools' own spelling where a tool has one (portctl's speed words,
// kelvoractl's PoE words, vlanctl's port types), and the one reader of
// them.  The field tables (records.h) name a field's kind; the stand-in's
// trace, every view of switchsim and `set` read a value's word here.  A
// flag is a kind of two words, "no" for 0 and "yes" for 1 (any other byte
// is on too, as the programs test it, and prints as its digits); JSON
// writes it true or false.
//
// Plain constant tables and libc only: the stand-in links them.
#ifndef SWITCHSIM_COMMON_WORDS_H
#define SWITCHSIM_COMMON_WORDS_H

#include <cstddef>
#include <cstdint>

#include "switchlib/vtss_switch.h"
#include "switchsim/common/sim_state.h"

namespace sim {

struct Word {
    const char *word;
    int64_t value;
};

struct Vocabulary {
    const Word *words;
    uint32_t count;
    bool flag;         // a yes/no byte: JSON true or false, set takes every flag spelling
    const char *kind;  // what a value is, for messages: "speed", "port type"
    // The library's codes that have no word (an undefined speed); set takes
    // them, and the words' own values, and no other number.
    const int64_t *unnamed;
    uint32_t unnamed_count;
};

// portctl's keywords and the codes they store.
inline constexpr Word kSpeedWords[] = {
    {"10m", VTSS_SPEED_10M},    {"100m", VTSS_SPEED_100M}, {"1g", VTSS_SPEED_1G},
    {"2.5g", VTSS_SPEED_2500M}, {"5g", VTSS_SPEED_5G},     {"10g", VTSS_SPEED_10G},
};
// As show ports has always spelt a link's duplex.
inline constexpr Word kDuplexWords[] = {{"half", 0}, {"full", 1}};
// vlanctl's keywords.
inline constexpr Word kPortTypeWords[] = {
    {"unaware", VTSS_VLAN_PORT_TYPE_UNAWARE},
    {"cport", VTSS_VLAN_PORT_TYPE_C},
    {"sport", VTSS_VLAN_PORT_TYPE_S},
};
inline constexpr Word kFrameTypeWords[] = {
    {"all", VTSS_VLAN_FRAME_ALL},
    {"tagged", VTSS_VLAN_FRAME_TAGGED},
    {"untagged", VTSS_VLAN_FRAME_UNTAGGED},
};
inline constexpr Word kStpStateWords[] = {
    {"forwarding", VTSS_STP_STATE_FORWARDING},
    {"discarding", VTSS_STP_STATE_DISCARDING},
    {"learning", VTSS_STP_STATE_LEARNING},
};
// The MAC side of a port or a PHY; 0 is a port with nothing attached.
inline constexpr Word kInterfaceWords[] = {
    {"none", VTSS_PORT_INTERFACE_NO_CONNECTION},
    {"sgmii", VTSS_PORT_INTERFACE_SGMII},
    {"serdes", VTSS_PORT_INTERFACE_SERDES},
    {"qsgmii", VTSS_PORT_INTERFACE_QSGMII},
    {"sfi", VTSS_PORT_INTERFACE_SFI},
    {"rgmii", VTSS_PORT_INTERFACE_RGMII},
};
inline constexpr Word kMediaWords[] = {
    {"1000bx", VTSS_PHY_MEDIA_IF_FI_1000BX},
    {"cu", VTSS_PHY_MEDIA_IF_CU},
};
inline constexpr Word kPhyModeWords[] = {
    {"aneg", VTSS_PHY_MODE_ANEG},
    {"forced", VTSS_PHY_MODE_FORCED},
    {"power_down", VTSS_PHY_MODE_POWER_DOWN},
};
inline constexpr Word kGpioModeWords[] = {{"out", VTSS_GPIO_OUT}, {"in", VTSS_GPIO_IN}};
// kelvoractl's words, by the bits they latch: 24 V as 1, 48 V as 2, high
// power as 4.  Other combinations have no word.
inline constexpr Word kPoeWords[] = {{"off", 0}, {"24v", 1}, {"48v", 2}, {"48vh", 6}};
// The LED pair: bit 2i (lit by 48v and 48vh) as 1, bit 2i + 1 as 2.
inline constexpr Word kLedWords[] = {{"off", 0}, {"48v", 1}, {"24v", 2}, {"both", 3}};
// A chain's lines, in the order of the chain's fields.
enum LineRole : int { kRoleClock, kRoleLoad, kRoleData, kRoleReset, kRoleDataOut };
// The frame types an access control entry matches.
inline constexpr Word kAceTypeWords[] = {
    {"any", VTSS_ACE_TYPE_ANY},   {"etype", VTSS_ACE_TYPE_ETYPE}, {"llc", VTSS_ACE_TYPE_LLC},
    {"snap", VTSS_ACE_TYPE_SNAP}, {"arp", VTSS_ACE_TYPE_ARP},     {"ipv4", VTSS_ACE_TYPE_IPV4},
    {"ipv6", VTSS_ACE_TYPE_IPV6},
};
// A flag as every text view prints it: yes and no read right for a setting
// (enable) and for a state the switch reports (remote_fault) alike.
inline constexpr Word kFlagWords[] = {{"no", 0}, {"yes", 1}};
// A link is up or down, as `set link` and the port table say it.
inline constexpr Word kLinkWords[] = {{"down", 0}, {"up", 1}};
// Every spelling of a flag that set takes besides its own words and 0 and
// 1: the views' yes/no, ethtool's on/off and JSON's true/false.
inline constexpr Word kFlagSpellings[] = {
    {"yes", 1}, {"no", 0}, {"on", 1}, {"off", 0}, {"true", 1}, {"false", 0},
};
inline constexpr Word kLineRoleWords[] = {
    {"clock", kRoleClock}, {"load", kRoleLoad},        {"data", kRoleData},
    {"reset", kRoleReset}, {"data_out", kRoleDataOut},
};
// The 8-port model's two lines that every kelvoractl run, in every mode,
// makes outputs and drives low before it shifts a chain, where the larger
// models' expander start-up drives two of its pins low.  By the GPIO
// number; what they enable on the board is not the simulator's to know.
inline constexpr Word kModelLineWords[] = {{"chain_enable_1", 17}, {"chain_enable_2", 18}};
inline constexpr uint32_t kModelLinePorts = 8;  // the model that has them
// A chain's line is named "<chain>_<role>" ("poe_clock").
inline constexpr Word kChainWords[] = {{"poe", kChainPoe}, {"led", kChainLed}};

// The speed of a port that has none (no link, nothing forced).
inline constexpr int64_t kSpeedUnnamed[] = {VTSS_SPEED_UNDEFINED};
// The media of a PHY that was never reset.
inline constexpr int64_t kMediaUnnamed[] = {0};

template <uint32_t N>
constexpr Vocabulary words(const char *kind, const Word (&list)[N])
{
    return Vocabulary{list, N, false, kind, nullptr, 0};
}
template <uint32_t N, uint32_t M>
constexpr Vocabulary words(const char *kind, const Word (&list)[N], const int64_t (&unnamed)[M])
{
    return Vocabulary{list, N, false, kind, unnamed, M};
}
template <uint32_t N>
constexpr Vocabulary flag_words(const char *kind, const Word (&list)[N])
{
    return Vocabulary{list, N, true, kind, nullptr, 0};
}

inline constexpr Vocabulary kSpeedVocab = words("speed", kSpeedWords, kSpeedUnnamed);
inline constexpr Vocabulary kDuplexVocab = words("duplex", kDuplexWords);
inline constexpr Vocabulary kPortTypeVocab = words("port type", kPortTypeWords);
inline constexpr Vocabulary kFrameTypeVocab = words("frame type", kFrameTypeWords);
inline constexpr Vocabulary kStpStateVocab = words("STP state", kStpStateWords);
inline constexpr Vocabulary kInterfaceVocab = words("interface", kInterfaceWords);
inline constexpr Vocabulary kMediaVocab = words("media", kMediaWords, kMediaUnnamed);
inline constexpr Vocabulary kPhyModeVocab = words("PHY mode", kPhyModeWords);
inline constexpr Vocabulary kGpioModeVocab = words("GPIO mode", kGpioModeWords);
inline constexpr Vocabulary kAceTypeVocab = words("ACE type", kAceTypeWords);
inline constexpr Vocabulary kPoeVocab = words("PoE", kPoeWords);
inline constexpr Vocabulary kLedVocab = words("LED", kLedWords);
inline constexpr Vocabulary kLineRoleVocab = words("line role", kLineRoleWords);
inline constexpr Vocabulary kChainVocab = words("chain", kChainWords);
inline constexpr Vocabulary kModelLineVocab = words("model line", kModelLineWords);
inline constexpr Vocabulary kFlagVocab = flag_words("flag", kFlagWords);
inline constexpr Vocabulary kLinkVocab = flag_words("link", kLinkWords);
inline constexpr Vocabulary kFlagSpellingVocab = flag_words("flag", kFlagSpellings);

// The word of a value, or null when it has none.
const char *find_word(const Vocabulary &v, int64_t value);
// The value of a word in any case ("1G"); false when it is none of them.
bool find_value(const Vocabulary &v, const char *word, int64_t *value);
// The word of a value, or its digits written into buf.
const char *word_or_digits(const Vocabulary &v, int64_t value, char *buf, size_t size);

// The ports whose flag is set (count flags, at most kPorts) as 1-based numbers,
// "1-4,6" (runs of two or more as a range), or "none"; written into buf.
constexpr size_t kPortListSize = 3 * kPorts + 8;
const char *port_list(const uint8_t *flags, int count, char (&buf)[kPortListSize]);
// What a member set did to a VLAN's kPorts flags, as its trace line says
// it: "members=" the new members, then "added=" and "removed=" the ports
// it added and removed, or "unchanged"; written into buf.
constexpr size_t kMemberChangesSize = 3 * kPortListSize + 32;
const char *member_changes(const uint8_t *before, const uint8_t *after,
                           char (&buf)[kMemberChangesSize]);

// Room for the longest name of a chain's line ("poe_data_out").
constexpr size_t kRoleNameSize = 16;
// The name of a chain's line ("poe_clock", "led_data_out"), written into buf.
const char *role_name(int chain, int role, char (&buf)[kRoleNameSize]);
// The name of a GPIO line's role in the first chain and role that use
// it, or of the model's own line (chain_enable_1), written into buf; null
// for a line of neither.
const char *line_role(const State &s, int32_t gpio, char (&buf)[kRoleNameSize]);

}  // namespace sim

#endif
