# The warnings our own code builds with, as errors.
set(QVK_STRICT_WARNINGS -Wall -Wextra -Werror)

# Our own sources build with strict warnings; JUCE's module headers are treated as system
# headers, because they warn under g++ 12 and are not ours to fix.
function(qvk_strict_warnings)
    set_source_files_properties(${ARGN} PROPERTIES
        COMPILE_OPTIONS "${QVK_STRICT_WARNINGS};-isystem;${JUCE_MODULES_DIR}")
endfunction()

# Targets of our own that do without JUCE (the test hosts and their helpers) build with the same
# warnings on all their sources.
function(qvk_strict_target_warnings)
    foreach(target ${ARGN})
        target_compile_options(${target} PRIVATE ${QVK_STRICT_WARNINGS})
    endforeach()
endfunction()
