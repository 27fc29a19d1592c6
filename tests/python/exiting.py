# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""run_module's target that ends with sys.exit(), as console scripts do."""
import sys


def main() -> None:
    sys.exit(int(sys.argv[1]))
