#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentavo::util {

// German money form without currency sign, as pages show it: 1234.5 -> "1.234,50", -0.5 ->
// "−0,50" (the real minus sign; the amount readers take it back).
std::string fmt_eur(double value);
std::string fmt_eur(std::optional<double> value);  // null -> "0,00"
// A text is read as a number with "." as decimal point; empty -> "0,00"; unreadable -> "0,00".
std::string fmt_eur_text(std::string_view text);

}  // namespace zentavo::util
