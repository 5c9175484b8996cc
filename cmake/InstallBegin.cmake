# Runs at `cmake --install` before anything is written (see the install rules of the top-level
# CMakeLists.txt). An install into an empty folder of the user's, or over an earlier install of its
# own that holds nothing else, is self-contained: InstallFinish.cmake then writes the marker that
# lists every file it installed, and only a folder with that marker is replaced by the
# self-update. Any other prefix (/usr, /usr/local, ~/.local) is shared with other programs and
# gets no marker, so an update never moves it aside.
set(ZEMBLARO_INSTALL_ROOT "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(ZEMBLARO_SELF_CONTAINED FALSE)
set(ZEMBLARO_EARLIER_FILES "")

if(NOT "$ENV{DESTDIR}" STREQUAL "")
    # A staged install (a package being built) ends up in a shared prefix.
elseif(NOT EXISTS "${ZEMBLARO_INSTALL_ROOT}")
    set(ZEMBLARO_SELF_CONTAINED TRUE)
elseif(IS_DIRECTORY "${ZEMBLARO_INSTALL_ROOT}" AND NOT IS_SYMLINK "${ZEMBLARO_INSTALL_ROOT}")
    file(GLOB _zemblaro_top "${ZEMBLARO_INSTALL_ROOT}/*")
    if(NOT _zemblaro_top)
        set(ZEMBLARO_SELF_CONTAINED TRUE)
    elseif(EXISTS "${ZEMBLARO_INSTALL_ROOT}/${ZEMBLARO_INSTALL_MARKER}")
        # An earlier install of its own: every entry must be listed, or lie on the way to one.
        file(STRINGS "${ZEMBLARO_INSTALL_ROOT}/${ZEMBLARO_INSTALL_MARKER}" _zemblaro_lines)
        set(_zemblaro_folders "")
        foreach(_zemblaro_line IN LISTS _zemblaro_lines)
            if(_zemblaro_line STREQUAL "" OR _zemblaro_line MATCHES "^#")
                continue()
            endif()
            list(APPEND ZEMBLARO_EARLIER_FILES "${_zemblaro_line}")
            get_filename_component(_zemblaro_folder "${_zemblaro_line}" DIRECTORY)
            while(NOT _zemblaro_folder STREQUAL "")
                list(APPEND _zemblaro_folders "${_zemblaro_folder}")
                get_filename_component(_zemblaro_folder "${_zemblaro_folder}" DIRECTORY)
            endwhile()
        endforeach()
        file(GLOB_RECURSE _zemblaro_present RELATIVE "${ZEMBLARO_INSTALL_ROOT}" LIST_DIRECTORIES true
            "${ZEMBLARO_INSTALL_ROOT}/*")
        set(ZEMBLARO_SELF_CONTAINED TRUE)
        foreach(_zemblaro_entry IN LISTS _zemblaro_present)
            if(_zemblaro_entry STREQUAL ZEMBLARO_INSTALL_MARKER)
                continue()
            endif()
            if(IS_DIRECTORY "${ZEMBLARO_INSTALL_ROOT}/${_zemblaro_entry}"
                AND NOT IS_SYMLINK "${ZEMBLARO_INSTALL_ROOT}/${_zemblaro_entry}")
                set(_zemblaro_known _zemblaro_folders)
            else()
                set(_zemblaro_known ZEMBLARO_EARLIER_FILES)
            endif()
            if(NOT _zemblaro_entry IN_LIST ${_zemblaro_known})
                set(ZEMBLARO_SELF_CONTAINED FALSE)
                break()
            endif()
        endforeach()
    endif()
endif()
