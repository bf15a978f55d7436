// Writes the largest saves (support/LargestSaves.h) into the folder it is given, one file per case,
// for the test hosts, which restore them into both plug-in formats. It builds processors, which
// search the network at once: run it in a test network.
#include "support/LargestSaveValues.h"
#include "support/LargestSaves.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: qvk_write_largest_saves folder" << std::endl;
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    for (const auto& save : qvktest::largestSaves())
    {
        if (save.problem.isNotEmpty())
        {
            std::cerr << save.name << ": " << save.problem << std::endl;
            return 1;
        }

        if (! folder.getChildFile (save.name + qvktest::largestSaveExtension)
                  .replaceWithData (save.block.getData(), save.block.getSize()))
        {
            std::cerr << save.name << ": not written" << std::endl;
            return 1;
        }
    }

    return 0;
}
