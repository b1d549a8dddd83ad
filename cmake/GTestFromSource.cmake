# GoogleTest built from the Debian source package, for cross builds where no
# prebuilt GTest exists for the target. Defines the same imported-style
# targets as find_package(GTest): GTest::gtest, GTest::gtest_main, and
# GTest::gmock / GTest::gmock_main.
include_guard(GLOBAL)

set(VARNOLT_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(_gt ${VARNOLT_GOOGLETEST_SOURCE}/googletest)
set(_gm ${VARNOLT_GOOGLETEST_SOURCE}/googlemock)
if(NOT EXISTS ${_gt}/src/gtest-all.cc)
  message(FATAL_ERROR "GoogleTest sources not found in ${VARNOLT_GOOGLETEST_SOURCE} (Debian package googletest)")
endif()

find_package(Threads REQUIRED)

add_library(varnolt_gtest STATIC ${_gt}/src/gtest-all.cc)
target_include_directories(varnolt_gtest SYSTEM PUBLIC ${_gt}/include)
target_include_directories(varnolt_gtest PRIVATE ${_gt})
target_link_libraries(varnolt_gtest PUBLIC Threads::Threads)

add_library(varnolt_gtest_main STATIC ${_gt}/src/gtest_main.cc)
target_link_libraries(varnolt_gtest_main PUBLIC varnolt_gtest)

add_library(varnolt_gmock STATIC ${_gm}/src/gmock-all.cc)
target_include_directories(varnolt_gmock SYSTEM PUBLIC ${_gm}/include)
target_include_directories(varnolt_gmock PRIVATE ${_gm})
target_link_libraries(varnolt_gmock PUBLIC varnolt_gtest)

add_library(varnolt_gmock_main STATIC ${_gm}/src/gmock_main.cc)
target_link_libraries(varnolt_gmock_main PUBLIC varnolt_gmock)

add_library(GTest::gtest ALIAS varnolt_gtest)
add_library(GTest::gtest_main ALIAS varnolt_gtest_main)
add_library(GTest::gmock ALIAS varnolt_gmock)
add_library(GTest::gmock_main ALIAS varnolt_gmock_main)
set(GTest_FOUND TRUE)
set(GTEST_FOUND TRUE)

unset(_gt)
unset(_gm)
