# The libraries of the floors, for both systems: CMakeLists.txt includes it
# on Linux, cmake/windows.cmake on Windows. Each system first names what its
# floors link besides each other:
#   ONDIRA_JSON_TARGET      nlohmann/json
#   ONDIRA_PLATFORM_DEPS    libcrypto and the system's own libraries
#   ONDIRA_DISCOVERY_DEPS, ONDIRA_DESKTOP_DEPS
# A platform seam has a half per system (*_posix.cpp, *_win.cpp); the other
# system's half is left out here.
if(WIN32)
  set(other_system_half "_posix\\.cpp$")
else()
  set(other_system_half "_win\\.cpp$")
endif()

# One static library per subsystem, so a test suite links only what it needs.
function(ondira_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  # The empty unit keeps a subsystem that has no sources yet a valid target.
  if(NOT EXISTS ${CMAKE_BINARY_DIR}/empty_unit.cpp)
    file(WRITE ${CMAKE_BINARY_DIR}/empty_unit.cpp "// intentionally empty\n")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES} ${CMAKE_BINARY_DIR}/empty_unit.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# One static library per floor; includes run one way, downward:
# core -> platform -> store -> transfer, discovery -> desktop -> app -> shell.
# A floor's rooms (sub-folders) are part of its library.
foreach(floor core platform store transfer discovery desktop app)
  file(GLOB_RECURSE ${floor}_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${floor}/*.cpp)
  list(FILTER ${floor}_SOURCES EXCLUDE REGEX "${other_system_half}")
endforeach()

# The shell floor's entry library: every room but the window's
# (shell/window/, the only one that loads GTK and WebKitGTK; Linux builds it
# in CMakeLists.txt). The entry's main.cpp makes the executables.
file(GLOB shell_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/shell/common/*.cpp
  ${CMAKE_SOURCE_DIR}/shell/headless/*.cpp ${CMAKE_SOURCE_DIR}/shell/cli/*.cpp ${CMAKE_SOURCE_DIR}/shell/entry/*.cpp)
list(FILTER shell_SOURCES EXCLUDE REGEX "${other_system_half}")
list(REMOVE_ITEM shell_SOURCES ${CMAKE_SOURCE_DIR}/shell/entry/main.cpp)

ondira_library(ondira_core SOURCES ${core_SOURCES} DEPS ${ONDIRA_JSON_TARGET} Threads::Threads)
target_compile_definitions(ondira_core PUBLIC ONDIRA_VERSION="${PROJECT_VERSION}")
ondira_library(ondira_platform SOURCES ${platform_SOURCES} DEPS ondira_core ${ONDIRA_PLATFORM_DEPS})
ondira_library(ondira_store SOURCES ${store_SOURCES} DEPS ondira_platform)
ondira_library(ondira_transfer SOURCES ${transfer_SOURCES} DEPS ondira_store)
ondira_library(ondira_discovery SOURCES ${discovery_SOURCES} DEPS ondira_store ${ONDIRA_DISCOVERY_DEPS})
ondira_library(ondira_desktop SOURCES ${desktop_SOURCES} DEPS ondira_transfer ondira_discovery ${ONDIRA_DESKTOP_DEPS})
ondira_library(ondira_app SOURCES ${app_SOURCES} DEPS ondira_desktop)
ondira_library(ondira_shell SOURCES ${shell_SOURCES} DEPS ondira_app)
