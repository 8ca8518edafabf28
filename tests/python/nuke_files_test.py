"""The Nuke start-up files against a stand-in nuke module: what they add to the plug-in path and the toolbar.

Run with the stand-in on PYTHONPATH and SHADERWICK_NUKE_DIR naming the folder that holds init.py and menu.py.
"""
import os
import runpy
import shutil
import tempfile
import unittest

import nuke

NUKE_DIR = os.environ.get("SHADERWICK_NUKE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "nuke"))


class StartUpFiles(unittest.TestCase):
    def setUp(self):
        nuke.reset()
        # Installed layout: the start-up files beside plugins/Shaderwick.so, in a folder on NUKE_PATH.
        self.folder = tempfile.mkdtemp(prefix="sw_nuke_path_")
        self.addCleanup(shutil.rmtree, self.folder)
        for name in ("init.py", "menu.py"):
            shutil.copy(os.path.join(NUKE_DIR, name), self.folder)
        os.mkdir(os.path.join(self.folder, "plugins"))
        open(os.path.join(self.folder, "plugins", "Shaderwick.so"), "w").close()

    def run_file(self, name, cwd="/"):
        # Nuke does not run start-up files from their own folder.
        here = os.getcwd()
        os.chdir(cwd)
        try:
            runpy.run_path(os.path.join(self.folder, name))
        finally:
            os.chdir(here)

    def test_init_adds_the_plugin_folder_and_nothing_else(self):
        self.run_file("init.py")
        self.assertEqual(len(nuke.plugin_paths), 1)
        added = nuke.plugin_paths[0]
        self.assertTrue(os.path.isabs(added), added)
        self.assertTrue(os.path.isfile(os.path.join(added, "Shaderwick.so")), added)
        self.assertEqual(nuke.menus, {}, "init.py runs in terminal sessions too and builds no interface")

    def test_menu_adds_one_toolbar_entry_that_creates_the_node(self):
        self.run_file("menu.py")
        self.assertEqual(list(nuke.menus), ["Nodes"])
        commands = nuke.menus["Nodes"].commands
        self.assertEqual([c[0] for c in commands], ["Filter/Shaderwick"])
        self.assertEqual(nuke.created, [], "nothing is created until the entry is chosen")
        command = commands[0][1]
        self.assertTrue(callable(command))
        command()
        self.assertEqual(nuke.created, ["Shaderwick"])
        self.assertEqual(nuke.plugin_paths, [])

    def test_both_files_run_as_nuke_runs_them(self):
        self.run_file("init.py")
        self.run_file("menu.py")
        self.assertEqual(nuke.plugin_paths, [os.path.join(self.folder, "plugins")])
        self.assertEqual(len(nuke.menus["Nodes"].commands), 1)


if __name__ == "__main__":
    unittest.main()
