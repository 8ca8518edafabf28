// Discovery of a fragment text's parameters: comments and inactive lines out, then a token walk over the
// declarations at file scope.
#include "shader/parameters.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <limits>
#include <unordered_set>

#include "common/messages.h"
#include "common/numbers.h"
#include "common/printable.h"

namespace {

// Finds the uniforms in a fragment text that can become user parameters, with their defaults and
// annotations. discoverParameters runs the passes in order: splitComments parts code from //
// comments, blankDirectivesAndInactiveLines empties lines in place and records the branches, and
// tokenize cuts what is left into tokens. BraceDepth then replays the branches while the main loop
// looks for uniforms at file scope. Lines are emptied but not removed, so an index plus one stays
// the line number throughout. Tokens are views into the strings of Lines, which must outlive them
// unchanged.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// ---- Lines: code without comments, the // comment of each line, preprocessor and #if 0 lines blanked

struct Lines {
    // Both vectors grow together and have one entry per line of the text; entry l belongs to line
    // l + 1.
    std::vector<std::string> code;
    std::vector<std::string> comment;  // text after "//", empty when none
};

Lines splitComments(const std::string& text) {
    Lines lines;
    lines.code.emplace_back();
    lines.comment.emplace_back();
    bool inBlock = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Comes before the block comment test, so a comment that spans lines still adds an entry
        // for each of them and later line numbers stay right.
        if (c == '\n') {
            lines.code.emplace_back();
            lines.comment.emplace_back();
            continue;
        }
        if (inBlock) {
            if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
                inBlock = false;
                ++i;
            }
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            inBlock = true;
            lines.code.back() += ' ';  // keeps the tokens on either side apart
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            std::size_t end = text.find('\n', i);
            if (end == std::string::npos) end = text.size();
            lines.comment.back() = text.substr(i + 2, end - i - 2);
            // The loop's ++i then lands on the newline, which has to be seen to start the next
            // entry.
            i = end - 1;
            continue;
        }
        lines.code.back() += c;
    }
    return lines;
}

// A conditional block of the preprocessor; only the literal conditions 0 and 1 are known.
struct Conditional {
    bool known = false;
    bool active = true;  // the current branch, when known
    bool taken = false;  // a branch before or at the current one was active, when known
};

// Sets the state for a new condition. Anything but a literal 0 or 1 makes the conditional unknown,
// and it stays so up to its #endif: after "#if 0", "#elif FOO", both the #elif and a following
// #else are read as code.
void setCondition(Conditional& c, std::string_view expression) {
    expression = trim(expression);
    if (expression == "0" || expression == "1") {
        c.known = true;
        c.active = expression == "1";
        c.taken = c.active;
    } else {
        c.known = false;
    }
}

bool inactive(const Conditional& c) { return c.known && !c.active; }

// Where a conditional's branch starts or the conditional ends, for counting braces per branch.
struct Branch {
    enum Kind { Open, Next, Close } kind;
    int line;     // 1-based line of the directive
    bool counts;  // the branch that starts here is not known to be inactive (Open, Next)
};

