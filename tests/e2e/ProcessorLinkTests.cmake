# The processor finding, pairing with and following devices by itself.
target_sources(qvk_e2e_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ProcessorLinkTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RecallTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ShutdownTests.cpp)

qvk_add_network_test(Pairing.FindsTheDeviceLearnsItsStateAndSendsChanges DEVICES 1)
qvk_add_network_test(Pairing.PrefersTheStoredSerialAmongSeveralDevices DEVICES 3)
qvk_add_network_test(Pairing.ListensForTheDeviceWhenNothingAnswersDiscovery DEVICES 1
    DEVICE_ARGS "--fault no-discovery --hello-interval-ms 200 --hello-to 192.0.2.1")
qvk_add_network_test(Link.HeartbeatLossWhileTheDeviceStillAnswersKeepsTheDevice DEVICES 1)
qvk_add_network_test(Link.ASilentDeviceIsGivenUpAndFoundAgainWhenItComesBack DEVICES 1)
qvk_add_network_test(Link.FollowsTheDeviceToANewAddress DEVICES 1)
qvk_add_network_test(Handshake.TheHostSeesDeviceValuesOnlyWhileOverriddenAndInsideGestures DEVICES 1)
qvk_add_network_test(Shutdown.DeletingWhileAWaitIsStuckOnAMisbehavingPeerReturnsPromptly DEVICES 1)
qvk_add_network_test(Shutdown.DeletingBeforeTheFirstTickSendsNothing DEVICES 1)

qvk_add_network_test(Recall.AProjectWithASerialSendsItsValuesOnceToThatDevice DEVICES 2)
qvk_add_network_test(Recall.AProjectFromAnotherDeviceRecallsTheDeviceFound DEVICES 1)
qvk_add_network_test(Recall.AProjectWithoutASerialLetsTheDeviceSetTheParameters DEVICES 1)
qvk_add_network_test(Recall.ARestoreWhileLinkedWithoutASerialWaitsForTheDevicesNextReport DEVICES 1)
qvk_add_network_test(Recall.SavingWithTwoKnownDevicesListsBothInTheSettingsFile DEVICES 2)
