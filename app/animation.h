// Controls keyed over frames (`--animate NAME=KEYS`): the keys as the command line gives them and the value a
// curve takes at a frame. Plain text and numbers; the node is set from them by the render's frame cycle.
#pragma once

#include <string>
#include <vector>

namespace app {

struct AnimationKey {
    int frame = 0;
    std::string value;  // as given; a control's own text ("0.5", "1,0,0", "on", ...)
};

struct Animation {
    std::string name;                // the control's saved name
    std::string keysText;            // KEYS as given, for the files' metadata
    std::vector<AnimationKey> keys;  // at least one, in frame order, no frame twice
    bool smooth = false;             // KEYS ended with ";smooth"
};

// "NAME=KEYS" with KEYS as "FRAME:VALUE" pairs separated by ';', optionally ending with ";smooth". Keys may come
// in any order; a frame keyed twice, a key without ':' or with a frame that is no whole number, and an empty
// key are refused. The values are not checked here: the control takes them or not. False with error filled.
// Threads: any.
bool parseAnimateArgument(const std::string& text, Animation* animation, std::string* error);

// Whether a control of the name may be animated: every control but the shader's text and file.
bool animatable(const std::string& name);

// A key of a control that holds numbers: a float (one number) or a vector or colour (several).
struct NumericKey {
    int frame = 0;
    std::vector<double> values;  // as many in every key of a curve
};

// The value of a curve at a frame: linear between keys, or with smooth a Catmull-Rom curve through them (a key's
// slope is that of the line through its neighbours; the first and last key take the slope toward their one
// neighbour, so two keys give a straight line); before the first key and after the last, that key's value.
// keys: at least one, in frame order. Threads: any.
std::vector<double> curveValue(const std::vector<NumericKey>& keys, bool smooth, double frame);

// The index of the key a held (stepped) control shows at a frame: the last key at or before it, or the first
// key before the first. keys: at least one, in frame order. Threads: any.
std::size_t heldKey(const std::vector<AnimationKey>& keys, int frame);

// The numbers of a control's text as the host writes it ("0.5", "1 0.5 0.25"); false when it holds anything
// else. Threads: any.
bool parseNumberList(const std::string& text, std::vector<double>* values);

// Numbers as a float control takes and gives them back: each as the shortest text of its nearest float,
// separated by spaces. Threads: any.
std::string floatListText(const std::vector<double>& values);

}  // namespace app
