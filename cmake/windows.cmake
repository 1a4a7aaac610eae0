# The Windows build (cmake/mingw-w64.cmake as toolchain; `make windows`):
# the core, `ondira.exe --headless` and the command line. GLib, GIO, GTK and
# WebKitGTK are Linux-only, so neither the window nor the page is built here.
# A source named *_posix.cpp is Linux's half of a platform seam and is left
# out; its *_win.cpp twin is compiled instead.
find_package(Threads REQUIRED)

# OpenSSL's libcrypto, cross-built once from Debian's source package and kept
# in the build folder by version (the script prints the folder last).
if(NOT ONDIRA_OPENSSL_ROOT)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/deps/windows_openssl.sh ${CMAKE_BINARY_DIR}
    OUTPUT_VARIABLE openssl_out RESULT_VARIABLE openssl_rc)
  if(NOT openssl_rc EQUAL 0)
    message(FATAL_ERROR "libcrypto for Windows could not be built (deps/windows_openssl.sh)")
  endif()
  string(STRIP "${openssl_out}" openssl_out)
  string(REGEX REPLACE ".*\n" "" openssl_out "${openssl_out}")
  set(ONDIRA_OPENSSL_ROOT ${openssl_out} CACHE PATH "libcrypto built for Windows")
endif()
add_library(ondira_libcrypto INTERFACE)
target_include_directories(ondira_libcrypto SYSTEM INTERFACE ${ONDIRA_OPENSSL_ROOT}/include)
target_link_libraries(ondira_libcrypto INTERFACE ${ONDIRA_OPENSSL_ROOT}/lib/libcrypto.a ws2_32 crypt32 bcrypt)

# nlohmann/json is headers only: Debian's copy, seen through a folder that
# holds nothing else, so no Linux header comes along.
set(json_view ${CMAKE_BINARY_DIR}/json-include)
if(NOT EXISTS ${json_view}/nlohmann)
  file(MAKE_DIRECTORY ${json_view})
  file(CREATE_LINK /usr/include/nlohmann ${json_view}/nlohmann SYMBOLIC)
endif()
add_library(ondira_json INTERFACE)
target_include_directories(ondira_json SYSTEM INTERFACE ${json_view})

# Unicode paths: wide Windows calls throughout, and a UTF-8 console.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# The floors' libraries, as on Linux (cmake/libraries.cmake).
set(ONDIRA_JSON_TARGET ondira_json)
set(ONDIRA_PLATFORM_DEPS ondira_libcrypto iphlpapi ole32)
include(${CMAKE_SOURCE_DIR}/cmake/libraries.cmake)
target_compile_definitions(ondira_shell PRIVATE ONDIRA_WINDOW_FROM_BIN="ondira-window.exe")

add_executable(ondira shell/entry/main.cpp)
target_link_libraries(ondira PRIVATE ondira_shell)
# A console program whose texts are UTF-8 whatever the code page.
set_target_properties(ondira PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The zip handed to Windows users: ondira.exe and its short README.
find_program(ONDIRA_ZIP zip)
if(ONDIRA_ZIP)
  # The program in the zip is stripped of its debugging sections (the one in
  # the build folder keeps them).
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/ondira-windows.zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf zip ondira-windows.zip
    COMMAND ${CMAKE_COMMAND} -E make_directory zip/Ondira
    COMMAND ${CMAKE_STRIP} -o zip/Ondira/ondira.exe $<TARGET_FILE:ondira>
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt zip/Ondira/README.txt
    COMMAND ${CMAKE_COMMAND} -E chdir zip ${ONDIRA_ZIP} -q -r -X ../ondira-windows.zip Ondira
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS ondira ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt
    COMMENT "Packing ondira-windows.zip" VERBATIM)
  add_custom_target(ondira_zip ALL DEPENDS ${CMAKE_BINARY_DIR}/ondira-windows.zip)
endif()

# The unit suites that make sense on Windows, run under wine through
# CMAKE_CROSSCOMPILING_EMULATOR. GoogleTest is built from Debian's source.
if(ONDIRA_TESTS)
  enable_testing()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
  include(${CMAKE_SOURCE_DIR}/tests/windows_suites.cmake)
  foreach(suite ${ONDIRA_WINDOWS_SUITES})
    string(REPLACE "=" ";" parts ${suite})
    list(GET parts 0 sub)
    list(GET parts 1 lib)
    list(GET parts 2 files)
    string(REPLACE "," ";" files ${files})
    list(TRANSFORM files PREPEND ${CMAKE_SOURCE_DIR}/tests/${sub}/)
    add_executable(test_${sub} ${files})
    target_link_libraries(test_${sub} PRIVATE ${lib} gtest gmock gtest_main)
    target_include_directories(test_${sub} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(test_${sub} PRIVATE ONDIRA_BINARY="${CMAKE_BINARY_DIR}/ondira.exe"
      ONDIRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(test_${sub} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
      PROPERTIES LABELS "windows;${sub}" TIMEOUT 600)
  endforeach()
  # The program itself under wine: --help, and one command answered in
  # --headless with "\n"-ended JSON lines.
  add_test(NAME windows.headless_answers_in_json_lines
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/headless_json.sh $<TARGET_FILE:ondira>)
  set_tests_properties(windows.headless_answers_in_json_lines PROPERTIES LABELS "windows;shell" TIMEOUT 600)
  # ondira.exe under wine in one network namespace, the Linux build's test
  # entry (build/, made by the first stage of make test; told to speak
  # channel version 2 at most) in another: the Linux peer listed, a folder
  # with non-ASCII names both ways, byte for byte, then the same once paired.
  # Skipped without root.
  add_test(NAME windows.folder_both_ways_with_linux_in_namespaces
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/netns_exchange.sh $<TARGET_FILE:ondira>
      ${CMAKE_SOURCE_DIR}/build/ondira-headless-test)
  set_tests_properties(windows.folder_both_ways_with_linux_in_namespaces PROPERTIES LABELS "windows;integration"
    TIMEOUT 600)
endif()
