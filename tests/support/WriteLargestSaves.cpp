// Writes one of the largest saves (support/LargestSaves.h) into the file it is given, for the test
// hosts, which restore it into both plug-in formats. It builds a processor, which searches the
// network at once: run it in a test network.
#include "support/LargestSaves.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: qvk_write_largest_saves name file" << std::endl;
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto save = qvktest::largestSave (argv[1]);

    if (save.problem.isNotEmpty())
    {
        std::cerr << save.name << ": " << save.problem << std::endl;
        return 1;
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);

    if (! file.replaceWithData (save.block.getData(), save.block.getSize()))
    {
        std::cerr << save.name << ": not written" << std::endl;
        return 1;
    }

    return 0;
}
