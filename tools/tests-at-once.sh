#!/usr/bin/env bash
# How many tests the suites run at once: twice the cores this process may use. Most tests spend
# their time waiting on the simulated devices' timers, the processor's schedule or a display, not
# computing, so one test per core leaves the cores half idle; the tests themselves are written to
# pass on a machine that is busy.
echo $((2 * $(nproc)))
