# Runs inside CTest while it reads the test list (see NetworkTests.cmake): asks a test binary for
# its tests and what each needs of the test network, and adds one CTest test per test case.
function(qvk_register_network_tests)
    cmake_parse_arguments(ARG "LOCAL_UNLESS_DECLARED" "BINARY;PREFIX;TIMEOUT;PYTHON;TESTNET" "EMULATOR" ${ARGN})
    get_filename_component(binary_name "${ARG_BINARY}" NAME)

    if(NOT EXISTS "${ARG_BINARY}")
        # Not built yet: a test that fails says so, rather than a list without its tests.
        add_test("${ARG_PREFIX}${binary_name}_NOT_BUILT" "${ARG_BINARY}")
        return()
    endif()

    execute_process(COMMAND "${ARG_BINARY}" --list-network-tests
        OUTPUT_VARIABLE listing ERROR_VARIABLE problems RESULT_VARIABLE result)

    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${binary_name} --list-network-tests failed (${result}):\n${problems}")
    endif()

    string(REPLACE "\n" ";" lines "${listing}")

    foreach(line IN LISTS lines)
        if(line STREQUAL "")
            continue()
        elseif(line MATCHES "^([^ ]+) devices=([0-9]+)( prefix=([0-9]+))?( args=(.*))?$")
            set(test_case "${CMAKE_MATCH_1}")
            set(devices "${CMAKE_MATCH_2}")
            set(prefix_length "${CMAKE_MATCH_4}")
            set(args "${CMAKE_MATCH_6}")
            set(network_args)
            if(NOT "${prefix_length}" STREQUAL "")
                set(network_args --prefix-length ${prefix_length})
            endif()
            set(device_args)
            if(NOT "${args}" STREQUAL "")
                set(device_args --device-args "${args}")
            endif()
            add_test("${ARG_PREFIX}${test_case}"
                "${ARG_PYTHON}" "${ARG_TESTNET}" run --devices ${devices} ${network_args} ${device_args}
                -- ${ARG_EMULATOR} "${ARG_BINARY}" "--gtest_filter=${test_case}")
        elseif(line MATCHES "^([^ ]+) undeclared$")
            set(test_case "${CMAKE_MATCH_1}")
            if(ARG_LOCAL_UNLESS_DECLARED)
                add_test("${ARG_PREFIX}${test_case}" ${ARG_EMULATOR} "${ARG_BINARY}" "--gtest_filter=${test_case}")
            else()
                add_test("${ARG_PREFIX}${test_case}" /bin/sh -c
                    "echo '${test_case}: its source declares nothing of what it needs of the test network (qvktest::NetworkNeeds)' >&2; exit 1")
            endif()
        else()
            message(FATAL_ERROR "${binary_name} --list-network-tests printed an unknown line: ${line}")
        endif()

        # A filter that matches nothing would pass silently.
        set_tests_properties("${ARG_PREFIX}${test_case}" PROPERTIES
            TIMEOUT ${ARG_TIMEOUT} FAIL_REGULAR_EXPRESSION "Running 0 tests")
    endforeach()
endfunction()
