# zemblaro_library(NAME DIR DEPS ... [PRIVATE_DEPS ...]): one static library per source folder,
# from every .cpp directly in that folder. Includes are written from src/ ("core/AutoAction.h").
# A folder without sources yet becomes an interface library, so later folders can link it.
function(zemblaro_library name dir)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_compile_options(${name} PRIVATE ${ZEMBLARO_WARNINGS})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# zemblaro_test(NAME DIR DEPS ... [LABELS ...]): one GoogleTest binary per test folder, when the
# folder has sources. Tests are discovered one by one so ctest can run them in parallel.
function(zemblaro_test name dir)
    cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_compile_options(${name} PRIVATE ${ZEMBLARO_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} zemblaro_testsupport GTest::gtest GTest::gmock)
    # Disabled tests are the bodies that other tests run in a child process; ctest need not list
    # them.
    gtest_discover_tests(${name}
        TEST_FILTER "-*.DISABLED_*"
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()
