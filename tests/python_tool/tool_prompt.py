"""A scripted stand-in for the `inquirer` package.

`install()` puts the modules `inquirer` and `inquirer.themes` into sys.modules. Each call of
`inquirer.prompt` records the question (key, message, choices, carousel, theme) and plays the next
step of the current script:

- a text: the item with that label is chosen (for items given as (label, value) pairs the value is
  answered, as inquirer does); a label that is not offered stops the test;
- `Pick(position)`: the item at that position is chosen;
- `Raw(value)`: answers the value unchecked;
- None or {}: the prompt gives no answer (as after a cancel);
- an exception instance: the prompt raises it;
- a callable: called with the question; what it returns is played as a step.
"""

import sys
import types
from collections import deque


class ScriptError(BaseException):
    """Stops a test whatever the tool catches: the script and the tool disagree."""


class Raw(object):
    def __init__(self, value):
        self.value = value


class Pick(object):
    """Chooses the item at a position (counting from 0), whatever its label."""

    def __init__(self, position):
        self.position = position


class List(object):
    def __init__(self, name, message="", choices=None, hints=None, default=None, ignore=False,
                 validate=True, carousel=False, other=False, autocomplete=None):
        self.name = name
        self.message = message
        self.choices = choices
        self.carousel = carousel


class BlueComposure(object):
    pass


class Asked(object):
    def __init__(self, question, theme, count):
        self.key = question.name
        self.message = question.message
        self.choices = list(question.choices or [])
        self.carousel = question.carousel
        self.theme = theme
        self.count = count

    @property
    def labels(self):
        return [c[0] if isinstance(c, tuple) else c for c in self.choices]

    def __repr__(self):
        return "<asked {!r} {!r}>".format(self.message, self.labels)


class Prompter(object):
    def __init__(self):
        self.script = deque()
        self.asked = []
        self.hooks = []

    def answer(self, *steps):
        self.script.extend(steps)

    def prompt(self, questions, theme=None, **kwargs):
        questions = list(questions)
        question = questions[0]
        asked = Asked(question, theme, len(questions))
        self.asked.append(asked)
        # What the terminal would show: the title of the menu.
        print("<prompt: " + str(question.message) + ">")
        for hook in self.hooks:
            hook(asked)
        if question.message is None:
            # inquirer's list render concatenates the message.
            raise TypeError('can only concatenate str (not "NoneType") to str')
        if not self.script:
            raise ScriptError("no scripted answer for " + repr(asked))
        return self._play(self.script.popleft(), question, asked)

    def _play(self, step, question, asked):
        if callable(step) and not isinstance(step, (BaseException, type)):
            return self._play(step(asked), question, asked)
        if step is None:
            return None
        if isinstance(step, dict):
            return step
        if isinstance(step, BaseException):
            raise step
        if isinstance(step, Raw):
            return {question.name: step.value}
        if isinstance(step, Pick):
            choice = asked.choices[step.position]
            return {question.name: choice[1] if isinstance(choice, tuple) else choice}
        for choice in asked.choices:
            label, value = choice if isinstance(choice, tuple) else (choice, choice)
            if label == step:
                return {question.name: value}
        raise ScriptError("{!r} is not offered by {!r}".format(step, asked))


current = Prompter()


def _prompt(questions, render=None, answers=None, theme=None, raise_keyboard_interrupt=False):
    return current.prompt(questions, theme=theme)


def install():
    """Puts the stand-in modules into sys.modules (before the tool is imported)."""
    package = types.ModuleType("inquirer")
    themes = types.ModuleType("inquirer.themes")
    themes.BlueComposure = BlueComposure
    package.List = List
    package.prompt = _prompt
    package.themes = themes
    package.__path__ = []
    sys.modules["inquirer"] = package
    sys.modules["inquirer.themes"] = themes
    return package


def reset():
    global current
    current = Prompter()
    return current
