"""The one error type of the tool: a bad input, reported as one line naming the file and rule."""


class ToolError(Exception):
    """A user's input the tool refuses; `path` is the file it concerns (or None)."""

    def __init__(self, path, rule):
        super().__init__(rule)
        self.path = path
        self.rule = rule

    def __str__(self):
        return "%s: %s" % (self.path, self.rule) if self.path else self.rule
