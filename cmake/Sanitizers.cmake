# Sanitizer builds. Each one instruments everything the build compiles, JUCE's modules included, so
# that a report inside the framework shows the call from our code that led to it.
#   QVK_TSAN  ThreadSanitizer (tools/run-tsan-tests.sh)
#   QVK_ASAN  AddressSanitizer with UndefinedBehaviorSanitizer; any report ends the program
#   QVK_FUZZ  the libFuzzer targets (fuzz/): QVK_ASAN plus coverage for the fuzzer, so one clang
#             build serves both the sanitized suite and the fuzzers
option(QVK_TSAN "Build everything with ThreadSanitizer" OFF)
option(QVK_ASAN "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QVK_FUZZ "Build the libFuzzer targets (needs clang; implies QVK_ASAN)" OFF)

if(QVK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QVK_FUZZ needs clang (libFuzzer): configure with CXX=clang++-14 CC=clang-14")
    endif()
    set(QVK_ASAN ON CACHE BOOL "" FORCE)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QVK_TSAN AND QVK_ASAN)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot share a build")
endif()

if(QVK_TSAN)
    add_compile_options(-fsanitize=thread -g)
    add_link_options(-fsanitize=thread)
endif()

if(QVK_ASAN)
    set(qvk_asan_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${qvk_asan_flags} -g)
    add_link_options(${qvk_asan_flags})
endif()

# CTest's time limit for each test case is a net for a hang, not a deadline: a test times what it is
# about itself. An instrumented build runs several times slower (a single-threaded test of many
# megabytes of text took 2 minutes under AddressSanitizer on a machine at load 30; restoring the
# largest saves, several side by side, took up to 4 minutes of a 6-minute net where one alone took
# 21 s), so its nets are wider by this factor. The tests' own deadlines stay as they are, but for the
# reading-time test's, which is itself a net for a reading that grows with the square of its text.
set(QVK_TEST_TIMEOUT_SCALE 1)
if(QVK_TSAN OR QVK_ASAN)
    set(QVK_TEST_TIMEOUT_SCALE 4)
endif()

# The plug-ins refuse undefined symbols when linked (JUCE asks the same of its VST 2 client), so that a
# missing one shows in the build and not in a user's host. Clang links its sanitizer runtime into
# executables only: a sanitized plug-in takes it from the sanitized test host that loads it, and so
# must leave those symbols open. The last of the linker's -z defs / -z undefs wins.
set(QVK_PLUGIN_LINK_CHECK "-Wl,--no-undefined")
set(QVK_PLUGINS_TAKE_SANITIZER_FROM_HOST OFF)
if(QVK_ASAN AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(QVK_PLUGIN_LINK_CHECK "-Wl,-z,undefs")
    set(QVK_PLUGINS_TAKE_SANITIZER_FROM_HOST ON)
endif()

# Clang's check of the function type at each indirect call compares C++ type names. Across the VST 2
# boundary every side names the same C declarations its own way (JUCE's client puts them in a
# namespace of its own, hosts and our entry do not), so every call between host, entry and client
# would be reported though the bytes and calling convention are one and the same. The VST 2 targets
# are built without that one check; all the others stay on.
set(QVK_VST2_BOUNDARY_OPTIONS "")
if(QVK_ASAN AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(QVK_VST2_BOUNDARY_OPTIONS "-fno-sanitize=function")
endif()
