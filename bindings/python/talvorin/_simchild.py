# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
"""The child of talvorin.testing's run_function and run_module, started
under talvorin-sim: python -m talvorin._simchild CALL OUTCOME.

CALL is the pickled (sys.path, pickled (kind, target, args, kwargs)) the
parent wrote into its private directory; OUTCOME receives the pickled ("ok", value, "")
or ("error", exception, traceback text).

A run_function target's SystemExit is its exception, brought back like any
other; run_module's main() may end with sys.exit(), as a console script's
does: its code is then the value and the exit status.  A process that the
target forked and that returns out of it writes no outcome: the run's
result is the original's.
"""
import importlib
import os
import pickle
import sys
import traceback


def _exit_status(code: object) -> int:
    # What the interpreter makes of SystemExit(code).
    if code is None:
        return 0
    if isinstance(code, int):
        return code
    print(code, file=sys.stderr)
    return 1


def _error(e: BaseException) -> bytes:
    text = traceback.format_exc()
    try:
        outcome = pickle.dumps(("error", e, text))
        pickle.loads(outcome)
    except Exception:
        outcome = pickle.dumps(("unpicklable", None, text))
    return outcome


def main() -> int:
    call_path, outcome_path = sys.argv[1], sys.argv[2]
    with open(call_path, "rb") as f:
        call = f.read()
    # The parent's path first, so that its modules (a test module, say) are
    # the ones unpickled.
    path, inner = pickle.loads(call)
    sys.path[:] = path + [p for p in sys.path if p not in path]
    kind, target, args, kwargs = pickle.loads(inner)
    original = os.getpid()
    status = 0
    try:
        if kind == "function":
            value = target(*args, **kwargs)
        else:
            module = importlib.import_module(target)
            sys.argv = [target, *args]
            try:
                value = module.main()
                status = value if isinstance(value, int) else (0 if value is None else 1)
            except SystemExit as e:
                value = e.code
                status = _exit_status(e.code)
        outcome = pickle.dumps(("ok", value, ""))
    except (Exception, SystemExit) as e:  # brought back to the parent, which raises it
        if os.getpid() != original:
            raise  # a forked process ends as it would without this harness
        outcome = _error(e)
    if os.getpid() != original:
        return status
    sys.stdout.flush()
    with open(outcome_path, "wb") as f:
        f.write(outcome)
    return status


if __name__ == "__main__":
    sys.exit(main())
