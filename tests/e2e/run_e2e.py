#!/usr/bin/env python3
"""Runs the end-to-end suite (every tests/e2e/test_*.py) against one build.

    run_e2e.py --program build/test/quenda
    run_e2e.py --program build/windows/Quenda.exe --wine
    run_e2e.py --program build/test/quenda -k collision -v

Exits with 0 when every test passed, 1 otherwise.
"""
import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description="End-to-end tests of Quenda.")
    parser.add_argument("--program", required=True, help="the program file to test")
    parser.add_argument("--wine", action="store_true", help="run the Windows program under Wine")
    parser.add_argument("-k", dest="patterns", action="append", default=[],
                        help="run only tests whose name contains this text (may be repeated)")
    parser.add_argument("-v", "--verbose", action="store_true", help="name every test as it runs")
    options = parser.parse_args()

    program = os.path.abspath(options.program)
    if not os.path.isfile(program):
        parser.error(f"no program at {program}")

    harness.TARGET.configure(program, wine=options.wine)
    harness.TARGET.start()
    try:
        loader = unittest.TestLoader()
        if options.patterns:
            loader.testNamePatterns = [f"*{p}*" for p in options.patterns]
        suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
        mode = "under Wine" if options.wine else "natively"
        print(f"End-to-end tests of {program} {mode}", file=sys.stderr)
        result = unittest.TextTestRunner(verbosity=2 if options.verbose else 1).run(suite)
    finally:
        harness.TARGET.stop()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
