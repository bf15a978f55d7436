# JUCE's VST 2 client includes <pluginterfaces/vst2.x/aeffect.h> and aeffectx.h. Debian ships the
# free FST re-implementation of those declarations instead; a small folder in the build tree maps
# the expected include paths onto it.
find_path(FST_INCLUDE_DIR pluginterfaces/fst/fst.h REQUIRED)

set(QVK_VST2_SDK_DIR "${CMAKE_BINARY_DIR}/vst2-sdk-from-fst")
foreach(header aeffect.h aeffectx.h)
    file(WRITE "${QVK_VST2_SDK_DIR}/pluginterfaces/vst2.x/${header}"
        "#pragma once\n#include <pluginterfaces/fst/${header}>\n")
endforeach()

juce_set_vst2_sdk_path("${QVK_VST2_SDK_DIR}")
target_compile_definitions(juce_vst2_sdk INTERFACE FST_DONT_DEPRECATE_UNKNOWN=1)
target_include_directories(juce_vst2_sdk SYSTEM INTERFACE "${FST_INCLUDE_DIR}")
