"""Terminal clearing, the prompt and the echo around it."""

import os
import sys
import termios

import pytest

from tool_prompt import BlueComposure, List


@pytest.mark.parametrize("osname, command", [("posix", "clear"), ("nt", "cls"), ("dos", "cls"), ("java", "clear")])
def test_clear_console(rig, monkeypatch, osname, command):
    monkeypatch.setattr(os, "name", osname)
    rig.ctl().clearConsole()
    assert rig.clears.commands == [command]


def question():
    return [List("pyKaveloCtl", message="Title", choices=["a", "b"], carousel=True)]


class TestOptionTerminal:
    def test_answer(self, rig):
        rig.prompts.answer("b")
        assert rig.ctl().OptionTerminal(question()) == {"pyKaveloCtl": "b"}
        assert type(rig.prompts.asked[0].theme) is BlueComposure

    @pytest.mark.parametrize("answer", [None, {}])
    def test_no_answer_ends_with_status_0(self, rig, answer):
        rig.prompts.answer(answer)
        with pytest.raises(SystemExit) as ended:
            rig.ctl().OptionTerminal(question())
        assert ended.value.code == 0
        assert rig.out() == "<prompt: Title>\nPrompt cancelled or no selection. Exiting...\n"
        assert rig.world.log == []

    @pytest.mark.parametrize("error, text", [
        (RuntimeError("boom"), "boom"),
        (termios.error(25, "Inappropriate ioctl for device"), "(25, 'Inappropriate ioctl for device')"),
        (TypeError(), ""),
    ])
    def test_error_is_reported_and_gives_none(self, rig, error, text):
        rig.prompts.answer(error)
        assert rig.ctl().OptionTerminal(question()) is None
        assert rig.out() == "<prompt: Title>\nError during prompt: " + text + "\n"

    def test_interrupt_passes(self, rig):
        rig.prompts.answer(KeyboardInterrupt())
        with pytest.raises(KeyboardInterrupt):
            rig.ctl().OptionTerminal(question())


class TestEchoOff:
    def test_stdin_not_a_terminal_leaves_echo_alone(self, rig):
        ctl = rig.ctl()
        assert ctl.DisableEcho() is None
        ctl.EnableEcho(None)

    def test_not_posix_changes_nothing(self, rig, monkeypatch):
        def refuse(*args):
            raise AssertionError("terminal touched")

        monkeypatch.setattr(os, "name", "nt")
        monkeypatch.setattr(termios, "tcgetattr", refuse)
        monkeypatch.setattr(termios, "tcsetattr", refuse)
        ctl = rig.ctl()
        assert ctl.DisableEcho() is None
        ctl.EnableEcho(None)
        ctl.EnableEcho([0, 0, 0, 0, 0, 0, []])


@pytest.fixture
def pty_stdin(monkeypatch):
    master, slave = os.openpty()
    stdin = os.fdopen(slave, "r")
    monkeypatch.setattr(sys, "stdin", stdin)
    yield slave
    stdin.close()
    os.close(master)


@pytest.mark.parametrize("answer, ends", [
    ("a", None),
    (RuntimeError("broken"), None),
    ({}, SystemExit),
    (KeyboardInterrupt(), KeyboardInterrupt),
])
def test_echo_on_a_terminal(rig, pty_stdin, answer, ends):
    saved = termios.tcgetattr(pty_stdin)
    assert saved[3] & termios.ECHO
    during = []
    rig.prompts.hooks.append(lambda asked: during.append(termios.tcgetattr(pty_stdin)))
    rig.prompts.answer(answer)
    ctl = rig.ctl()
    if ends is None:
        ctl.OptionTerminal(question())
    else:
        with pytest.raises(ends):
            ctl.OptionTerminal(question())
    expected = list(saved)
    expected[3] = saved[3] & ~termios.ECHO
    assert during == [expected]
    assert termios.tcgetattr(pty_stdin) == saved
