#include "e2e/LinkFixture.h"

#include "core/vok_ids.h"
#include "link/KnobBatchProcessor.h"

#include <gtest/gtest.h>

using namespace qvktest;

TEST (Sender, OneRequestCarriesTheLatestValueOfEachChangedParameterInIdOrder)
{
    const SimDeviceControl device (0);
    KnobBatchProcessor sender;

    sender.parameterChanged ("3", 10.0f, device.ip(), device.httpPort());
    sender.parameterChanged ("1", 20.0f, device.ip(), device.httpPort());
    sender.parameterChanged ("2", 30.0f, device.ip(), device.httpPort());
    sender.parameterChanged ("1", 127.5f, device.ip(), device.httpPort());

    ASSERT_TRUE (pumpUntil ([&] { return device.countHttpRequests ("/knob?") >= 1; }, 3000));
    pumpFor (100);

    EXPECT_EQ (device.httpRequestPaths ("/knob?"), std::vector<std::string> { "/knob?1/127.5/2/30/3/10" });
}
