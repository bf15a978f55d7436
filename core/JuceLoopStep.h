#pragma once

namespace juce
{
// JUCE's own single step of the Linux message loop: runs the callbacks of its file descriptors that
// are ready and returns false when none was. JUCE defines it in its Linux messaging code and declares
// it only there. Its public wrapper, MessageManager::runDispatchLoopUntil, exists only with
// JUCE_MODAL_LOOPS_PERMITTED, which the shared code is built without (a plug-in must not run modal
// loops inside its host), and runDispatchLoop cannot serve either: once stopped it stays stopped.
// So this is the one place outside JUCE that names the function, for the CLAP plug-in's loop on a
// host's main thread, and for the tests, fuzzers and benchmarks that pump the loop themselves.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
