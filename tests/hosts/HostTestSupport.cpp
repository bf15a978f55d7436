// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostTestSupport.h"

#include <net/if.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>

namespace qvkhost
{
void DesktopSessionStandIn::SetUp()
{
    // Fails before any window-manager setup unless loopback is the only interface.
    ASSERT_EQ (networkInterfaceNames(), std::vector<std::string> { "lo" })
        << "the plug-in sends on the network: run these tests inside tools/test-sandbox.sh";

    WindowManagerAtoms::SetUp();
}

void expectCleanExit (const ExitingHostEnd& end, std::chrono::milliseconds setUpBound,
                      std::chrono::milliseconds exitBound)
{
    // ASSERT stops here, since an exit code and sanitizer output mean little for a host that never
    // marked its exit or was killed.
    ASSERT_TRUE (end.reachedExit) << "no exit within " << setUpBound.count() << " ms:\n" << end.output;
    ASSERT_TRUE (end.ended) << "still running " << exitBound.count() << " ms into its exit";
    EXPECT_EQ (end.signal, 0) << "ended by signal " << end.signal;
    EXPECT_EQ (end.exitCode, 0) << end.output;

    // A report from one of the plug-in's threads may not change the exit code when the exiting
    // thread ends the process first.
    const bool reported =
        end.output.find ("Sanitizer") != std::string::npos || end.output.find ("runtime error:") != std::string::npos;
    // The output goes with this failure only when the exit code was 0; otherwise the exit-code
    // check above already printed it.
    EXPECT_FALSE (reported) << (end.exitCode == 0 ? end.output : "(the output is above)");
}

bool showsADeviceSearch (const std::vector<unsigned char>& block)
{
    static const std::string searchRecord = "SEARCHING_DEVICE_NUMBER=";
    return std::search (block.begin(), block.end(), searchRecord.begin(), searchRecord.end()) != block.end();
}

bool aDeviceSearchCameBetween (const std::vector<unsigned char>& expected, const std::vector<unsigned char>& actual)
{
    // Two saves that differ while one holds a search record: the difference may come from a device
    // search between them rather than from the restore.
    return expected != actual && (showsADeviceSearch (expected) || showsADeviceSearch (actual));
}

std::optional<double> storedEditorScale()
{
    // The all-users file, which the editor uses where it may write it (as root in the test sandbox).
    std::ifstream file ("/var/.QVK/QVK.settings");
    // A missing file reads as empty text, so the search fails and the result is nullopt.
    const std::string text ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    std::smatch match;

    if (! std::regex_search (text, match, std::regex (R"re(name="scaleFactor" val="([^"]*)")re")))
        return std::nullopt;

    return std::stod (match[1].str());
}

std::vector<std::string> networkInterfaceNames()
{
    std::vector<std::string> names;

    // On failure if_nameindex gives nullptr and the list stays empty; its array ends at the entry
    // whose index is 0.
    if (auto* interfaces = if_nameindex())
    {
        for (auto* entry = interfaces; entry->if_index != 0; ++entry)
            names.emplace_back (entry->if_name);

        if_freenameindex (interfaces);
    }

    return names;
}

CommandResult runCommand (const std::string& command)
{
    CommandResult result { -1, {} };
    // 2>&1 folds standard error into output; exitCode stays -1 when popen fails or a signal ends
    // the command.
    FILE* pipe = popen ((command + " 2>&1").c_str(), "r");

    if (pipe == nullptr)
        return result;

    char buffer[4096];

    for (size_t count; (count = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0;)
        result.output.append (buffer, count);

    const int status = pclose (pipe);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

std::vector<unsigned char> largestSave (const std::string& writerPath, const std::string& name)
{
    std::string folder = (std::filesystem::temp_directory_path() / "qvk-largest-save-XXXXXX").string();

    // mkdtemp fills in the trailing XXXXXX in place, so folder then names the created directory.
    if (mkdtemp (folder.data()) == nullptr)
    {
        ADD_FAILURE() << "no folder for the largest save";
        return {};
    }

    const auto path = std::filesystem::path (folder) / name;
    const auto written =
        runCommand (shellQuoted (writerPath) + " " + shellQuoted (name) + " " + shellQuoted (path.string()));
    EXPECT_EQ (written.exitCode, 0) << written.output;

    // A writer that failed is only recorded above; a file it never wrote opens as an empty stream,
    // giving an empty block.
    std::ifstream file (path, std::ios::binary);
    std::vector<unsigned char> block { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
    std::filesystem::remove_all (folder);
    return block;
}

std::string shellQuoted (const std::string& text)
{
    std::string quoted = "'";

    // Each single quote becomes '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'.
    for (char c : text)
        quoted += (c == '\'') ? std::string ("'\\''") : std::string (1, c);

    return quoted + "'";
}

// ldd's report of one symbol nothing provides, unless it is the sanitizer runtime's: a plug-in of the
// clang-sanitized build leaves those open on purpose and takes them from the sanitized host.
bool isUnresolvedSymbol (const std::string& line)
{
    const std::string undefined = "undefined symbol: ";

    if (line.find (undefined) == std::string::npos)
        return false;

#if QVK_PLUGINS_TAKE_SANITIZER_FROM_HOST
    // A line naming a symbol with one of these runtime prefixes counts as resolved.
    for (const char* runtimePrefix : { "__asan_", "__ubsan_", "__lsan_", "__sanitizer_", "__sancov_" })
        if (line.find (undefined + runtimePrefix) != std::string::npos)
            return false;
#endif

    return true;
}

void expectEverySymbolResolves (const std::string& libraryPath)
{
    // With -r, ldd performs the relocations and reports each symbol no loaded library defines on
    // an undefined symbol line.
    const auto ldd = runCommand ("ldd -r " + shellQuoted (libraryPath));

    EXPECT_EQ (ldd.exitCode, 0) << ldd.output;

    std::istringstream lines (ldd.output);
    std::string unresolved;

    for (std::string line; std::getline (lines, line);)
        if (isUnresolvedSymbol (line))
            unresolved += line + "\n";

    EXPECT_EQ (unresolved, "") << ldd.output;
    // A dependency that cannot be found shows as not found rather than as an undefined symbol, so
    // it is checked on its own.
    EXPECT_EQ (ldd.output.find ("not found"), std::string::npos) << ldd.output;
}

std::set<std::string> exportedSymbols (const std::string& libraryPath)
{
    const auto nm = runCommand ("nm -D --defined-only " + shellQuoted (libraryPath));
    EXPECT_EQ (nm.exitCode, 0) << nm.output;

    std::set<std::string> exported;
    std::istringstream lines (nm.output);

    for (std::string line; std::getline (lines, line);)
        if (const auto lastSpace = line.find_last_of (' '); lastSpace != std::string::npos)
            exported.insert (line.substr (lastSpace + 1));

    return exported;
}

Channels stereoTestSignal (int numFrames)
{
    // Seeded with the length, so a given length always yields the same signal.
    std::mt19937 generator (static_cast<unsigned> (numFrames));
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    // A subnormal, negative zero, the largest finite float, negative infinity and a NaN, placed
    // among the random samples.
    const float specials[] = { 1.0e-40f, -0.0f, std::numeric_limits<float>::max(),
                               -std::numeric_limits<float>::infinity(), std::nanf ("0x2a") };

    Channels channels (2, std::vector<float> (static_cast<size_t> (numFrames)));

    for (auto& channel : channels)
        for (size_t frame = 0; frame < channel.size(); ++frame)
            channel[frame] = (frame % 50 == 7) ? specials[(frame / 50) % std::size (specials)] : sample (generator);

    return channels;
}

long firstDifferingFrame (const std::vector<float>& actual, const std::vector<float>& expected)
{
    // Compared bit by bit, so a NaN matches an identical NaN and -0.0 differs from 0.0. Extra
    // frames in actual are ignored, a shorter actual gives its length, and -1 means no frame
    // differs.
    for (size_t frame = 0; frame < expected.size(); ++frame)
        if (frame >= actual.size() || std::memcmp (&actual[frame], &expected[frame], sizeof (float)) != 0)
            return static_cast<long> (frame);

    return -1;
}

std::vector<float*> pointersTo (Channels& channels)
{
    // No terminating nullptr here, and the pointers hold only while channels keeps its size.
    std::vector<float*> pointers;

    for (auto& channel : channels)
        pointers.push_back (channel.data());

    return pointers;
}
} // namespace qvkhost
