// Harness of kelvoractl's bit-string encoder: any port count and any words
// give exactly the model's bit count of '0'/'1' characters, never touch
// past the string, and the link-rule test stays inside the saved state.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelvoractl/bitstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    int32_t port_count;
    memcpy(&port_count, data, sizeof port_count);
    const int poe = data[4] & 1;
    const int poe_led = (data[4] >> 1) & 1;
    const int saved_len = data[5] % (kelvoractl::kMaxBits + 1);
    data += 6;
    size -= 6;

    // NUL-separated words; an empty word leaves its port unnamed.
    std::vector<std::string> words;
    std::string cur;
    for (size_t i = 0; i < size && words.size() < kelvoractl::kPortSlots; ++i) {
        if (data[i] == 0) {
            words.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (words.size() < kelvoractl::kPortSlots)
        words.push_back(cur);
    const char *table[kelvoractl::kPortSlots] = {};
    for (size_t i = 0; i < words.size(); ++i)
        table[i] = words[i].empty() ? nullptr : words[i].c_str();

    const kelvoractl::ChainMode mode = kelvoractl::chain_mode(poe, poe_led);
    char out[kelvoractl::kMaxBits + 2];
    out[kelvoractl::kMaxBits + 1] = 'G';
    const int n = kelvoractl::encode_bits(mode, port_count, table, out);
    if (n != kelvoractl::bit_count(mode, port_count) || n < 0 || n > kelvoractl::kMaxBits)
        abort();
    if (out[n] != '\0' || out[kelvoractl::kMaxBits + 1] != 'G')
        abort();
    for (int k = 0; k < n; ++k)
        if (out[k] != '0' && out[k] != '1')
            abort();

    // A saved state exactly saved_len long: ASan catches any read past it.
    std::vector<char> saved(out, out + saved_len);
    for (int i = -1; i <= kelvoractl::kPortSlots; ++i) {
        const kelvoractl::PoePositions pos = kelvoractl::poe_positions(port_count, i);
        const int bits = kelvoractl::bit_count(kelvoractl::ChainMode::kPoe, port_count);
        if (pos.pair >= 0 && (pos.pair + 1 >= bits || pos.high_power >= bits))
            abort();
        (void)kelvoractl::poe_port_was_off(saved.data(), saved_len, port_count, i);
    }
    return 0;
}
