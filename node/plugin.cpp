// The plug-in's only entry point: the description that registers the node class when the library loads.
#include <DDImage/NukeWrapper.h>

#include "common/messages.h"
#include "node/shaderwick.h"

using namespace DD::Image;

static Iop* buildNode(Node* node) {
    NukeWrapper* wrapper = new NukeWrapper(new Shaderwick(node));
    return wrapper->channelsRGBoptionalAlpha();
}

static const Op::Description description(msg::kClassName, msg::kMenuPath, buildNode);
