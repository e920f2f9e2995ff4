// Harness of portctl's keyword stage: NUL-separated arguments; the stage
// must end, touch only what keywords name, and point notes at arguments.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "change.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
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
    if (!cur.empty() && words.size() < 64) words.push_back(cur);
    std::vector<const char *> args;
    for (const std::string &w : words) args.push_back(w.c_str());

    port_conf_t conf{};
    conf.reserved16 = 0xA5;
    conf.max_tags = 3;
    conf.reserved19 = 0x5A;
    vtss_qos_port_conf_t qos{};
    qos.default_prio = 7;
    portctl::prepare_change(&conf, &qos, 0);
    portctl::KeywordStage stage(args.data(), static_cast<int>(args.size()));
    portctl::KeywordStep step{};
    size_t steps = 0;
    while (stage.next(&conf, &qos, &step)) {
        if (++steps > args.size()) abort();
        bool found = false;
        for (const char *a : args) found = found || a == step.arg;
        if (!found) abort();
    }
    if (conf.reserved16 != 0xA5 || conf.max_tags != 3 || conf.reserved19 != 0x5A) abort();
    if (qos.default_prio != 7) abort();
    if (conf.media != 3 && conf.media != 4) abort();
    if (conf.enable > 1 || conf.fc > 1 || conf.autoneg > 1 || conf.fdx > 1) abort();
    return 0;
}
