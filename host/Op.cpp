// The operator base: the registry of operator classes, inputs, controls, lifecycle, hash and errors.
#include "DDImage/Op.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "DDImage/Iop.h"

namespace DD {
namespace Image {

namespace {

// Keeps the list of operator classes that can be built by name, and gives operators their shared
// behaviour. Descriptions enter the list when constructed and leave it when destroyed, under one
// mutex. An operator's controls are recorded by running its knobs() against a closure; set_knob
// then changes them by name and tells the operator that declared them. A wrapped operator may hold
// no controls itself, so lookups and replacements go on to its parent. The hash combines class,
// controls and inputs, and validate clears old errors before the subclass hook runs.
struct Registry {
    std::mutex mutex;
    std::vector<const Op::Description*> entries;  // registration order; later entries shadow earlier ones
};

// Never destroyed: descriptions of plug-ins may unregister during exit, after this library's statics are gone.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

void enroll(const Op::Description* d) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.push_back(d);
}

bool sameName(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Records the controls an operator declares, in declaration order, owned by the operator it was made for.
class Recorder : public Knob_Closure {
public:
    // The list is held by reference, so it has to outlive the recorder.
    Recorder(Op* owner, std::vector<std::unique_ptr<Knob>>& out) : owner_(owner), out_(out) {}
    Knob* operator()(int knobType, StoreType dataType, void* pointer, const char* name, const char* label,
                     const void* extra) override {
        out_.push_back(std::make_unique<Knob>(owner_, knobType, dataType, pointer, name, label, extra));
        out_.back()->adopt_default();
        // The pointer stays good when the list grows or is swapped, since only the unique_ptr
        // moves and not the control.
        return out_.back().get();
    }
    // Flags, range and tooltip apply to the control declared last, so they have to follow their
    // declaration directly; before the first one they are ignored.
    void setFlags(Knob::FlagMask flags) override {
        if (!out_.empty()) out_.back()->set_flag(flags);
    }
    void setRange(double minimum, double maximum) override {
        if (!out_.empty()) out_.back()->set_range(minimum, maximum);
    }
    void setTooltip(const char* text) override {
        if (!out_.empty()) out_.back()->set_tooltip(text ? text : "");
    }

private:
    Op* owner_;
    std::vector<std::unique_ptr<Knob>>& out_;
};

// Passes every declaration on and counts them.
class CountingClosure : public Knob_Closure {
public:
    explicit CountingClosure(Knob_Closure& to) : to_(to) {}
    Knob* operator()(int knobType, StoreType dataType, void* pointer, const char* name, const char* label,
                     const void* extra) override {
        // Only declarations count; flags, ranges and tooltips change a control that is already
        // counted.
        ++count;
        return to_(knobType, dataType, pointer, name, label, extra);
    }
    void setFlags(Knob::FlagMask flags) override { to_.setFlags(flags); }
    void setRange(double minimum, double maximum) override { to_.setRange(minimum, maximum); }
    void setTooltip(const char* text) override { to_.setTooltip(text); }
    int count = 0;

private:
    Knob_Closure& to_;
};

}  // namespace

// ---- Description

Op::Description::Description(const char* n, OpConstructor constructor)
    : name(n), menu(""), opConstructor_(constructor) {
    enroll(this);
}

// The name is kept as a pointer, not copied, so its text must live as long as the description. A
// null menu becomes an empty string.
Op::Description::Description(const char* n, const char* m, OpConstructor constructor)
    : name(n), menu(m ? m : ""), opConstructor_(constructor) {
    enroll(this);
}

Op::Description::Description(const char* n, const char* m, IopConstructor constructor)
    : name(n), menu(m ? m : ""), iopConstructor_(constructor) {
    enroll(this);
}

// Removing a description brings an earlier one of the same name back into view.
Op::Description::~Description() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.erase(std::remove(r.entries.begin(), r.entries.end(), this), r.entries.end());
}

Op* Op::Description::build(Node* node) const {
    if (opConstructor_) return opConstructor_(node);
    if (iopConstructor_) return iopConstructor_(node);
    return nullptr;
}

// Searches from the newest entry back, so the latest registration of a name wins. A null name
// matches nothing.
const Op::Description* Op::Description::find(const char* n) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
        if (sameName((*it)->name, n)) return *it;
    return nullptr;
}

