// The start of every fuzz target that feeds a processor: JUCE on the fuzzer's thread, and the one
// processor made before the first input, so that no input pays for (or varies with) making it.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qvkfuzz::initialiseJuce();
    qvkfuzz::processor();
    return 0;
}
