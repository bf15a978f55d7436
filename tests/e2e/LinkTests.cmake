# The link objects driven directly: sender, HTTP client and probe, sweep, device identity.
target_sources(qvk_e2e_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/LinkFixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinkTests.cpp)

qvk_add_network_test(Sender.OneRequestCarriesTheLatestValueOfEachChangedParameterInIdOrder DEVICES 1)
