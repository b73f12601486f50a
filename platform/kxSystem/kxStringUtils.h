#pragma once
// String utilities: integer, duration, quantity and percentage texts (inline below), and small
// text helpers (platform/kxSystem/src/kxStringUtils.cpp).
//
// Every number is written through msCplusLocale, so texts never depend on the user's locale. All
// texts are ASCII except the micro prefix, the micro sign U+00B5 in UTF-8.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxTimer.h"

namespace kx {

class kxStringUtils {
public:
    // ASCII digits, no grouping, "." as decimal point. An inline variable: usable from static
    // initialisers of any file that includes this header.
    static inline const std::locale msCplusLocale = std::locale::classic();

    // Decimal text left-padded with "0" to at least width characters; the padding goes in front of the
    // sign (-5 with width 4 gives "00-5"). Width 0 or 1 gives the plain number.
    static std::string fromInt(int32_t value, int width) { return padded(value, width); }
    static std::string fromInt64(int64_t value, int width) { return padded(value, width); }
    static std::string fromUInt64(uint64_t value, int width) { return padded(value, width); }

    // Duration in milliseconds as "1d 2h 3m 4s 5ms", from the highest non-zero unit down.
    // mode 1: below a minute down to ms, below an hour minutes and seconds, else down to minutes.
    // mode 2: minutes and above only; below a minute "0ms". Other modes: down to ms.
    // withTotal appends " (<n>ms)" from one second on. Floating durations are truncated toward zero;
    // NaN counts as 0 and out-of-range values are clamped to the int64 range.
    // For kxTimer: the time elapsed since its start; a timer never started counts the largest int64.
    template <typename T>
    static std::string humanizeDuration(const T& durationMs, int precisionMode, bool withTotal);

    // value with an SI prefix ("1.5k", "118M", "2.5µ") rounded to significantDigits, with at most
    // maxDecimals decimals and trailing zeros removed. binary uses the factors 2^10, 2^20, ... with
    // the same letters. largePrefixes allows k..Y, smallPrefixes m..y (only for magnitudes below 1).
    // Computed in double precision; NaN and infinities give "nan", "inf", "-inf".
    template <typename T>
    static std::string humanizeNumberGeneric(T value, int significantDigits, int maxDecimals, bool binary,
                                             bool largePrefixes, bool smallPrefixes);

    // ratio x 100 without prefixes, followed by "%" (0.12345, 4, 1 gives "12.3%").
    template <typename T>
    static std::string humanizeNumberPercent(T ratio, int significantDigits, int maxDecimals) {
        return humanizeNumberGeneric<double>(static_cast<double>(ratio) * 100.0, significantDigits,
                                             maxDecimals, true, false, false) +
               "%";
    }

    // ASCII case mapping; other bytes (UTF-8 sequences included) are kept.
    static std::string toLower(std::string_view text);
    static std::string toUpper(std::string_view text);
    static bool startsWith(std::string_view text, std::string_view prefix);
    static bool endsWith(std::string_view text, std::string_view suffix);
    // Pieces between separators, empty pieces included unless skipEmpty ("a,,b" gives "a", "", "b").
    // An empty text gives no piece.
    static std::vector<std::string> split(std::string_view text, char separator, bool skipEmpty = false);
    // Without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
    static std::string trim(std::string_view text);
    // The pieces in order with separator between two of them ("a", "", "b" with ", " gives "a, , b").
    // Any container or iterator range of texts.
    template <class Iterator>
    static std::string join(Iterator first, Iterator last, std::string_view separator) {
        std::string text;
        for (Iterator piece = first; piece != last; ++piece) {
            if (piece != first) text += separator;
            text += *piece;
        }
        return text;
    }
    template <class Container>
    static std::string join(const Container& pieces, std::string_view separator) {
        return join(pieces.begin(), pieces.end(), separator);
    }
    // Overwrites every byte of text's buffer (its capacity, not only its size) with zeros, then
    // empties it: for secrets (passwords, keys, tokens) before their memory is released.
    static void wipe(std::string& text);
    // For log lines of outside values: ASCII control characters and DEL written as "\n", "\r", "\t"
    // or "\x" and two hexadecimal digits, so that a value cannot start a line of its own.
    static std::string escapeControlChars(std::string_view text);

    // Outcomes of compareSoftwareVersion.
    enum VersionComparison : int { VersionInvalid = 0, VersionOlder = 1, VersionEqual = 2, VersionNewer = 4 };
    // Compares the first depth dot-separated numbers of two version texts ("4.1.0.1234", a leading
    // "v" and anything after the numbers ignored); missing numbers count as 0. VersionNewer when a is
    // the newer one, VersionOlder when b is, VersionInvalid when either text starts with no number.
    static int compareSoftwareVersion(std::string_view a, std::string_view b, int depth);

private:
    template <typename T>
    static std::string padded(T value, int width) {
        if (width <= 1) {
            // The plain number, as the classic locale writes it, without a stream.
            char text[24];
            const std::to_chars_result done = std::to_chars(text, text + sizeof(text), value);
            return std::string(text, done.ptr);
        }
        std::ostringstream out;
        out.imbue(msCplusLocale);
        out << std::setfill('0') << std::setw(width) << value;
        return out.str();
    }

