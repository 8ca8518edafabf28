// The operator base class, registration of operator classes and the plug-in entry through static descriptions.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "DDImage/Hash.h"
#include "DDImage/Knobs.h"
#include "DDImage/OutputContext.h"

namespace DD {
namespace Image {

class Iop;

// What the host knows of the graph node an operator belongs to.
class Node {
public:
    explicit Node(std::string name = {}) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

class Op {
public:
    typedef Op* (*OpConstructor)(Node*);
    typedef Iop* (*IopConstructor)(Node*);

    // Registers an operator class when constructed (plug-ins hold one as a static object). Lives as long as
    // the library that holds it; unregisters on destruction.
    class Description {
    public:
        Description(const char* name, OpConstructor constructor);
        Description(const char* name, const char* menu, OpConstructor constructor);
        Description(const char* name, const char* menu, IopConstructor constructor);
        ~Description();
        Description(const Description&) = delete;
        Description& operator=(const Description&) = delete;

        const char* name;
        const char* menu;
        Op* build(Node* node) const;

        // The process-wide registry. A name registered again shadows the earlier description until the later
        // one is destroyed. Threads: safe to call from any thread.
        static const Description* find(const char* name);
        static std::vector<const Description*> all();  // the visible descriptions, in registration order

    private:
        OpConstructor opConstructor_ = nullptr;
        IopConstructor iopConstructor_ = nullptr;
    };

    explicit Op(Node* node);
    virtual ~Op();
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* p);

    // Overridable description of the operator.
    virtual const char* Class() const = 0;
    virtual const char* displayName() const { return Class(); }
    virtual const char* node_help() const = 0;
    virtual int minimum_inputs() const { return 1; }
    virtual int maximum_inputs() const { return 1; }
    virtual bool test_input(int n, Op* op) const;
    virtual Op* default_input(int n) const;
    virtual const char* input_label(int n, char* buffer) const;
    virtual void knobs(Knob_Callback f);
    virtual int knob_changed(Knob* k);  // base: 0 (nothing to redraw)
    virtual void append(Hash& hash);

    // Graph. set_input asks test_input first and returns its answer; null disconnects without asking and
    // returns true (the host then feeds default_input, when there is one); an index outside
    // 0 .. maximum_inputs() - 1 is refused.
    virtual bool set_input(int n, Op* op);
    Op* input(int n) const;
    int inputs() const;  // maximum_inputs()
    // Host side: when off, an unconnected input gives no operator instead of default_input(n). A wrapped
    // operator follows its wrapper's setting.
    void feedDefaultInputs(bool on) { feedDefaults_ = on; }
    bool feedsDefaultInputs() const { return parent_ ? parent_->feedDefaults_ : feedDefaults_; }
    Node* node() const { return node_; }

    // Lifecycle driven by the host. close() says the operator is not needed for now: it may let go of what it
    // holds for a frame (it is validated and opened again before the next).
    void validate(bool for_real = true);
    void open();
    void close();
    virtual void _validate(bool for_real);
    virtual void _open();
    virtual void _close();

    // Aborting a render: abort() may come from any thread while the operator works; an operator checks aborted()
    // between long steps and stops. The host takes no image of an aborted render as good. validate() starts a new
    // render and clears the flag. A wrapped operator is aborted with its wrapper.
    void abort() const { aborted_ = true; }
    bool aborted() const { return aborted_ || (parent_ && parent_->aborted()); }

    // Controls. build_knobs declares the controls once (the host calls it after construction).
    void build_knobs();
    virtual Knob* knob(const char* name) const;
    // Host side: sets a control from text by its saved name, as a user's change: then calls knob_changed, unless
    // an earlier knob_changed for that control answered 0 (nothing more to hear of it). False with error filled
    // for an unknown control or a bad value.
    bool set_knob(const std::string& name, const std::string& value, std::string* error);
    const std::vector<std::unique_ptr<Knob>>& knob_list() const { return knobs_; }

    // Dynamic controls, whose number and kind follow the operator's state. Inside knobs(), add_knobs declares
    // what f declares through the closure and returns how many controls that was. Later, replace_knobs swaps
    // the n controls that follow afterthis for what f declares now, in place, and returns the new count; the
    // old controls are destroyed, so no pointer to them may be kept. A null afterthis means the end of the
    // list (the last n controls are replaced). The controls of a wrapped operator live in its wrapper's list;
    // the call finds them there. Not to be called while the host walks the controls.
    typedef void (*KnobsFunction)(void* p, Knob_Callback f);
    int add_knobs(KnobsFunction f, void* p, Knob_Callback cb);
    int replace_knobs(Knob* afterthis, int n, KnobsFunction f, void* p);

    // The operator's hash: its class, its control values, its inputs' hashes and what append() adds.
    Hash hash() const;

    // Context.
    const OutputContext& outputContext() const { return context_; }
    virtual void setOutputContext(const OutputContext& c);

    // Errors: an operator that failed says so; the host shows the message and does not take the image as good.
    // The flag is cleared at each validate(); of several errors before that, the first message is kept.
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual bool hasError() const { return hasError_; }
    virtual std::string errorMessage() const { return errorMessage_; }
    void clearError();

protected:
    friend class NukeWrapper;
    Op* parent_ = nullptr;  // the wrapper around this operator, if any

private:
    void connect(int n, Op* op);  // stores without asking test_input

    Node* node_;
    std::vector<Op*> inputs_;
    bool feedDefaults_ = true;
    std::vector<std::unique_ptr<Knob>> knobs_;
    OutputContext context_;
    bool hasError_ = false;
    std::string errorMessage_;
    mutable std::atomic<bool> aborted_{false};
    std::vector<std::string> unheardKnobs_;  // controls whose knob_changed answered 0
};

}  // namespace Image
}  // namespace DD
