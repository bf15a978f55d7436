#include "ScopedWindowManagerAtoms.h"

#include "WindowManagerAtomNames.h"

// Declares JUCE's X11 classes, which load the X library at run time as the rest of JUCE does.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

ScopedWindowManagerAtoms::ScopedWindowManagerAtoms()
{
    if (juce::XWindowSystem::getInstanceWithoutCreating() != nullptr)
        return;

    auto* x11 = juce::X11Symbols::getInstance();

    if (! x11->loadAllSymbols())
        return;

    auto* connection = x11->xOpenDisplay (nullptr);

    if (connection == nullptr)
        return;

    for (const auto* name : windowManagerAtomNames)
        x11->xInternAtom (connection, name, False);

    x11->xSync (connection, False);
    display = connection;
}

ScopedWindowManagerAtoms::~ScopedWindowManagerAtoms()
{
    if (display != nullptr)
        juce::X11Symbols::getInstance()->xCloseDisplay (static_cast<::Display*> (display));
}
