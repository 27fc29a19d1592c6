// Profiles: a machine and fault rules in a TOML file, and back.
#pragma once

#include "model.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Profile {
    Machine machine = default_machine();
    std::vector<Fault> faults;
};

// One reason a profile was refused, at a 1-based line of its file.
struct ProfileError {
    unsigned line = 0;
    std::string reason;
};

// Reads a profile over the built-in machine: a key not given keeps its
// default.  Returns every error in line order; a profile with errors is
// left unused as a whole.  name is the file name for toml++'s messages.
std::vector<ProfileError> parse_profile(std::string_view text, std::string_view name, Profile &out);

// Reads the file at path; an unreadable file is an error at line 0 (the
// file as a whole).
std::vector<ProfileError> load_profile(const std::string &path, Profile &out);

// The whole machine as a profile that parse_profile reads back unchanged.
std::string format_profile(const Machine &m);

} // namespace sim
