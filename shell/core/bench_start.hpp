#pragma once

// The bench builds (soakwell-bench, soakwell-floor) load the start page with "?marks", which makes the
// page log its progress marks, followed by "&" and the bench's own switches from the environment
// variable SOAKWELL_BENCH_QUERY (for example "level=high&hold"). The product reads no variable.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

namespace soakwell {

inline constexpr std::string_view benchQueryVariable = "SOAKWELL_BENCH_QUERY";

// `extraQuery` is the variable's value, or null when it is not set. Characters outside
// [A-Za-z0-9=&_.-] could escape the query (a "#", a "/", a percent escape) and are refused.
inline std::string benchStartTarget(std::string_view page, const char* extraQuery) {
  std::string target{page};
  target += "?marks";
  if (extraQuery == nullptr || *extraQuery == '\0') return target;
  const std::string_view extra{extraQuery};
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '=' || c == '&' ||
           c == '_' || c == '.' || c == '-';
  };
  if (!std::all_of(extra.begin(), extra.end(), allowed)) {
    throw std::invalid_argument(std::string{benchQueryVariable} + " may hold only letters, digits and = & _ . -, not '" +
                                std::string{extra} + "'");
  }
  return target + "&" + std::string{extra};
}

}  // namespace soakwell
