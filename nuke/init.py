# Nuke runs this file at start-up from every folder on NUKE_PATH: it puts the folder's plugins/, where
# Shaderwick.so sits, on Nuke's plug-in path. No interface here; menu.py adds the toolbar entry.
import os

import nuke

nuke.pluginAddPath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "plugins"))
