// Number texts of the logger's typed entries. Thread-safe.
#pragma once

#include <string>

namespace kova {

// The decimal separator of the French regional settings the system keeps.
inline constexpr const char* kLogDecimalSeparator = ",";

// A number in the general format with 15 significant digits, as the extended
// form of TLog::Log writes it: "1,5", "0,0001", "1E-5", "1E15", "-2,25E20";
// "NAN", "INF" and "-INF" for the special values.
std::string FormatFloatGeneral(long double value);

}  // namespace kova