// Keeps the last entry of each name at its own place in the order: A, B, A gives B and then the
// second A.
std::vector<const Op::Description*> Op::Description::all() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<const Description*> visible;
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        bool shadowed = false;
        for (std::size_t j = i + 1; j < r.entries.size() && !shadowed; ++j)
            shadowed = sameName(r.entries[i]->name, r.entries[j]->name);
        if (!shadowed) visible.push_back(r.entries[i]);
    }
    return visible;
}

// ---- Op

Op::Op(Node* node) : node_(node) {}

Op::~Op() = default;

// Derived operators inherit this pair, so unless they define their own, memory taken for a
// plug-in's operator is also released through this library.
void* Op::operator new(std::size_t size) { return ::operator new(size); }

void Op::operator delete(void* p) { ::operator delete(p); }

bool Op::test_input(int, Op* op) const { return op != nullptr; }

Op* Op::default_input(int) const { return nullptr; }

const char* Op::input_label(int, char*) const { return nullptr; }

void Op::knobs(Knob_Callback) {}

int Op::knob_changed(Knob*) { return 0; }

void Op::append(Hash&) {}

// Stores the pointer without asking test_input or checking the upper bound; set_input does both.
// The table grows to at least maximum_inputs() entries, with null for those not yet connected, and
// the operator does not own what it points to.
void Op::connect(int n, Op* op) {
    if (n < 0) return;
    if (static_cast<std::size_t>(n) >= inputs_.size())
        inputs_.resize(static_cast<std::size_t>(std::max(n + 1, maximum_inputs())), nullptr);
    inputs_[static_cast<std::size_t>(n)] = op;
}

bool Op::set_input(int n, Op* op) {
    if (n < 0 || n >= maximum_inputs()) return false;
    // Disconnecting skips test_input, whose base version refuses null.
    if (!op) {
        connect(n, nullptr);
        return true;
    }
    if (!test_input(n, op)) return false;
    connect(n, op);
    return true;
}

// An index past the table counts as unconnected. The default input is used only if
// feedsDefaultInputs() allows it, so a null result has to be expected.
Op* Op::input(int n) const {
    if (n < 0) return nullptr;
    if (static_cast<std::size_t>(n) < inputs_.size() && inputs_[static_cast<std::size_t>(n)])
        return inputs_[static_cast<std::size_t>(n)];
    return feedsDefaultInputs() ? default_input(n) : nullptr;
}

int Op::inputs() const { return maximum_inputs(); }

// The error and abort state is reset first, so that whatever _validate reports belongs to this
// run. Inputs are not validated here; that is left to the override.
void Op::validate(bool for_real) {
    clearError();
    aborted_ = false;
    _validate(for_real);
}

void Op::open() { _open(); }

void Op::close() { _close(); }

void Op::_validate(bool) {}

void Op::_open() {}

void Op::_close() {}

void Op::build_knobs() {
    // Declare into a fresh list before dropping the old one: text members still point into the old controls
    // until the new ones adopt their current text.
    std::vector<std::unique_ptr<Knob>> fresh;
    Recorder recorder(this, fresh);
    knobs(recorder);
    // The old controls die with the local list on return, so Knob pointers taken before this call
    // must not be used after it.
    knobs_.swap(fresh);
}

// The first match in declaration order wins, and the operator's own controls come before its
// parent's. Unnamed controls cannot be found this way.
Knob* Op::knob(const char* name) const {
    if (!name || !*name) return nullptr;
    for (const auto& k : knobs_)
        if (k->is(name)) return k.get();
    return parent_ ? parent_->knob(name) : nullptr;
}

// The returned count is what replace_knobs takes as n when the same group is to be replaced later.
int Op::add_knobs(KnobsFunction f, void* p, Knob_Callback cb) {
    if (!f) return 0;
    CountingClosure counting(cb);
    f(p, counting);
    return counting.count;
}