// Blanks directive lines and the lines of inactive branches; returns where branches start and end.
std::vector<Branch> blankDirectivesAndInactiveLines(Lines& lines) {
    std::vector<Branch> branches;
    std::vector<Conditional> stack;
    int inactiveLevels = 0;  // entries of the stack in a known-inactive branch
    bool continued = false;  // the previous directive line ended with a backslash
    for (std::size_t l = 0; l < lines.code.size(); ++l) {
        std::string& line = lines.code[l];
        const int number = static_cast<int>(l) + 1;
        const std::string_view t = trim(line);
        // A line continuing a directive is blanked like the directive itself but not interpreted,
        // even if it starts with '#'.
        const bool directive = continued || (!t.empty() && t.front() == '#');
        if (directive) {
            if (!continued) {
                std::string_view rest = trim(t.substr(1));
                std::size_t n = 0;
                while (n < rest.size() && isIdentChar(rest[n])) ++n;
                const std::string_view word = rest.substr(0, n);
                const std::string_view argument = rest.substr(n);
                if (word == "if" || word == "ifdef" || word == "ifndef") {
                    // #ifdef and #ifndef keep the default, unknown, so the code of all their
                    // branches is read.
                    stack.emplace_back();
                    if (word == "if") setCondition(stack.back(), argument);
                    inactiveLevels += inactive(stack.back());
                    branches.push_back({Branch::Open, number, !inactive(stack.back())});
                } else if ((word == "elif" || word == "else") && !stack.empty()) {
                    Conditional& c = stack.back();
                    // The old state is taken out of the count before the branch changes and the
                    // new one added after, so the count keeps matching the stack. A counter is
                    // needed because an active branch nested in an inactive one must be blanked
                    // too.
                    inactiveLevels -= inactive(c);
                    // Once a branch was active the later ones are not: in "#if 1", "#elif 1",
                    // "#else" the second and third branches are both blanked.
                    if (word == "elif" && c.known && c.taken) {
                        c.active = false;
                    } else if (word == "elif" && c.known) {
                        setCondition(c, argument);
                    } else if (word == "else" && c.known) {
                        c.active = !c.taken;
                        c.taken = true;
                    }
                    inactiveLevels += inactive(c);
                    branches.push_back({Branch::Next, number, !inactive(c)});
                } else if (word == "endif" && !stack.empty()) {
                    inactiveLevels -= inactive(stack.back());
                    stack.pop_back();
                    branches.push_back({Branch::Close, number, false});
                }
            }
            // t is a view of this line, so the backslash has to be looked for before the line is
            // cleared. Blanks after the backslash are already trimmed off and do not matter.
            continued = !t.empty() && t.back() == '\\';
            line.clear();
            continue;
        }
        if (inactiveLevels > 0) line.clear();
    }
    return branches;
}

// The depth of braces at file scope, counted per branch of a conditional: the branches are alternatives, so each
// starts from the depth before the conditional, and after it the depth is that of its first branch that counts.
// The same function header written in both branches of an #ifdef is then one open brace, not two.
class BraceDepth {
public:
    // Keeps a reference, so the vector must outlive this object. Tokens have to arrive in line
    // order, since a directive once applied is not revisited.
    explicit BraceDepth(const std::vector<Branch>& branches) : branches_(branches) {}

    // Applies the directives above line `line` not yet applied, then the token.
    void advance(int line, std::string_view token) {
        while (next_ < branches_.size() && branches_[next_].line < line) apply(branches_[next_++]);
        if (token == "{") ++depth_;
        // A stray '}' leaves the depth at 0, so declarations after it still count as being at file
        // scope.
        if (token == "}" && depth_ > 0) --depth_;
    }
    int depth() const { return depth_; }

private:
    // One open conditional. With "void f() {" in the #ifdef branch and "void f(int x) {" in the
    // #else branch, start is 0, the first branch sets end to 1, the second starts again from 0,
    // and #endif leaves depth 1. The single '}' that follows brings it back to 0.
    struct Level {
        int start;
        int end;
        bool ended;   // end holds the depth after the first branch that counts
        bool counts;  // the current branch counts
    };
    void finishBranch(Level& level) {
        if (level.counts && !level.ended) {
            level.end = depth_;
            level.ended = true;
        }
    }
    void apply(const Branch& b) {
        if (b.kind == Branch::Open) {
            levels_.push_back({depth_, depth_, false, b.counts});
            return;
        }
        if (levels_.empty()) return;
        Level& level = levels_.back();
        finishBranch(level);
        if (b.kind == Branch::Next) {
            depth_ = level.start;
            level.counts = b.counts;
        } else {
            // When no branch counts, as in a lone "#if 0" block, the depth returns to what it was
            // before the conditional.
            depth_ = level.ended ? level.end : level.start;
            levels_.pop_back();
        }
    }

    const std::vector<Branch>& branches_;
    std::size_t next_ = 0;
    std::vector<Level> levels_;
    int depth_ = 0;
};

// ---- Tokens

struct Token {
    std::string_view text;  // into the line's code
    int line;               // 1-based
    bool word;
    bool is(const char* s) const { return text == s; }
};

