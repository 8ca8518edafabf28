// What an output file holds besides its pixels.
#include "app/output_settings.h"

#include <algorithm>
#include <vector>

namespace app {

namespace {

// Settles the data type, compression and channels of one output file against a table with a row
// per output type. resolveOutputSettings finds the row, then fills an empty data type and, for
// exr, an empty compression before checking them, so a default passes the same test as a given
// value. It stops at the first failure and leaves in place what it has filled so far.
struct TypeRule {
    const char* type;
    std::vector<std::string> dataTypes;
    // Must be one of dataTypes, or leaving the data type empty would fail the check that follows
    // the fill.
    const char* defaultType;
    bool alpha;
};

const TypeRule kRules[] = {
    {"exr", {"float", "half"}, "float", true},
    {"tif", {"uint8", "uint16", "float"}, "uint16", true},
    {"png", {"uint8", "uint16"}, "uint8", true},
    {"jpg", {"uint8"}, "uint8", false},
};

// OpenEXR's compressions.
const std::vector<std::string> kExrCompressions = {"none",  "rle", "zips", "zip",  "piz",
                                                   "pxr24", "b44", "b44a", "dwaa", "dwab"};

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The first-word test comes first, so a single word stands alone; two give "a or b", three
        // "a, b or c".
        out += i == 0 ? "" : i + 1 == words.size() ? " or " : ", ";
        out += words[i];
    }
    return out;
}

bool among(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

bool resolveOutputSettings(const std::string& type, OutputSettings* settings, std::string* error) {
    const TypeRule* rule = nullptr;
    for (const TypeRule& r : kRules) {
        // r is a reference because rule keeps the address of the table's own row, which outlives
        // the loop.
        if (type == r.type) rule = &r;
    }
    if (!rule) {
        *error = "unknown output type '" + type + "' (use .exr, .png, .tif or .jpg)";
        return false;
    }
    OutputSettings& s = *settings;
    const std::string ext = "." + type;
    if (s.dataType.empty()) s.dataType = rule->defaultType;
    if (!among(rule->dataTypes, s.dataType)) {
        *error = "--data-type " + s.dataType + " cannot be written to " + ext + " (use " + joined(rule->dataTypes) +
                 (rule->dataTypes.size() == 1 ? ", the only type it holds)" : ")");
        return false;
    }
    // Other types get no default, so a compression found there came from the caller and is
    // refused, even "none".
    if (type == "exr") {
        if (s.compression.empty()) s.compression = "zip";
        if (!among(kExrCompressions, s.compression)) {
            *error =
                "--compression " + s.compression + " is not an EXR compression (use " + joined(kExrCompressions) + ")";
            return false;
        }
    } else if (!s.compression.empty()) {
        *error = "--compression applies to .exr output only, not to " + ext;
        return false;
    }
    if (!s.channels.empty() && s.channels != "rgba" && s.channels != "rgb") {
        *error = "--channels " + s.channels + " is not a channel set (use rgba or rgb)";
        return false;
    }
    // Only an explicit rgba clashes with jpg; empty channels stay empty, and chooseChannels later
    // leaves alpha out.
    if (s.channels == "rgba" && !rule->alpha) {
        *error = "--channels rgba: " + ext + " holds no alpha (use rgb, or write .exr, .png or .tif)";
        return false;
    }
    return true;
}

}  // namespace app
