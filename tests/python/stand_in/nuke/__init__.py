"""A stand-in for Nuke's Python module, for tests only: it records what start-up files register."""

plugin_paths = []
menus = {}
created = []


class Menu:
    def __init__(self, name):
        self.name = name
        self.commands = []  # (name, command, shortcut, icon)

    def addCommand(self, name, command=None, shortcut=None, icon=None, *args, **kwargs):
        self.commands.append((name, command, shortcut, icon))
        return self


def pluginAddPath(path, addToSysPath=True):
    plugin_paths.insert(0, path)


def menu(name):
    return menus.setdefault(name, Menu(name))


def createNode(node_class, knobs="", inpanel=True):
    created.append(node_class)
    return node_class


def reset():
    plugin_paths.clear()
    menus.clear()
    created.clear()
