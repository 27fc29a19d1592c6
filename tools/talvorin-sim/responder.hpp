// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// What answers SMAPI_IOCTL_CALL on the simulated device: the firmware model,
// a recorded trace (--replay) or the real driver (--passthrough).
#pragma once

#include "model.hpp"

namespace sim {

class Responder {
public:
    virtual ~Responder() = default;

    // On entry block holds the request; on return what the caller's block is
    // to hold afterwards.  The server writes it back (all of it for ok,
    // otherwise only the bytes that differ from the request).
    virtual Outcome call(smapi_block &block) = 0;

    // A request whose block could not be read from the caller.
    virtual Outcome unreadable() { return {Outcome::efault, 0}; }
};

// The firmware model.
class ModelResponder final : public Responder {
public:
    explicit ModelResponder(Firmware &fw) : fw_(fw) {}
    Outcome call(smapi_block &block) override { return fw_.call(block); }

private:
    Firmware &fw_;
};

} // namespace sim