    static std::string durationText(int64_t n, int precisionMode, bool withTotal) {
        static const char* const kUnits[5] = {"ms", "s", "m", "h", "d"};
        int64_t c[5];
        c[0] = n % 1000;
        const int64_t seconds = n / 1000;
        c[1] = seconds % 60;
        const int64_t minutes = (seconds - c[1]) / 60;
        c[2] = minutes % 60;
        const int64_t hours = (minutes - c[2]) / 60;
        c[3] = hours % 24;
        c[4] = hours / 24;

        int top = 4;
        while (top >= 0 && c[top] == 0) --top;
        if (top < 0) {
            return "0ms";
        }
        int start = 0;
        if (precisionMode == 1) {
            start = top <= 1 ? 0 : (top == 2 ? 1 : 2);
        } else if (precisionMode == 2) {
            if (top < 2) {
                return "0ms";
            }
            start = 2;
        }
        int low = start;
        while (c[low] == 0) ++low;  // stops at top at the latest

        std::string text;
        for (int i = top; i >= low; --i) {
            if (!text.empty()) text.push_back(' ');
            text += fromUInt64(static_cast<uint64_t>(c[i]), 1);
            text += kUnits[i];
        }
        if (withTotal && top >= 1) {
            text += " (" + fromUInt64(static_cast<uint64_t>(n), 1) + "ms)";
        }
        return text;
    }

    static int64_t toMilliseconds(double ms) {
        if (std::isnan(ms)) return 0;
        if (ms >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
        if (ms <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(ms);  // truncates toward zero
    }

    static int digitCount(double x) { return x <= 1.0 ? 1 : static_cast<int>(std::floor(std::log10(x))) + 1; }
};

template <typename T>
inline std::string kxStringUtils::humanizeDuration(const T& durationMs, int precisionMode, bool withTotal) {
    static_assert(std::is_arithmetic_v<T>, "humanizeDuration takes milliseconds or a kx::kxTimer");
    if constexpr (std::is_floating_point_v<T>) {
        return durationText(toMilliseconds(static_cast<double>(durationMs)), precisionMode, withTotal);
    } else if constexpr (std::is_unsigned_v<T>) {
        const uint64_t clamped =
            std::min<uint64_t>(durationMs, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
        return durationText(static_cast<int64_t>(clamped), precisionMode, withTotal);
    } else {
        return durationText(static_cast<int64_t>(durationMs), precisionMode, withTotal);
    }
}

template <>
inline std::string kxStringUtils::humanizeDuration<kxTimer>(const kxTimer& timer, int precisionMode,
                                                            bool withTotal) {
    return durationText(timer.elapsedMs(), precisionMode, withTotal);
}

template <typename T>
inline std::string kxStringUtils::humanizeNumberGeneric(T value, int significantDigits, int maxDecimals,
                                                        bool binary, bool largePrefixes, bool smallPrefixes) {
    static_assert(std::is_arithmetic_v<T>, "humanizeNumberGeneric takes a number");
    // Negative zero is not negative: it prints without a sign.
    const bool negative = std::is_signed_v<T> && value < 0;
    double x = std::fabs(static_cast<double>(value));
    if (!std::isfinite(x)) {
        return std::isnan(x) ? "nan" : (negative ? "-inf" : "inf");
    }

    static const char* const kLargeLetters[8] = {"Y", "Z", "E", "P", "T", "G", "M", "k"};
    static const double kLargeDecimal[8] = {1e24, 1e21, 1e18, 1e15, 1e12, 1e9, 1e6, 1e3};
    static const char* const kSmallLetters[8] = {"m", "\xC2\xB5", "n", "p", "f", "a", "z", "y"};
    static const double kSmallDecimal[8] = {1e-3, 1e-6, 1e-9, 1e-12, 1e-15, 1e-18, 1e-21, 1e-24};

    const double base = binary ? 1024.0 : 1000.0;
    const char* suffix = "";
    int digits = 1;
    bool reached = false;
    for (int i = 0; i < 8 && !reached; ++i) {
        const double factor = binary ? std::ldexp(1.0, 10 * (8 - i)) : kLargeDecimal[i];
        if (x >= factor) {
            reached = true;
            if (largePrefixes) {
                x /= factor;
                suffix = kLargeLetters[i];
            }
            digits = digitCount(x);
        }
    }
    if (!reached && x < base) {
        if (x >= 1.0 || !smallPrefixes) {
            digits = digitCount(x);
        } else {
            bool found = false;
            for (int i = 0; i < 8 && !found; ++i) {
                const double factor = binary ? std::ldexp(1.0, -10 * (i + 1)) : kSmallDecimal[i];
                if (x >= factor) {
                    found = true;
                    x /= factor;
                    suffix = kSmallLetters[i];
                    digits = digitCount(x);
                }
            }
            if (!found) {
                x = 0.0;
                digits = 1;
            }
        }
    }

    const int decimals = std::min(significantDigits - digits, maxDecimals);
    std::ostringstream out;
    out.imbue(msCplusLocale);
    std::string text;
    if (decimals <= 0) {
        const double rounded = std::fabs(std::ceil(x - 0.5));
        if (rounded < 9223372036854775808.0) {
            out << static_cast<int64_t>(rounded);
        } else {
            // Beyond int64: the same digits through the floating-point writer.
            out << std::fixed << std::setprecision(0) << rounded;
        }
        text = out.str();
    } else {
        const double scale = std::pow(10.0, decimals);
        const double y = std::fabs(std::ceil(x * scale - 0.5)) / scale;
        out << std::fixed << std::setprecision(decimals) << y;
        text = out.str();
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && (text.back() == '.' || text.back() == ',')) text.pop_back();
    }
    if (negative) {
        text.insert(text.begin(), '-');
    }
    return text + suffix;
}

}  // namespace kx
