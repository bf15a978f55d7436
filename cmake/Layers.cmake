# The own code's layers, lowest first: state (the identifier table, the mirror, the poster) -> link
# -> core (processor, host state, presets) -> editor -> deliverables. Each layer is a target of its
# own, compiled with its own folder and the folders of the layers below it only, so an include that
# reaches upward does not build. The objects all end up in the shared-code target, which compiles
# JUCE's modules once; the layers take that target's JUCE configuration without compiling JUCE.
set(QVK_STATE_DIR ${PROJECT_SOURCE_DIR}/core/state)
set(QVK_LINK_DIR ${PROJECT_SOURCE_DIR}/link)
set(QVK_CORE_DIR ${PROJECT_SOURCE_DIR}/core)
set(QVK_EDITOR_DIR ${PROJECT_SOURCE_DIR}/editor)

# Every layer's folder, for code above all of them (deliverables, tests, benchmarks).
set(QVK_LAYER_DIRS ${QVK_STATE_DIR} ${QVK_LINK_DIR} ${QVK_CORE_DIR} ${QVK_EDITOR_DIR})

# Code above the layers that links the shared-code target (the CLAP plug-in, tests, fuzzers,
# benchmarks) compiles with that target's JUCE configuration, so nothing of the shared code or of
# JUCE is built twice: the given folders first, then every layer's folder and the shared code's
# include folders and definitions, with strict warnings on the target's own sources.
# qvk_compile_against_shared_code(<target> [INCLUDES <folders>])
function(qvk_compile_against_shared_code target)
    cmake_parse_arguments(PARSE_ARGV 1 SHARED "" "" "INCLUDES")
    target_include_directories(${target} PRIVATE
        ${SHARED_INCLUDES}
        ${QVK_LAYER_DIRS}
        $<TARGET_PROPERTY:Quovanterklinsar,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Quovanterklinsar,COMPILE_DEFINITIONS>)
    get_target_property(sources ${target} SOURCES)
    qvk_strict_warnings(${sources})
endfunction()

# qvk_add_layer(<target> INCLUDES <own folder and those below> SOURCES <files>)
function(qvk_add_layer target)
    cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "INCLUDES;SOURCES")
    add_library(${target} OBJECT ${LAYER_SOURCES})
    target_include_directories(${target} PRIVATE ${LAYER_INCLUDES} $<TARGET_PROPERTY:Quovanterklinsar,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Quovanterklinsar,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:Quovanterklinsar,COMPILE_OPTIONS>)
    foreach(property CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
        get_target_property(value Quovanterklinsar ${property})
        set_target_properties(${target} PROPERTIES ${property} "${value}")
    endforeach()
    qvk_strict_warnings(${LAYER_SOURCES})
    target_sources(Quovanterklinsar PRIVATE $<TARGET_OBJECTS:${target}>)
endfunction()
