// The plug-in's only entry point: the description that registers the node class when the library loads.
#include <DDImage/NukeWrapper.h>

#include "common/messages.h"
#include "node/shaderwick.h"

using namespace DD::Image;

// All four channels are the shader's by default: its alpha is part of the image it draws.
static Iop* buildNode(Node* node) { return new NukeWrapper(new Shaderwick(node)); }

static const Op::Description description(msg::kClassName, msg::kMenuPath, buildNode);
