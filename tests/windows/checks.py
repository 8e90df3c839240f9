"""The tally that the checks of the Windows build's files keep (check_executable.py,
check_package.py): one line per check, "ok" or "FAILED" and what was checked, then
"N passed, N failed"; the exit status is non-zero on any failure.
"""


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def __call__(self, ok, what):
        if ok:
            self.passed += 1
            print("ok     " + what)
        else:
            self.failed += 1
            print("FAILED " + what)
        return ok

    def summary(self):
        """Prints the closing line and returns the exit status."""
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 1 if self.failed else 0
