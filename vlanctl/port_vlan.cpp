// Keyword table of the port VLAN mode form and the frame type names.
#include "vlanctl/port_vlan.h"

#include <cstring>

namespace vlanctl {

namespace {

enum class ModeField { kPortType, kIngressFilter };

// The range of value depends on field: 0 to 2 for the port type, 0 or 1 for the ingress filter, so
// the narrowing to uint8_t in apply_mode_keyword loses nothing.
struct ModeWord {
    const char *word;
    ModeField field;
    int32_t value;
};

static constexpr ModeWord kModeWords[] = {
    {"cport", ModeField::kPortType, 1},         {"sport", ModeField::kPortType, 2},
    {"unaware", ModeField::kPortType, 0},       {"filter", ModeField::kIngressFilter, 1},
    {"nofilter", ModeField::kIngressFilter, 0},
};

const ModeWord *find_mode_word(const char *word)
{
    for (const ModeWord &w : kModeWords)
        if (strcmp(w.word, word) == 0)
            return &w;
    return nullptr;
}

}  // namespace

// Each call sets one field and leaves the other, so keywords combine in any order: "cport" then
// "filter" gives 1 and 1. Within one field the last word wins: "cport" then "unaware" ends at port
// type 0.
bool apply_mode_keyword(const char *word, PortVlanMode *mode)
{
    const ModeWord *w = find_mode_word(word);
    if (w == nullptr)
        return false;
    if (w->field == ModeField::kPortType)
        mode->port_type = w->value;
    else
        mode->ingress_filter = static_cast<uint8_t>(w->value);
    return true;
}

const char *frame_type_name(int32_t frame_type)
{
    if (frame_type == 0)
        return "ALL";
    if (frame_type == 1)
        return "TAGGED";
    return "UNTAGGED";
}

}  // namespace vlanctl
