#pragma once

#include <string>
#include <string_view>

namespace soakwell {

// The request target of a URI: everything after "scheme://host", query included, so that the resource
// table's path handling sees all of it. Nothing when the URI has no authority or no path.
constexpr std::string_view requestTarget(std::string_view uri) {
  const auto authority = uri.find("://");
  const auto slash = authority == std::string_view::npos ? authority : uri.find('/', authority + 3);
  return slash == std::string_view::npos ? std::string_view{} : uri.substr(slash);
}

// Whether `uri` lies on `origin` ("scheme://host"): the origin itself or a path below it, never a host
// that merely begins the same ("soakwell://apple").
constexpr bool isOwnUri(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

// `target` with `parameter` ("name" or "name=value") added to its query, which it starts where there
// is none.
inline std::string withQueryParameter(std::string_view target, std::string_view parameter) {
  std::string joined{target};
  joined += target.find('?') == std::string_view::npos ? '?' : '&';
  joined += parameter;
  return joined;
}

}  // namespace soakwell
