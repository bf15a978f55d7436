#include "support/NetworkTests.h"

#include <gtest/gtest.h>

// The main of test binaries without JUCE whose tests run in private networks: GoogleTest's own,
// able to tell CTest what each test needs of its network.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    if (qvktest::asksForNetworkTestList (argc, argv))
        return qvktest::listNetworkTests();

    return RUN_ALL_TESTS();
}
