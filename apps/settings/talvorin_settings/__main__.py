# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""python3 -m talvorin_settings, as from the build tree."""
import sys

from . import main

sys.exit(main())
