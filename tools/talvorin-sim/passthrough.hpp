// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// --passthrough: every request goes to the real driver node, and its reply
// comes back unchanged.  The node is called through the C library's ioctl,
// so that a test can stand a fake driver in for it.
#pragma once

#include "responder.hpp"

namespace sim {

class Passthrough final : public Responder {
public:
    explicit Passthrough(int node) : node_(node) {}
    Outcome call(smapi_block &block) override;

private:
    int node_;
};

} // namespace sim
