#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

// The editor's settings file, shared by the standalone program and both plug-ins: it keeps the
// window's last scale, so the next editor opens at the size the user left.
namespace EditorSettings
{
inline const juce::String scaleFactorKey { "scaleFactor" };

// A scale outside this range is never stored, and reads as the default: a damaged or hand-edited
// file (0, a negative number, not a number, infinite, huge), or a window dragged down to nothing,
// must not make every later editor open at 0 x 0 or at a size that converts out of range.
constexpr double smallestScale = 0.1;
constexpr double largestScale = 10.0;
constexpr double defaultScale = 1.0;

// The options of the file: application "QVK", suffix "settings", XML, saved 3 s after a change.
juce::PropertiesFile::Options storageOptions();

// The file is shared by every user, so anything may be in it, and the framework reads it trusting
// it: malformed UTF-8 makes it read past its memory, a processing instruction inside an element
// loops it forever, a DTD makes it open other files. So a file that is not what this program
// writes (well-formed UTF-8 XML within the size limit for XML from outside, no DTD, no processing
// instruction) is removed before the framework reads it; the editor then opens at the default
// scale and writes a new file. Returns whether the file is now readable or absent.
bool removeIfNotOurs (const juce::File& file);

// removeIfNotOurs for both files the framework reads: the all-users file and the user's own.
void removeFilesNotOurs (const juce::PropertiesFile::Options& options);

bool isUsableScale (double scale);

// The scale as stored, or the default when none is stored or the stored one is not usable.
double readScale (juce::PropertySet* settings);

// The scale, made smaller when needed so that the design size at that scale fits the area (the aspect
// ratio kept); never below the smallest usable scale. An empty area fits any scale.
double fitScaleToArea (double scale, juce::Rectangle<int> designSize, juce::Rectangle<int> area);

// Stores the scale when it is usable; returns whether it did.
bool storeScale (juce::PropertySet* settings, double scale);
} // namespace EditorSettings
