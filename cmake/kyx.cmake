# Shared build helpers.

# Generated headers: the configuration header (version, installation
# directories, build date) and the storage library's public header, whose
# version constants come from the project version.
function(kyx_write_config)
  # The ctime form: the day of the month is padded with a blank.
  string(TIMESTAMP _kyx_build_date "%a %b %d %H:%M:%S %Y")
  string(REGEX REPLACE "^([A-Za-z]+ [A-Za-z]+ )0" "\\1 " _kyx_build_date "${_kyx_build_date}")
  set(KYX_BUILD_DATE "${_kyx_build_date}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/kyx_config.h.in
                 ${CMAKE_BINARY_DIR}/generated/kyx_config.h @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/qelapi/qelapi.h.in
                 ${CMAKE_BINARY_DIR}/generated/qelapi/qelapi.h @ONLY)
endfunction()

# kyx_discover_tests(<target> [STAGED] [<gtest_discover_tests arguments>...])
# Registers the cases of a GoogleTest executable with CTest one by one.
# STAGED: the cases need the staged tree (catalogs, programs and the storage
# library in the installation directories) and the storage library's fault
# plan; outside the test layout they are one test that is skipped and says so.
function(kyx_discover_tests target)
  cmake_parse_arguments(D "STAGED" "" "" ${ARGN})
  if(D_STAGED AND NOT (KYX_TEST_LAYOUT AND KYX_FAULT_INJECTION))
    set(_name "${target} (configure with -DKYX_TEST_LAYOUT=ON)")
    add_test(NAME "${_name}" COMMAND ${CMAKE_COMMAND} -E echo
             "${target} needs the staged tree and the fault plan: configure with -DKYX_TEST_LAYOUT=ON")
    set_tests_properties("${_name}" PROPERTIES SKIP_REGULAR_EXPRESSION "-DKYX_TEST_LAYOUT=ON")
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${D_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# kyx_add_test(<name> [STAGED] SOURCES <files...> [LIBS <libs...>] [PROPERTIES <test properties...>])
# One GoogleTest executable; its cases are registered with CTest one by one.
function(kyx_add_test name)
  cmake_parse_arguments(T "STAGED" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kyxcommon ${T_LIBS} GTest::gtest GTest::gtest_main)
  set(_staged)
  if(T_STAGED)
    set(_staged STAGED)
  endif()
  if(T_PROPERTIES)
    kyx_discover_tests(${name} ${_staged} PROPERTIES ${T_PROPERTIES})
  else()
    kyx_discover_tests(${name} ${_staged})
  endif()
endfunction()
