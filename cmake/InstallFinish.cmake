# Runs at `cmake --install` after everything is written (see InstallBegin.cmake). For a
# self-contained install: the desktop entry names the program and icon by their absolute paths
# (the folder is on no search path), a link where desktop menus look leads to it, files of an
# earlier install that this one no longer has are removed, and the marker lists every file.
if(NOT ZEMBLARO_SELF_CONTAINED)
    message(STATUS "${ZEMBLARO_INSTALL_ROOT} holds other files: the self-update will not replace this "
        "install (install into an empty folder, such as ~/.local/opt/zemblaro, for that)")
    return()
endif()

set(_zemblaro_files "")
foreach(_zemblaro_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    file(RELATIVE_PATH _zemblaro_relative "${ZEMBLARO_INSTALL_ROOT}" "${_zemblaro_file}")
    list(APPEND _zemblaro_files "${_zemblaro_relative}")
endforeach()
list(REMOVE_DUPLICATES _zemblaro_files)
list(SORT _zemblaro_files)

foreach(_zemblaro_file IN LISTS ZEMBLARO_EARLIER_FILES)
    if(NOT _zemblaro_file IN_LIST _zemblaro_files)
        file(REMOVE "${ZEMBLARO_INSTALL_ROOT}/${_zemblaro_file}")
        # Folders it leaves empty go too: the update takes only folders on the way to listed files.
        get_filename_component(_zemblaro_folder "${_zemblaro_file}" DIRECTORY)
        while(NOT _zemblaro_folder STREQUAL "")
            file(GLOB _zemblaro_left "${ZEMBLARO_INSTALL_ROOT}/${_zemblaro_folder}/*")
            if(_zemblaro_left OR IS_SYMLINK "${ZEMBLARO_INSTALL_ROOT}/${_zemblaro_folder}")
                break()
            endif()
            file(REMOVE_RECURSE "${ZEMBLARO_INSTALL_ROOT}/${_zemblaro_folder}")
            get_filename_component(_zemblaro_folder "${_zemblaro_folder}" DIRECTORY)
        endwhile()
    endif()
endforeach()

set(_zemblaro_entry "share/applications/zemblaro.desktop")
if(_zemblaro_entry IN_LIST _zemblaro_files)
    # The Exec line quotes the path and escapes " ` $ and \ in it; the entry's own string escapes
    # then write each backslash twice (as the self-update does when it moves an install).
    set(_zemblaro_program "${ZEMBLARO_INSTALL_ROOT}/bin/zemblaro")
    string(REPLACE "\\" "\\\\\\\\" _zemblaro_exec "${_zemblaro_program}")
    string(REPLACE "\"" "\\\\\"" _zemblaro_exec "${_zemblaro_exec}")
    string(REPLACE "`" "\\\\`" _zemblaro_exec "${_zemblaro_exec}")
    string(REPLACE "$" "\\\\$" _zemblaro_exec "${_zemblaro_exec}")
    string(REPLACE "%" "%%" _zemblaro_exec "${_zemblaro_exec}")
    set(_zemblaro_icon "${ZEMBLARO_INSTALL_ROOT}/share/icons/hicolor/scalable/apps/zemblaro.svg")
    string(REPLACE "\\" "\\\\" _zemblaro_icon "${_zemblaro_icon}")
    # The installed entry is src/main/zemblaro.desktop, whose two lines are replaced as they stand
    # (a plain replacement: the escapes above must reach the file unchanged).
    file(READ "${ZEMBLARO_INSTALL_ROOT}/${_zemblaro_entry}" _zemblaro_text)
    string(REPLACE "\nExec=zemblaro\n" "\nExec=\"${_zemblaro_exec}\"\n" _zemblaro_text "${_zemblaro_text}")
    string(REPLACE "\nIcon=zemblaro\n" "\nIcon=${_zemblaro_icon}\n" _zemblaro_text "${_zemblaro_text}")
    file(WRITE "${ZEMBLARO_INSTALL_ROOT}/${_zemblaro_entry}" "${_zemblaro_text}")

    set(_zemblaro_data "$ENV{XDG_DATA_HOME}")
    if(NOT _zemblaro_data MATCHES "^/")
        set(_zemblaro_data "$ENV{HOME}/.local/share")
    endif()
    set(_zemblaro_link "${_zemblaro_data}/applications/zemblaro.desktop")
    if(EXISTS "${_zemblaro_link}" AND NOT IS_SYMLINK "${_zemblaro_link}")
        message(STATUS "Left ${_zemblaro_link} as it is: it is not a link of an earlier install")
    else()
        file(MAKE_DIRECTORY "${_zemblaro_data}/applications")
        file(REMOVE "${_zemblaro_link}")
        file(CREATE_LINK "${ZEMBLARO_INSTALL_ROOT}/${_zemblaro_entry}" "${_zemblaro_link}" SYMBOLIC RESULT _zemblaro_linked)
        if(_zemblaro_linked STREQUAL "0")
            message(STATUS "Linked: ${_zemblaro_link}")
        else()
            message(WARNING "Could not link ${_zemblaro_link}: ${_zemblaro_linked}")
        endif()
    endif()
endif()

string(REPLACE ";" "\n" _zemblaro_listing "${_zemblaro_files}")
file(WRITE "${ZEMBLARO_INSTALL_ROOT}/${ZEMBLARO_INSTALL_MARKER}"
    "# Zemblaro, installed in a folder of its own: every file below belongs to it, and the\n"
    "# self-update replaces the whole folder. Keep nothing else in it.\n"
    "${_zemblaro_listing}\n")
message(STATUS "Self-contained install: ${ZEMBLARO_INSTALL_ROOT}/${ZEMBLARO_INSTALL_MARKER}")