std::vector<Token> tokenize(const std::vector<std::string>& code) {
    std::vector<Token> tokens;
    for (std::size_t l = 0; l < code.size(); ++l) {
        const std::string& s = code[l];
        const int line = static_cast<int>(l) + 1;
        std::size_t i = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
                continue;
            }
            const std::size_t start = i;
            // A number may start with a point, as ".5" does. A sign is a token of its own, left to
            // readNumber.
            const bool number = std::isdigit(static_cast<unsigned char>(c)) ||
                                (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])));
            if (number) {
                while (i < s.size() && (isIdentChar(s[i]) || s[i] == '.')) {
                    // Keeps the sign of an exponent in the token, so "1e-3" is one token. In
                    // hexadecimal the e is a digit, so "0xE+1" splits into "0xE", "+" and "1".
                    const bool exponent = (s[i] == 'e' || s[i] == 'E') && s.compare(start, 2, "0x") != 0 &&
                                          s.compare(start, 2, "0X") != 0;
                    ++i;
                    if (exponent && i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
                }
                tokens.push_back({std::string_view(s).substr(start, i - start), line, false});
            } else if (isIdentStart(c)) {
                while (i < s.size() && isIdentChar(s[i])) ++i;
                tokens.push_back({std::string_view(s).substr(start, i - start), line, true});
            } else {
                // Punctuation is cut into single characters; "==" gives two "=" tokens.
                tokens.push_back({std::string_view(s).substr(start, 1), line, false});
                ++i;
            }
        }
    }
    return tokens;
}

// ---- Values

bool parseFloatLiteral(std::string_view s, double* out) {
    if (!s.empty() && (s.back() == 'f' || s.back() == 'F')) s.remove_suffix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return false;
    // The value passes through a float, so a default of 0.1 is stored as about 0.10000000149, the
    // precision it has in the shader.
    float v = 0.0f;
    if (!numbers::parseFloat(s, &v)) return false;
    *out = v;
    return true;
}

// Decimal, hexadecimal (0x) or octal (leading 0), as GLSL reads them.
bool parseIntLiteral(std::string_view s, double* out) {
    // "0x1F" gives 31 and "010" gives 8, while a lone "0" stays decimal. "08" fails because
    // parsing stops at the 8, and "1.5" because it stops at the point.
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // The literal must be used up to its last character and be no larger than 2147483647.
    if (ec != std::errc() || end != s.data() + s.size() || v > std::numeric_limits<int>::max()) return false;
    *out = static_cast<double>(v);
    return true;
}

// A signed number at tokens[i...]; integers only when integer is set. Advances i.
bool readNumber(const std::vector<Token>& t, std::size_t& i, std::size_t end, bool integer, double* out) {
    // On failure i may already stand past a sign; readInitializer gives up at once in that case,
    // so nothing reads on from there.
    double sign = 1.0;
    if (i < end && (t[i].is("-") || t[i].is("+"))) {
        if (t[i].is("-")) sign = -1.0;
        ++i;
    }
    if (i >= end || t[i].word) return false;
    double v = 0.0;
    // The integer reading comes first, so "2" is a valid default for a float, and "010" is 8 there
    // too. For an int, "1.0" is refused.
    const bool ok = parseIntLiteral(t[i].text, &v) || (!integer && parseFloatLiteral(t[i].text, &v));
    if (!ok) return false;
    // -2147483648 is no int literal in GLSL either: the literal itself must fit.
    *out = sign * v;
    ++i;
    return true;
}

// Accepts the words true and false, not numbers, so "bool b = 1" has no readable default.
bool readBool(const std::vector<Token>& t, std::size_t& i, std::size_t end, double* out) {
    if (i >= end || !(t[i].is("true") || t[i].is("false"))) return false;
    *out = t[i].is("true") ? 1.0 : 0.0;
    ++i;
    return true;
}

