// Decimal numbers read the same whatever locale the process runs in: a compositor sets its own, and a saved
// value or a shader literal written "1.5" must not become 1 where the decimal separator is a comma. Floating-point
// std::from_chars would do, but GCC 9's standard library (which the compositor's plug-ins are built with) lacks it.
#pragma once

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace numbers {

namespace detail {

// The "C" locale, made once; null only when the system could not make it.
inline locale_t classicLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

// An optional sign, digits with at most one point (at least one digit), and an optional exponent with digits.
inline bool isDecimal(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            ++digits;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (i == s.size()) return true;
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

template <typename T, typename Parse>
bool parse(std::string_view s, T* out, Parse parse) {
    if (!isDecimal(s)) return false;
    const locale_t c = classicLocale();
    if (!c) return false;
    // strtod wants a terminated text; short ones, nearly all, stay on the stack.
    char small[64];
    std::string large;
    const char* text = small;
    if (s.size() < sizeof small) {
        s.copy(small, s.size());
        small[s.size()] = '\0';
    } else {
        large.assign(s);
        text = large.c_str();
    }
    char* end = nullptr;
    const T v = parse(text, &end, c);
    // Underflow (a tiny or zero result) is a value; overflow gives infinity.
    if (end != text + s.size() || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

}  // namespace detail

// A decimal number (optional sign, digits with an optional point, optional exponent: "-1.5", "+2", ".5", "3.",
// "1e-3") as the whole of `text`, correctly rounded to a double or a float, in the "C" locale whatever the
// process's locale is. No blanks, hexadecimal, "inf" or "nan"; a value beyond the type's range is false, one too
// small for it is the nearest value it holds (0 for 1e-50 as a float). `*value` is untouched on false.
// Threads: any.
inline bool parseDouble(std::string_view text, double* value) {
    return detail::parse(text, value, [](const char* s, char** end, locale_t c) { return strtod_l(s, end, c); });
}

inline bool parseFloat(std::string_view text, float* value) {
    return detail::parse(text, value, [](const char* s, char** end, locale_t c) { return strtof_l(s, end, c); });
}

}  // namespace numbers
