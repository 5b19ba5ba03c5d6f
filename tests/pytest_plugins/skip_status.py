"""A pytest plugin (-p skip_status) for the runs CTest starts: a run in
which a test was skipped, or no test was collected, and none failed ends
with status 77, which CTest reports as skipped, not passed. A skip (a tool
missing, no root, a binary not built) is not a pass: ./test fails on it."""

SKIPPED = 77
NO_TESTS_COLLECTED = 5


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    skipped = len(reporter.stats.get("skipped", [])) if reporter is not None else 0
    if exitstatus == NO_TESTS_COLLECTED or (exitstatus == 0 and skipped):
        session.exitstatus = SKIPPED