// The value of an initializer tokens[begin, end) for a type, or false when it is not a plain value.
bool readInitializer(const std::vector<Token>& t, std::size_t begin, std::size_t end, ParameterType type,
                     std::array<double, 4>* values) {
    const int n = parameterComponents(type);
    std::size_t i = begin;
    // The constructor must name the declared type itself, as in "vec3(1, 0, 0)" or "float(2)". Its
    // parentheses are dropped from the range, which leaves the comma-separated components.
    const bool constructor = i + 1 < end && t[i].is(parameterTypeName(type)) && t[i + 1].is("(");
    if (constructor) {
        i += 2;
        if (end == 0 || !t[end - 1].is(")")) return false;
        --end;
    }
    // Filled first and copied out after the last check, so a refused initializer leaves *values
    // untouched.
    std::array<double, 4> v{};
    int count = 0;
    // Stops after four components. A fifth leaves i short of end, and the test after the loop
    // refuses the initializer.
    while (i < end && count < 4) {
        if (count > 0) {
            if (!t[i].is(",")) return false;
            ++i;
        }
        const bool ok = type == ParameterType::Bool
                            ? readBool(t, i, end, &v[static_cast<std::size_t>(count)])
                            : readNumber(t, i, end, type == ParameterType::Int, &v[static_cast<std::size_t>(count)]);
        if (!ok) return false;
        ++count;
    }
    if (i != end) return false;
    if (n > 1 && !constructor) return false;  // a vector's value is written as its constructor
    // One component fills the vector: vec3(0.5) gives 0.5, 0.5, 0.5. Any other mismatch fails, so
    // vec3(1, 2) with two of three components and an empty vec3() are refused.
    if (count == 1 && n > 1) {
        for (int k = 1; k < n; ++k) v[static_cast<std::size_t>(k)] = v[0];
    } else if (count != n) {
        return false;
    }
    *values = v;
    return true;
}

// ---- Annotations

struct Annotation {
    std::string label, tooltip;
    bool hasRange = false;
    // These form a range only when hasRange is set. parseAnnotation writes them as the fields
    // come, before it has checked the pair, so the contents are of no use when it returns false.
    double minimum = 0.0, maximum = 1.0;
    bool color = false;
};

