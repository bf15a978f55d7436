/*
 * Gathers the needs that static NetworkNeeds objects declare into one registry and, when the list
 * flag is given, prints the needs of each test the binary holds. Declarations fill the registry
 * during static initialisation, before main runs. Each enabled test is matched by its full name
 * first and by its suite's wildcard second. A pattern declared twice, or one that matches no test,
 * makes the exit code 1.
 */
#include "support/NetworkTests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <utility>

namespace qvktest
{
namespace
{
struct Needs
{
    int devices;
    std::string deviceArgs;
    int prefixLength;
};

// byPattern keeps the first declaration of a pattern; a repeat only adds the pattern to
// declaredTwice, and its needs are dropped.
struct Declarations
{
    std::map<std::string, Needs> byPattern;
    std::set<std::string> declaredTwice;
};

// Filled by static objects of the test sources before main runs; a function-local object so it
// exists before the first of them, whatever the order of their files.
Declarations& declarations()
{
    static Declarations all;
    return all;
}

const char* const listFlag = "--list-network-tests";
const char* const suiteWildcard = ".*";

void printNeeds (const std::string& testName, const Needs& needs)
{
    std::cout << testName << " devices=" << needs.devices;

    if (needs.prefixLength != NetworkNeeds::defaultPrefixLength)
        std::cout << " prefix=" << needs.prefixLength;

    if (! needs.deviceArgs.empty())
        std::cout << " args=" << needs.deviceArgs;

    std::cout << '\n';
}
} // namespace

NetworkNeeds::NetworkNeeds (std::string testPattern, int devices, std::string deviceArgs, int prefixLength)
{
    auto& all = declarations();

    // emplace leaves an existing entry untouched and copies testPattern into the key, so the
    // pattern is still whole when it is moved into declaredTwice.
    if (! all.byPattern.emplace (testPattern, Needs { devices, std::move (deviceArgs), prefixLength }).second)
        all.declaredTwice.insert (std::move (testPattern));
}

bool asksForNetworkTestList (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], listFlag) == 0)
            return true;

    return false;
}

int listNetworkTests()
{
    const auto& all = declarations();
    // Starts as every declared pattern; each matched test erases its pattern, and whatever remains
    // names no enabled test.
    std::set<std::string> unused;

    for (const auto& [pattern, needs] : all.byPattern)
        unused.insert (pattern);

    const auto& unitTest = *::testing::UnitTest::GetInstance();

    for (int s = 0; s < unitTest.total_test_suite_count(); ++s)
    {
        const auto& suite = *unitTest.GetTestSuite (s);
        // For suite DiscoveryAnswer this is "DiscoveryAnswer.*", the form a suite-wide declaration
        // takes.
        const auto suitePattern = std::string (suite.name()) + suiteWildcard;

        for (int t = 0; t < suite.total_test_count(); ++t)
        {
            const auto* info = suite.GetTestInfo (t);
            const auto testName = std::string (suite.name()) + "." + info->name();

            // Disabled tests neither print nor mark a pattern as used, so a pattern that names
            // only a disabled test is reported as naming no test.
            if (std::strncmp (info->name(), "DISABLED_", 9) == 0)
                continue;

            auto found = all.byPattern.find (testName);

            if (found == all.byPattern.end())
                found = all.byPattern.find (suitePattern);

            if (found == all.byPattern.end())
            {
                // An undeclared test is written to standard output and leaves the exit code at 0.
                std::cout << testName << " undeclared\n";
                continue;
            }

            unused.erase (found->first);
            printNeeds (testName, found->second);
        }
    }

    for (const auto& pattern : all.declaredTwice)
        std::cerr << "network needs declared twice for " << pattern << '\n';

    for (const auto& pattern : unused)
        std::cerr << "network needs declared for " << pattern << ", which names no test\n";

    return all.declaredTwice.empty() && unused.empty() ? 0 : 1;
}
} // namespace qvktest
