# Shared build helpers.

# Generated configuration header: installation directories and build date.
function(kyx_write_config)
  # The ctime form: the day of the month is padded with a blank.
  string(TIMESTAMP _kyx_build_date "%a %b %d %H:%M:%S %Y")
  string(REGEX REPLACE "^([A-Za-z]+ [A-Za-z]+ )0" "\\1 " _kyx_build_date "${_kyx_build_date}")
  set(KYX_BUILD_DATE "${_kyx_build_date}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/kyx_config.h.in
                 ${CMAKE_BINARY_DIR}/generated/kyx_config.h @ONLY)
endfunction()

# kyx_add_test(<name> SOURCES <files...> [LIBS <libs...>] [PROPERTIES <test properties...>])
# One GoogleTest executable; its cases are registered with CTest one by one.
function(kyx_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kyxcommon ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(T_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
