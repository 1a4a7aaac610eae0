# The unit suites built for Windows and run under wine, one executable per
# floor: "<tests sub-folder>=<library>=<files, comma-separated>". The suites
# left out need what Windows has not (namespaces, the window, GLib), or test
# Linux's own half of a seam.
set(ONDIRA_WINDOWS_SUITES
  "core=ondira_core=result_test.cpp"
  "transfer=ondira_transfer=crypto/primitives_test.cpp,channel/header_test.cpp,channel/header_limits_test.cpp"
)