// Swaps n controls for those f declares. With controls a, b, c, d, afterthis = b and n = 1, start
// is 2 and end is 3, so only c goes. An afterthis not found here is looked for in the parent,
// which holds the controls of a wrapped operator. A null f just removes.
int Op::replace_knobs(Knob* afterthis, int n, KnobsFunction f, void* p) {
    std::size_t start = knobs_.size();
    if (afterthis) {
        auto it = std::find_if(knobs_.begin(), knobs_.end(), [&](const auto& k) { return k.get() == afterthis; });
        if (it == knobs_.end()) return parent_ ? parent_->replace_knobs(afterthis, n, f, p) : 0;
        start = static_cast<std::size_t>(it - knobs_.begin()) + 1;
    } else if (knobs_.empty() && parent_) {
        return parent_->replace_knobs(nullptr, n, f, p);
    } else {
        // Without afterthis the last n controls are replaced: of five with n = 2, start is 3. With
        // n = 0 the new ones are appended.
        start = knobs_.size() - std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), knobs_.size());
    }
    const std::size_t end = std::min(knobs_.size(), start + static_cast<std::size_t>(std::max(n, 0)));
    // Declare before dropping the old ones, as build_knobs does.
    std::vector<std::unique_ptr<Knob>> fresh;
    if (f) {
        Recorder recorder(this, fresh);
        f(p, recorder);
    }
    const int count = static_cast<int>(fresh.size());
    knobs_.erase(knobs_.begin() + static_cast<std::ptrdiff_t>(start),
                 knobs_.begin() + static_cast<std::ptrdiff_t>(end));
    knobs_.insert(knobs_.begin() + static_cast<std::ptrdiff_t>(start), std::make_move_iterator(fresh.begin()),
                  std::make_move_iterator(fresh.end()));
    return count;
}

bool Op::set_knob(const std::string& name, const std::string& value, std::string* error) {
    Knob* k = knob(name.c_str());
    if (!k) {
        if (error) *error = "unknown control '" + name + "'";
        return false;
    }
    // A value that does not parse ends the call before the operator is told of any change.
    if (!k->from_text(value, error)) return false;
    // The operator that declared the control hears of it (a wrapper forwards to the operator it wraps).
    Op* owner = k->op() ? k->op() : this;
    std::vector<std::string>& unheard = owner->unheardKnobs_;
    if (std::find(unheard.begin(), unheard.end(), k->name()) != unheard.end()) return true;
    // A zero from knob_changed means no interest in this control: its name is noted, and later
    // changes store the value without calling again. An operator that wants to keep hearing of a
    // control has to return non-zero.
    if (owner->knob_changed(k) == 0) unheard.push_back(name);
    return true;
}

Hash Op::hash() const {
    Hash h;
    h.append(Class());
    for (const auto& k : knobs_) {
        if (k->name().empty()) continue;
        const std::string text = k->to_text();
        // Lengths keep "ab" + "c" apart from "a" + "bc".
        h.append(k->name());
        h.append(static_cast<U64>(k->name().size()));
        h.append(text);
        h.append(static_cast<U64>(text.size()));
    }
    for (int i = 0; i < inputs(); ++i) {
        const Op* in = input(i);
        // An empty input adds a zero instead of being skipped, so the same operator on input 0 or
        // on input 1 gives different hashes. Each call walks the whole tree above, as nothing is
        // cached.
        h.append(in ? in->hash().value() : U64{0});
    }
    const_cast<Op*>(this)->append(h);
    return h;
}

void Op::setOutputContext(const OutputContext& c) { context_ = c; }

void Op::error(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string message;
    // vsnprintf returns the full length without the terminator, so 1023 characters still fit the
    // buffer. A message of 1500 is formatted again into 1501 bytes and then cut to 1500. The
    // arguments are restarted because the first pass used them up.
    if (n >= static_cast<int>(sizeof buffer)) {
        message.resize(static_cast<std::size_t>(n) + 1);
        va_start(args, format);
        std::vsnprintf(&message[0], message.size(), format, args);
        va_end(args);
        message.resize(static_cast<std::size_t>(n));
    } else if (n > 0) {
        message.assign(buffer, static_cast<std::size_t>(n));
    }
    // The first error of a validation is kept: it is usually the cause of the ones that follow.
    if (!hasError_) errorMessage_ = message;
    // Set even if formatting gave no text, so this flag and not the message tells whether there
    // was an error.
    hasError_ = true;
}

void Op::clearError() {
    hasError_ = false;
    errorMessage_.clear();
}

}  // namespace Image
}  // namespace DD
