// Helpers shared by kelvoractl's tests: expected chain strings written in
// port groups, the standard-error copy of syslog without the pid, and a
// fixture that starts on a fresh switch and reads the chains and /tmp.
#ifndef TESTS_SUPPORT_KELVORACTL_SUPPORT_H
#define TESTS_SUPPORT_KELVORACTL_SUPPORT_H

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/sim_fixture.h"

namespace kelvoractl_test {

inline constexpr char kMismatch[] = "data in registers doesn't match the data we sent\n";
inline constexpr char kSyslogPrefix[] =
    "syslog ident=kelvoractl option=43 facility=136 level=4 text=";

// Expected strings are written with blanks and bars between port groups.
inline std::string bits(const char *grouped)
{
    std::string s;
    for (const char *p = grouped; *p != '\0'; ++p) {
        if (*p != ' ' && *p != '|')
            s += *p;
    }
    return s;
}

// The standard-error copy of syslog with the pid taken out.
inline std::string without_pids(const std::string &err)
{
    return std::regex_replace(err, std::regex(R"(kelvoractl\[[0-9]+\]: )"), "kelvoractl[PID]: ");
}

// Standard error as without_pids gives it, with the clock-made part of a
// moved-aside entry's name written as NAME.
inline std::string stable(const std::string &err)
{
    return std::regex_replace(without_pids(err), std::regex(R"(\.moved\.[0-9a-f]{8}\b)"),
                              ".moved.NAME");
}

// What a run says about an entry it moved aside.
inline std::string moved_message(const std::string &path)
{
    return "kelvoractl[PID]: Moved " + path + " aside to " + path +
           ".moved.NAME: not a private file of ours\n";
}

// The latched outputs of a chain as a bit string, position 0 first.
inline std::string latched(const sim::State *s, int chain)
{
    const sim::Chain &c = s->chains[chain];
    std::string bits;
    for (uint32_t k = 0; k < c.length; ++k)
        bits += sim::latched(c)[k] ? '1' : '0';
    return bits;
}

// The names in folder that match pattern.  readdir64: a 32-bit test
// binary's readdir ends early, with EOVERFLOW, on a host's file system of
// 64-bit directory offsets.
inline std::vector<std::string> names_in(const std::string &folder, const std::regex &pattern)
{
    std::vector<std::string> names;
    DIR *d = opendir(folder.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent64 *e = readdir64(d)) {
        std::string n = e->d_name;
        if (std::regex_match(n, pattern))
            names.push_back(n);
    }
    closedir(d);
    return names;
}

class KelvoractlTest : public simtest::SimTest {
protected:
    // A fresh switch of the model, without a state file; unless told
    // otherwise the expander already holds its start-up values.
    void fresh(int ports, bool expander_ready = true)
    {
        init(ports);
        if (expander_ready) {
            state()->expander.regs[1] = 249;
            state()->expander.regs[3] = 249;
        }
        unlink(root_path("/tmp/poestate").c_str());
    }

    std::string latched(int chain) { return kelvoractl_test::latched(state(), chain); }

    std::string state_file()
    {
        std::string content;
        return read_root_file("/tmp/poestate", &content) ? content : "<none>";
    }

    // Names in root/tmp that look like a leftover temporary state file.
    std::vector<std::string> temporaries()
    {
        return names_in_tmp(std::regex(R"(poestate\.(?!lock$)(?!lock\.moved\.)(?!moved\.).*)"));
    }

    // Names in root/tmp of the entries moved aside from the file's place
    // ("poestate" or "poestate.lock").
    std::vector<std::string> moved_aside(const std::string &file)
    {
        return names_in_tmp(std::regex(file + R"(\.moved\.[0-9a-f]{8})"));
    }

    std::vector<std::string> names_in_tmp(const std::regex &pattern)
    {
        return names_in(root_path("/tmp"), pattern);
    }
};

}  // namespace kelvoractl_test

#endif
