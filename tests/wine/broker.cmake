# The broker in TAMO1.DLL, its client library and tamosend, under Wine with a test window of our own.
add_executable(broker_tests
    broker/BrokerTest.cpp
    broker/BrokerTestSupport.cpp
    broker/ClientTest.cpp
    broker/TamoSendTest.cpp
    broker/RelayAttackTest.cpp
    broker/TestWindow.cpp
)
target_include_directories(broker_tests PRIVATE ${PROJECT_SOURCE_DIR}/program)
target_link_libraries(broker_tests PRIVATE tamo1_import tamo_wire tamosend_input GTest::gtest_main)
add_executable(relay_attacker broker/RelayAttacker.cpp)
target_link_libraries(relay_attacker PRIVATE user32)
add_dependencies(broker_tests tamosend relay_attacker)
add_wine_test(NAME broker_client COMMAND broker_tests --gtest_filter=ClientTest.*)
add_wine_test(NAME broker_delivery COMMAND broker_tests --gtest_filter=BrokerTest.*)
add_wine_test(NAME broker_tamosend COMMAND broker_tests --gtest_filter=TamoSendTest.*:TamoSendInputTest.*)
add_wine_test(NAME broker_relay_attack COMMAND broker_tests --gtest_filter=RelayAttack.*:*RelayDepth.* TIMEOUT 180)

# Only the three decorated names, and an importing program asks for exactly those.
add_test(NAME tamo1_exports
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/broker/check_exports.sh $<TARGET_FILE:tamo1> $<TARGET_FILE:broker_tests>)
