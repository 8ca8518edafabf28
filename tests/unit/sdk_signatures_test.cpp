// The SDK forms the plug-in is written against, pinned at compile time: each entry names a function or member
// with the exact type the plug-in relies on (return type, parameters, const-ness). A host layer that drifts from
// them no longer builds this file, before the plug-in meets a real SDK that would not build it either.
#include <DDImage/AxisOp.h>
#include <DDImage/Black.h>
#include <DDImage/Box.h>
#include <DDImage/CameraOp.h>
#include <DDImage/Channel.h>
#include <DDImage/ChannelSet.h>
#include <DDImage/Format.h>
#include <DDImage/Hash.h>
#include <DDImage/Interest.h>
#include <DDImage/Iop.h>
#include <DDImage/IopInfo.h>
#include <DDImage/Knob.h>
#include <DDImage/Knobs.h>
#include <DDImage/Matrix4.h>
#include <DDImage/NukeWrapper.h>
#include <DDImage/Op.h>
#include <DDImage/OutputContext.h>
#include <DDImage/Row.h>
#include <DDImage/Vector2.h>

#include <type_traits>

namespace {

using namespace DD::Image;

// True when `name` (an overload set or a single declaration) has a member of exactly type T; otherwise the
// call does not compile.
template <typename T>
constexpr bool has(T) {
    return true;
}

// A plain function pointer: a free function, a static member or a lambda without captures fits,
// and state reaches it only through the void* argument. add_knobs and replace_knobs below are
// pinned with this type.
typedef void (*KnobsFunction)(void*, Knob_Callback);

// clang-format off
// Operator base: graph, lifecycle, controls, context, errors, and the overrides the node makes.
static_assert(has<Op* (Op::*)(int) const>(&Op::input));
// The address is taken at namespace scope, so a member that is not public fails here as well as
// one of another type. The pointer type does not show whether a member is virtual, so only
// `override` in the node checks that.
static_assert(has<void (Op::*)(bool)>(&Op::validate));
static_assert(has<Knob* (Op::*)(const char*) const>(&Op::knob));
static_assert(has<int (Op::*)(KnobsFunction, void*, Knob_Callback)>(&Op::add_knobs));
// The int parameter is the number of knobs the previous round made, as add_knobs or replace_knobs
// returned it then. A caller has to keep that count between calls.
static_assert(has<int (Op::*)(Knob*, int, KnobsFunction, void*)>(&Op::replace_knobs));
static_assert(has<const OutputContext& (Op::*)() const>(&Op::outputContext));
// The ellipsis takes printf-style arguments, so strings go in as const char* and not as
// std::string.
static_assert(has<void (Op::*)(const char*, ...)>(&Op::error));
static_assert(has<const char* (Op::*)() const>(&Op::Class));
static_assert(has<const char* (Op::*)() const>(&Op::displayName));
static_assert(has<const char* (Op::*)() const>(&Op::node_help));
static_assert(has<int (Op::*)() const>(&Op::minimum_inputs));
static_assert(has<int (Op::*)() const>(&Op::maximum_inputs));
static_assert(has<bool (Op::*)(int, Op*) const>(&Op::test_input));
static_assert(has<Op* (Op::*)(int) const>(&Op::default_input));
static_assert(has<const char* (Op::*)(int, char*) const>(&Op::input_label));
static_assert(has<void (Op::*)(Knob_Callback)>(&Op::knobs));
static_assert(has<int (Op::*)(Knob*)>(&Op::knob_changed));
static_assert(has<void (Op::*)(Hash&)>(&Op::append));
static_assert(has<void (Op::*)(bool)>(&Op::_validate));
static_assert(has<void (Op::*)()>(&Op::_open));
static_assert(has<void (Op::*)()>(&Op::_close));
static_assert(has<bool (Op::*)() const>(&Op::aborted));
static_assert(has<void (Op::*)() const>(&Op::abort));
// is_constructible also accepts arguments that convert, so it is looser than has(). The next entry
// therefore fixes the constructor type itself: a function that takes a Node* and returns an Iop*.
static_assert(std::is_constructible<Op::Description, const char*, const char*, Op::IopConstructor>::value);
static_assert(std::is_same<Op::IopConstructor, Iop* (*)(Node*)>::value);

// Image operators: the input as an image, info, requests and rows.
static_assert(has<Iop* (Iop::*)(int) const>(&Iop::input));
static_assert(has<const IopInfo& (Iop::*)() const>(&Iop::info));
static_assert(has<const Format& (Iop::*)() const>(&Iop::format));
// A pointer to a base class member converts to one of the derived class, so this and the next
// entries hold whether Iop declares the member or inherits it.
static_assert(has<int (Iop::*)() const>(&Iop::x));
static_assert(has<int (Iop::*)() const>(&Iop::y));
static_assert(has<int (Iop::*)() const>(&Iop::r));
static_assert(has<int (Iop::*)() const>(&Iop::t));
static_assert(has<ChannelMask (Iop::*)() const>(&Iop::channels));
// The coordinates and the last argument are all int, so the type cannot tell their order: a host
// with x and r swapped would still pass.
static_assert(has<void (Iop::*)(int, int, int, int, ChannelMask, int)>(&Iop::request));
static_assert(has<void (Iop::*)(int, int, int, int, ChannelMask, int)>(&Iop::_request));
static_assert(has<void (Iop::*)()>(&Iop::copy_info));
static_assert(has<void (Iop::*)(int, int, int, ChannelMask, Row&)>(&Iop::engine));
static_assert(has<Op* (Iop::*)(int) const>(&Iop::default_input));
static_assert(has<bool (Iop::*)(int, Op*) const>(&Iop::test_input));
static_assert(has<void (IopInfo::*)(const Format&)>(&IopInfo::format));
static_assert(has<void (IopInfo::*)(const Format&)>(&IopInfo::full_size_format));
static_assert(has<void (IopInfo::*)(ChannelSetInit)>(&IopInfo::channels));
static_assert(has<void (Box::*)(int, int, int, int)>(&Box::set));
static_assert(has<int (Box::*)() const>(&Box::x));
static_assert(has<int (Box::*)() const>(&Box::t));
static_assert(std::is_constructible<Interest, Iop&, int, int, int, int, ChannelMask, bool, InterestRatchet*>::value);
static_assert(has<void (Interest::*)()>(&Interest::unlock));
static_assert(std::is_constructible<Row, int, int>::value);
static_assert(has<void (Row::*)(Iop&, int, int, int, ChannelMask)>(&Row::get));
static_assert(has<float* (Row::*)(Channel)>(&Row::writable));
static_assert(has<const float* (Row::*)(Channel) const>(&Row::operator[]));
// is_base_of is true for a private base too, so this entry shows the relation and not that a
// Black* converts to an Iop*.
static_assert(std::is_base_of<Iop, Black>::value);
static_assert(std::is_constructible<NukeWrapper, Iop*>::value);
static_assert(has<NukeWrapper* (NukeWrapper::*)()>(&NukeWrapper::channelsRGBoptionalAlpha));

// Channels, formats, hash, context.
static_assert(std::is_same<ChannelMask, const ChannelSet&>::value);
static_assert(has<bool (ChannelSet::*)(Channel) const>(&ChannelSet::contains));
static_assert(has<unsigned (*)(Channel)>(&colourIndex));
static_assert(has<int (Format::*)() const>(&Format::width));
static_assert(has<int (Format::*)() const>(&Format::height));
// decltype of the bare name gives the declared type, so None has to be a Format object: a const
// one, a reference or an enumerator would fail.
static_assert(std::is_same<decltype(Format::None), Format>::value);
static_assert(has<void (Hash::*)(double)>(&Hash::append));
static_assert(has<U64 (Hash::*)() const>(&Hash::value));
static_assert(has<double (OutputContext::*)() const>(&OutputContext::frame));

// Controls.
static_assert(std::is_same<Knob_Callback, Knob_Closure&>::value);
static_assert(std::is_same<Knob::FlagMask, U64>::value);
static_assert(has<bool (Knob::*)(const char*) const>(&Knob::is));
static_assert(has<void (Knob::*)(const char*)>(&Knob::set_text));
static_assert(has<void (*)(Knob_Callback, Knob::FlagMask)>(&SetFlags));
static_assert(has<void (*)(Knob_Callback, double, double)>(&SetRange));
static_assert(has<void (*)(Knob_Callback, const char*)>(&Tooltip));
// Default arguments are no part of a function's type, so these entries spell out every parameter,
// even one that a call may leave out. Where the second parameter is a pointer to a value, it fixes
// the type of the field behind the knob: a double field does not fit Float_knob's float*.
static_assert(has<Knob* (*)(Knob_Callback, FormatPair*, NAME, LABEL)>(&Format_knob));
static_assert(has<Knob* (*)(Knob_Callback, bool*, NAME, LABEL)>(&Bool_knob));
static_assert(has<Knob* (*)(Knob_Callback, int*, NAME, LABEL)>(&Int_knob));
static_assert(has<Knob* (*)(Knob_Callback, float*, NAME, LABEL)>(&Float_knob));
static_assert(has<Knob* (*)(Knob_Callback, const char**, NAME, LABEL, FileKnob_Type)>(&File_knob));
static_assert(has<Knob* (*)(Knob_Callback, const char**, NAME, LABEL, int)>(&Multiline_String_knob));
static_assert(has<Knob* (*)(Knob_Callback, LABEL)>(&Divider));
static_assert(has<Knob* (*)(Knob_Callback, NAME, LABEL)>(&Button));
static_assert(has<Knob* (*)(Knob_Callback, float*, NAME, LABEL, Knob*)>(&XY_knob));
static_assert(has<Knob* (*)(Knob_Callback, float*, NAME, LABEL, Knob*)>(&XYZ_knob));
static_assert(has<Knob* (*)(Knob_Callback, float*, NAME, LABEL)>(&Color_knob));
static_assert(has<Knob* (*)(Knob_Callback, float*, NAME, LABEL)>(&AColor_knob));
static_assert(has<Knob* (*)(Knob_Callback, float*, int, NAME, LABEL)>(&MultiFloat_knob));
static_assert(has<Knob* (*)(Knob_Callback, int*, ENUM_LABELS, NAME, LABEL)>(&Enumeration_knob));

// Cameras: lens values, projections, the transformation and its inverse (not const in the SDK).
static_assert(std::is_base_of<AxisOp, CameraOp>::value && std::is_base_of<Op, AxisOp>::value);
static_assert(has<const Matrix4& (AxisOp::*)() const>(&AxisOp::matrix));
// Without const the call needs an object that is not const, so code that holds a const pointer can
// read matrix() but not imatrix().
static_assert(has<const Matrix4& (AxisOp::*)()>(&AxisOp::imatrix));
static_assert(has<double (CameraOp::*)() const>(&CameraOp::focal_length));
static_assert(has<double (CameraOp::*)() const>(&CameraOp::film_width));
static_assert(has<double (CameraOp::*)() const>(&CameraOp::film_height));
static_assert(has<double (CameraOp::*)() const>(&CameraOp::Near));
static_assert(has<double (CameraOp::*)() const>(&CameraOp::Far));
static_assert(has<double (CameraOp::*)() const>(&CameraOp::focal_point));
static_assert(has<double (CameraOp::*)() const>(&CameraOp::fstop));
static_assert(has<double (CameraOp::*)() const>(&CameraOp::win_roll));
static_assert(has<const Vector2& (CameraOp::*)() const>(&CameraOp::win_translate));
static_assert(has<const Vector2& (CameraOp::*)() const>(&CameraOp::win_scale));
static_assert(has<int (CameraOp::*)() const>(&CameraOp::projection_mode));
// projection() returns its matrix by value, so a pointer taken with array() on that temporary is
// dead after the full expression. The int is the mode, of the same type that projection_mode()
// returns.
static_assert(has<Matrix4 (CameraOp::*)(int) const>(&CameraOp::projection));
static_assert(has<bool (CameraOp::*)(int) const>(&CameraOp::projection_is_linear));
static_assert(has<const float* (Matrix4::*)() const>(&Matrix4::array));
// clang-format on

}  // namespace
