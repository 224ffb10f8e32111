"""The lab guest's pytest plugin for ./dev lab -R: the options --lab-build (the build folder whose
programs are tested) and --lab-regex (run only the tests whose ids match it, by re.search; the
others are counted as deselected). The lab's self-test loads it as every run does, so that what it
shows of a pattern holds for the lab's own runs."""
import re


def pytest_addoption(parser):
    parser.addoption("--lab-build", required=True, help="the build folder whose programs are tested")
    parser.addoption("--lab-regex", default="", help="run only the tests whose ids match this regex")


def pytest_collection_modifyitems(config, items):
    pattern = config.getoption("--lab-regex")
    if not pattern:
        return
    wanted = re.compile(pattern)
    kept = [item for item in items if wanted.search(item.nodeid)]
    config.hook.pytest_deselected(items=[item for item in items if item not in kept])
    items[:] = kept
