# The end-to-end test starts the real program and reads its window with Xlib.
find_package(X11 REQUIRED)
target_link_libraries(tests_screens_live_tv PRIVATE X11::X11 X11::Xcomposite)
add_dependencies(tests_screens_live_tv velmora_kestrova app)
target_compile_definitions(tests_screens_live_tv PRIVATE VK_HOST_PROGRAM="$<TARGET_FILE:velmora_kestrova>")
