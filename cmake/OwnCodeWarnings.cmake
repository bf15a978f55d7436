# Our own sources build with strict warnings; JUCE's module headers are treated as system
# headers, because they warn under g++ 12 and are not ours to fix.
function(qvk_strict_warnings)
    set_source_files_properties(${ARGN} PROPERTIES
        COMPILE_OPTIONS "-Wall;-Wextra;-Werror;-isystem;${JUCE_MODULES_DIR}")
endfunction()
