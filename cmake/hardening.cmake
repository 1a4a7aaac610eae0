# Hardening of everything we build (the package is made from the same build):
# stack protector, position-independent executables, read-only relocations
# bound at start-up, and checked libc calls where the optimiser makes them
# possible. Sanitizer and fuzzing builds bring their own instrumentation.
if(NOT ONDIRA_SANITIZE AND NOT ONDIRA_FUZZ)
  add_compile_options(-fstack-protector-strong)
  # -fPIE for executables (-fPIC for the static libraries they link), and
  # -pie when linking them.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  add_link_options(-Wl,-z,relro,-z,now)
  set(ondira_optimised_builds Release RelWithDebInfo MinSizeRel)
  if(CMAKE_BUILD_TYPE IN_LIST ondira_optimised_builds)
    # Undefined first: a compiler that sets its own level must not make the
    # redefinition an error.
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    # Checked once every target exists and testing is enabled.
    cmake_language(DEFER CALL ondira_add_hardening_test)
  endif()
endif()

function(ondira_add_hardening_test)
  if(NOT ONDIRA_TESTS)
    return()
  endif()
  find_program(HARDENING_CHECK hardening-check)
  if(NOT HARDENING_CHECK)
    message(WARNING "hardening-check (Debian devscripts) not found: the build's hardening is not tested")
    return()
  endif()
  # Control-flow protection (-fcf-protection, for CET) is not among the
  # flags above, so it is not required here.
  add_test(NAME build.hardening COMMAND ${HARDENING_CHECK} --nocfprotection $<TARGET_FILE:ondira>)
  set_tests_properties(build.hardening PROPERTIES LABELS "build")
endfunction()
