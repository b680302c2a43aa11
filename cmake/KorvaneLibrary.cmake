# Each source folder is one library; its sources are every .cpp/.h in it,
# so adding a file needs no edit here.
function(korvane_library target)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} PUBLIC ${ARG_LIBS})
        # moc reruns only when a file it saw last time changes, so a header
        # new to the glob would go unseen: drop its stamp when the list changes.
        set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
        set(previous "")
        if(EXISTS ${list_file})
            file(READ ${list_file} previous)
        endif()
        if(NOT previous STREQUAL "${sources}")
            file(WRITE ${list_file} "${sources}")
            file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
        endif()
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} INTERFACE ${ARG_LIBS})
    endif()
endfunction()

# One Qt Test executable per module, labelled by subsystem
# (core, net, serial, peers, ui) so `ctest -L` can pick a group.
function(korvane_add_test name)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Puts the project's resources folder beside a program, where start-up looks
# for the window icon. Copied again whenever a resource changes.
function(korvane_copy_resources target)
    file(GLOB resources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
    set(copies "")
    foreach(res ${resources})
        get_filename_component(name ${res} NAME)
        set(copy ${CMAKE_CURRENT_BINARY_DIR}/resources/${name})
        add_custom_command(OUTPUT ${copy} DEPENDS ${res}
                           COMMAND ${CMAKE_COMMAND} -E copy_if_different ${res} ${copy})
        list(APPEND copies ${copy})
    endforeach()
    add_custom_target(${target}_resources ALL DEPENDS ${copies})
    add_dependencies(${target} ${target}_resources)
endfunction()
