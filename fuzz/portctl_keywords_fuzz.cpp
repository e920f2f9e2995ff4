// Harness of portctl's keywords: NUL-separated words, each looked up and,
// for a keyword that takes a value, read with the word after it, as the
// keyword loop does; a keyword must touch only what keywords name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "portctl/change.h"

// Cuts the input into at most 64 words and runs them through portctl's lookup, value reading and
// apply functions against one shared pair of port and QoS structures, so effects add up from word
// to word. Marker values set beforehand and range checks at the end abort the run on a stray
// change.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> words;
    std::string cur;
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    // A last word needs no closing NUL; empty words between NULs are kept.
    if (!cur.empty() && words.size() < 64)
        words.push_back(cur);

    port_conf_t conf{};
    conf.reserved16 = 0xA5;
    conf.max_tags = 3;
    conf.reserved19 = 0x5A;
    vtss_qos_port_conf_t qos{};
    qos.default_prio = 7;
    portctl::prepare_change(&conf, &qos, 0);
    for (size_t i = 0; i < words.size(); ++i) {
        const portctl::KeywordEntry *entry = portctl::find_keyword(words[i].c_str());
        if (entry == nullptr)
            continue;
        int32_t value = 0;
        if (entry->takes_value) {
            if (i + 1 == words.size())
                break;
            // The value word is consumed even when it is rejected, so it is never looked up as a
            // keyword.
            if (!portctl::read_value(entry->keyword, words[++i].c_str(), &value))
                continue;
        }
        if (entry->keyword == portctl::Keyword::kRxbw)
            portctl::set_interim_policer(&qos);
        // A true result is accepted only if enable was still 0 before the call.
        const uint8_t enable_before = conf.enable;
        if (portctl::apply_keyword(*entry, value, &conf, &qos) && enable_before != 0)
            abort();
    }
    if (conf.reserved16 != 0xA5 || conf.max_tags != 3 || conf.reserved19 != 0x5A)
        abort();
    if (qos.default_prio != 7)
        abort();
    // conf started zeroed, so media must have been set even when no word matched.
    if (conf.media != 3 && conf.media != 4)
        abort();
    if (conf.enable > 1 || conf.fc > 1 || conf.autoneg > 1 || conf.fdx > 1)
        abort();
    if (qos.policer_enable > 1 || qos.policer_frame_rate != 0)
        abort();
    return 0;
}