bool parseNumber(std::string_view s, double* out) {
    s = trim(s);
    return numbers::parseDouble(s, out);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// False with why filled when the comment is no annotation for a parameter of this type.
bool parseAnnotation(std::string_view comment, ParameterType type, Annotation* a, std::string* why) {
    std::vector<std::string_view> fields;
    int depth = 0;
    std::size_t start = 0;
    // Runs one step past the end, where a made-up comma closes the last field.
    for (std::size_t i = 0; i <= comment.size(); ++i) {
        const char c = i < comment.size() ? comment[i] : ',';
        if (c == '(') ++depth;
        // Commas inside parentheses do not split, so a tooltip may contain them: "Speed (slow,
        // fast), min=0, max=2" has three fields. A ')' without its '(' is refused at once, even if
        // a later '(' would even out the count.
        if (c == ')' && --depth < 0) {
            *why = "unbalanced parentheses";
            return false;
        }
        if (c == ',' && depth == 0) {
            fields.push_back(trim(comment.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (depth != 0) {
        *why = "unbalanced parentheses";
        return false;
    }
    bool hasMin = false, hasMax = false;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::string_view field = fields[f];
        const std::size_t eq = field.find('=');
        const std::string key = lower(trim(field.substr(0, eq)));
        // Tested before the label, so a comment that is just "Color" sets the flag and leaves the
        // label empty.
        if (eq == std::string_view::npos && (key == "color" || key == "colour")) {
            if (type != ParameterType::Vec3 && type != ParameterType::Vec4) {
                *why = "color is for vec3 and vec4";
                return false;
            }
            a->color = true;
        } else if (eq != std::string_view::npos && (key == "min" || key == "max")) {
            double v = 0.0;
            if (!parseNumber(field.substr(eq + 1), &v)) {
                *why = key + " needs a number";
                return false;
            }
            (key == "min" ? a->minimum : a->maximum) = v;
            (key == "min" ? hasMin : hasMax) = true;
        } else if (f == 0 && eq == std::string_view::npos) {
            // The first field without '=' is the label, with an optional tooltip in parentheses.
            // It may be empty, as in ", min=0, max=1", while a later empty field is refused.
            const std::size_t open = field.find('(');
            if (open != std::string_view::npos) {
                if (field.back() != ')') {
                    *why = "text after the tooltip's closing parenthesis";
                    return false;
                }
                // Takes off both parentheses: "Speed (units)" has 13 characters with '(' at 6, so
                // 13 - 6 - 2 = 5 characters from position 7 give "units".
                a->tooltip = std::string(trim(field.substr(open + 1, field.size() - open - 2)));
            }
            a->label = std::string(trim(field.substr(0, open)));
        } else if (field.empty()) {
            *why = "an empty field";
            return false;
        } else {
            *why = "unknown field \"" + std::string(field) + "\" (expected min=, max= or color)";
            return false;
        }
    }
    if (hasMin != hasMax) {
        *why = "a range needs both min and max";
        return false;
    }
    if (hasMin) {
        // Negated rather than written as >=, so that a bound that is not a number fails as well as
        // equal or reversed bounds.
        if (!(a->minimum < a->maximum)) {
            *why = "min must be below max";
            return false;
        }
        if (type == ParameterType::Bool) {
            *why = "a bool has no range";
            return false;
        }
        a->hasRange = true;
    }
    return true;
}

// Returns false for types that cannot be parameters, such as sampler2D or mat4, and leaves *type
// unset then.
bool typeOf(const Token& t, ParameterType* type) {
    static const std::pair<const char*, ParameterType> kTypes[] = {
        {"float", ParameterType::Float}, {"int", ParameterType::Int},   {"bool", ParameterType::Bool},
        {"vec2", ParameterType::Vec2},   {"vec3", ParameterType::Vec3}, {"vec4", ParameterType::Vec4},
    };
    for (const auto& [name, value] : kTypes) {
        if (t.is(name)) {
            *type = value;
            return true;
        }
    }
    return false;
}

bool isPrecision(const Token& t) { return t.is("lowp") || t.is("mediump") || t.is("highp"); }

}  // namespace

int parameterComponents(ParameterType type) {
    switch (type) {
        case ParameterType::Vec2:
            return 2;
        case ParameterType::Vec3:
            return 3;
        case ParameterType::Vec4:
            return 4;
        default:
            return 1;
    }
}

const char* parameterTypeName(ParameterType type) {
    switch (type) {
        case ParameterType::Float:
            return "float";
        case ParameterType::Int:
            return "int";
        case ParameterType::Bool:
            return "bool";
        case ParameterType::Vec2:
            return "vec2";
        case ParameterType::Vec3:
            return "vec3";
        case ParameterType::Vec4:
            return "vec4";
    }
    return "";
}

// The line takes part, so a declaration that merely moved in the text compares unequal. Numbers
// are compared exactly.
bool ShaderParameter::operator==(const ShaderParameter& o) const {
    return uniform == o.uniform && control == o.control && type == o.type && defaults == o.defaults &&
           label == o.label && tooltip == o.tooltip && hasRange == o.hasRange && minimum == o.minimum &&
           maximum == o.maximum && color == o.color && line == o.line;
}

// Returns the parameters in the order of the text, along with notices for ignored annotations and
// unreadable defaults. Either callback may be empty, which skips its test.
ParameterDiscovery discoverParameters(const std::string& text, const std::function<bool(std::string_view)>& isNodeName,
                                      const std::function<bool(std::string_view)>& isTakenControl) {
    ParameterDiscovery result;
    Lines lines = splitComments(text);
    const std::vector<Branch> branches = blankDirectivesAndInactiveLines(lines);
    const std::vector<Token> t = tokenize(lines.code);
    const std::size_t n = t.size();
    // The last ';' of each line, to find the declaration a comment annotates.
    std::vector<std::size_t> lastSemicolon(lines.code.size() + 1, n);
    // Later semicolons overwrite earlier ones, so an entry ends up with the last on its line; n
    // marks a line without one. Lines count from 1, hence the extra element.
    for (std::size_t k = 0; k < n; ++k)
        if (t[k].is(";")) lastSemicolon[static_cast<std::size_t>(t[k].line)] = k;

    auto notice = [&](int line, const std::string& what) {
        // The comment quoted in a notice may hold anything; the line goes to a terminal.
        result.notices.push_back(std::string(msg::kParameterNotice) + "line " + std::to_string(line) + ": " +
                                 printable(what));
    };
    std::unordered_set<std::string> controls;  // the parameters' controls so far
    auto controlTaken = [&](const std::string& name) {
        return (isTakenControl && isTakenControl(name)) || controls.count(name) != 0;
    };
    std::unordered_set<std::string_view> seen;  // every uniform name declared so far, parameter or not

    BraceDepth braces(branches);
    for (std::size_t i = 0; i < n; ++i) {
        braces.advance(t[i].line, t[i].text);
        // A uniform inside braces is passed over. The tokens of a declaration handled below are
        // skipped as a whole and do not reach braces.
        if (braces.depth() != 0 || !t[i].is("uniform")) continue;

        // The declaration runs to the ';' outside brackets; a '{' before it opens an interface block.
        std::size_t end = i + 1;
        int nesting = 0;
        bool block = false;
        for (; end < n; ++end) {
            if (t[end].is("(") || t[end].is("[")) ++nesting;
            if (t[end].is(")") || t[end].is("]")) --nesting;
            if (t[end].is("{")) {
                block = true;
                break;
            }
            if (nesting <= 0 && t[end].is(";")) break;
        }
        if (block) {
            // The block's braces are matched here with a count of their own, then the search goes
            // on past an instance name to the ';'. As braces sees neither of the pair, the file
            // depth is unchanged.
            int depth = 0;
            for (; end < n; ++end) {
                if (t[end].is("{")) ++depth;
                if (t[end].is("}") && --depth == 0) break;
            }
            while (end < n && !t[end].is(";")) ++end;
            i = end;
            continue;
        }

        std::size_t j = i + 1;
        while (j < end && isPrecision(t[j])) ++j;
        ParameterType type;
        // A declaration of another type is skipped without a notice.
        if (j >= end || !typeOf(t[j], &type)) {
            i = end;
            continue;
        }
        ++j;

        // The comment annotates the last declaration that ends on its line.
        const int semicolonLine = end < n ? t[end].line : t[n - 1].line;
        // In "uniform float a; uniform float b; // Speed" the comment goes to b, and a stays
        // without annotation.
        const bool lastOnLine = end >= n || lastSemicolon[static_cast<std::size_t>(semicolonLine)] == end;
        const std::string_view comment =
            lastOnLine ? trim(lines.comment[static_cast<std::size_t>(semicolonLine - 1)]) : std::string_view();
        // Read once per declaration and shared by its declarators: "uniform float a, b; // Gain"
        // labels both of them Gain.
        Annotation annotation;
        bool annotated = false;
        std::string why;
        // A comment that is no annotation costs a notice, not the parameter, which is still listed
        // without label or range.
        if (!comment.empty()) {
            annotated = parseAnnotation(comment, type, &annotation, &why);
            if (!annotated)
                notice(semicolonLine, std::string(msg::kAnnotationIgnored) + why + ": // " + std::string(comment));
        }

        // Declarators, split at commas outside brackets.
        while (j < end) {
            // The bracket count keeps the commas of "vec3(1, 2, 3)" within one declarator.
            std::size_t stop = j;
            int depth = 0;
            for (; stop < end; ++stop) {
                if (t[stop].is("(") || t[stop].is("[")) ++depth;
                if (t[stop].is(")") || t[stop].is("]")) --depth;
                if (depth == 0 && t[stop].is(",")) break;
            }
            const std::size_t first = j;
            // Moved on before the tests below, so that each continue goes to the next declarator.
            j = stop + 1;
            if (!t[first].word) continue;
            const std::string_view name = t[first].text;
            const bool array = first + 1 < stop && t[first + 1].is("[");
            const bool initialized = first + 1 < stop && t[first + 1].is("=");
            // The name is recorded before the other tests, so the first declaration of these types
            // decides. A uniform written in both branches of an #ifdef gives one parameter, and a
            // name first declared as an array does not become one later.
            const bool again = !seen.insert(name).second;
            if (array || (first + 1 < stop && !initialized) || again) continue;
            if (isNodeName && isNodeName(name)) continue;

            ShaderParameter p;
            p.uniform = name;
            p.type = type;
            p.line = t[first].line;
            // An expression is no plain value: in "= 2.0 * 3.0" the 2.0 is read, then '*' stands
            // where the range should end. Such a uniform is left out with a notice.
            if (initialized && !readInitializer(t, first + 2, stop, type, &p.defaults)) {
                notice(p.line, "\"" + p.uniform + "\"" + msg::kNotAParameter);
                continue;
            }
            if (annotated) {
                p.label = annotation.label;
                p.tooltip = annotation.tooltip;
                p.hasRange = annotation.hasRange;
                p.minimum = annotation.minimum;
                p.maximum = annotation.maximum;
                p.color = annotation.color;
            }
            // The uniform keeps its name for the shader and just the control is renamed: if "size"
            // is taken it becomes "u_size", and if that is taken too, "u_u_size".
            p.control = p.uniform;
            while (controlTaken(p.control)) p.control = "u_" + p.control;
            controls.insert(p.control);
            result.parameters.push_back(std::move(p));
        }
        // Continues after the ';'. For a declaration that is never closed, end is n and the loop
        // finishes.
        i = end;
    }
    return result;
}
