# Controls, dialogs, decorators and the file selector (library wm_ui).
# Included at the end of engine/wm/CMakeLists.txt. The Windows program does
# not use them.
if(NOT SOLVANE_WIN32)
  add_library(wm_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/controls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decorator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_selector.cpp)
  target_link_libraries(wm_ui PUBLIC wm engine_main engine)
endif()
