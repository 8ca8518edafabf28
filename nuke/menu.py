# Nuke runs this file after init.py in interactive sessions: a "Shaderwick" entry in the Nodes toolbar under
# Filter that creates the node (Nuke loads Shaderwick.so from the plug-in path on first use).
import nuke


def create_shaderwick():
    return nuke.createNode("Shaderwick")


nuke.menu("Nodes").addCommand("Filter/Shaderwick", create_shaderwick)
