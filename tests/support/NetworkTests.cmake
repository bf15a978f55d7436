# Registers every test case of a test binary with CTest, each in a private test network of its own
# (tests/net/testnet.py) beside the simulated devices its source declares (qvktest::NetworkNeeds).
# CTest asks the binary for its tests and their needs each time it reads the test list, so a test
# added to the source runs with no step here; a test whose needs nobody declared is registered as a
# failure or, with LOCAL_UNLESS_DECLARED, runs without a network of its own.
#
#   qvk_discover_network_tests(target [PREFIX prefix] [TIMEOUT seconds] [LOCAL_UNLESS_DECLARED]
#                              [EMULATOR command...])
#
# TIMEOUT is for a plain build; instrumented builds widen it by QVK_TEST_TIMEOUT_SCALE.
# EMULATOR runs in front of the binary for each test (not for the listing).
set(QVK_NETWORK_TEST_REGISTRAR "${CMAKE_CURRENT_LIST_DIR}/RegisterNetworkTests.cmake")

function(qvk_discover_network_tests target)
    cmake_parse_arguments(ARG "LOCAL_UNLESS_DECLARED" "PREFIX;TIMEOUT" "EMULATOR" ${ARGN})

    if(NOT DEFINED ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${QVK_TEST_TIMEOUT_SCALE}")

    set(local_unless_declared "")
    if(ARG_LOCAL_UNLESS_DECLARED)
        set(local_unless_declared LOCAL_UNLESS_DECLARED)
    endif()

    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_network_tests.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"include([==[${QVK_NETWORK_TEST_REGISTRAR}]==])
qvk_register_network_tests(
    BINARY [==[$<TARGET_FILE:${target}>]==]
    PREFIX [==[${ARG_PREFIX}]==]
    TIMEOUT ${ARG_TIMEOUT}
    PYTHON [==[${Python3_EXECUTABLE}]==]
    TESTNET [==[${PROJECT_SOURCE_DIR}/tests/net/testnet.py]==]
    EMULATOR ${ARG_EMULATOR}
    ${local_unless_declared})
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
