#pragma once

#include <string>

namespace qvktest
{
// What an end-to-end test needs of the private network it runs in (tests/net/testnet.py): how many
// simulated devices, and the arguments they start with. A source declares it beside its tests, once
// for a suite ("Suite.*") or for one test ("Suite.Name"), the test's own declaration before its
// suite's. CTest reads the declarations from the test binary itself, so a test added to a declared
// suite runs with no further step, and a test of an undeclared suite is registered as a failure
// instead of never running. Declare at namespace scope (static objects).
//
// The network's prefix length is 24 unless a test asks for a longer one (up to 27): the addresses
// stay the same, the network and its broadcast address shrink.
class NetworkNeeds
{
public:
    static constexpr int defaultPrefixLength = 24;

    NetworkNeeds (std::string testPattern, int devices, std::string deviceArgs = {},
                  int prefixLength = defaultPrefixLength);
};

// Whether the command line asks for the list of network tests (--list-network-tests).
bool asksForNetworkTestList (int argc, char** argv);

// Prints one line per test of the binary, "Suite.Name devices=N" with " prefix=P" when the network
// has another prefix length and " args=..." when the devices take arguments, or "Suite.Name undeclared". Returns the process's exit code: non-zero, with the
// reason on standard error, when a pattern is declared twice or names no test.
int listNetworkTests();
} // namespace qvktest
