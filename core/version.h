// The application's version, set once by the build (the project version):
// `ondira --version`, the manual page, get_local_device and the headless
// ready line all say the same.
#pragma once

#include <string_view>

#ifndef ONDIRA_VERSION
#error "ONDIRA_VERSION comes from the build (CMake project version)"
#endif

namespace ondira {

inline constexpr std::string_view APP_VERSION = ONDIRA_VERSION;

}  // namespace ondira
