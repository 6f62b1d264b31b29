# The host's own sources under test, a small stand-in app library that
# reports what the host handed it, and the paths of both programs.
target_sources(tests_host PRIVATE
  ${CMAKE_SOURCE_DIR}/host/device_identity_channel.cpp ${CMAKE_SOURCE_DIR}/host/platform_linux.cpp)
target_include_directories(tests_host PRIVATE ${CMAKE_SOURCE_DIR}/host)

add_library(vk_test_app SHARED ${CMAKE_CURRENT_SOURCE_DIR}/host/test_app_entry.cpp)
target_link_libraries(vk_test_app PRIVATE app Qt6::Widgets)
target_compile_options(vk_test_app PRIVATE ${VK_WARNINGS})

find_package(X11 REQUIRED)
target_link_libraries(tests_host PRIVATE X11::X11 X11::Xcomposite)
add_dependencies(tests_host vk_test_app velmora_kestrova app)
target_compile_definitions(tests_host PRIVATE
  VK_HOST_PROGRAM="$<TARGET_FILE:velmora_kestrova>"
  VK_TEST_APP_LIBRARY="$<TARGET_FILE:vk_test_app>"
  VK_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")

# The splash pictures must be taken inside the gate's two seconds; an
# instrumented build paints its blurred layers several times slower, so that
# one test is skipped there (its screenshots come from the normal build).
if(VK_SANITIZE)
  target_compile_definitions(tests_host PRIVATE VK_SANITIZED_BUILD)
endif()
