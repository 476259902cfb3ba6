# `cmake --install` lays out the application as it runs from the build tree: the program, its
# engine beside it under lib/, the desktop entry that opens AAFs with it, the AAF file type, and the
# shared files (the finished-sync sound, the licences the About sheet opens) under share/corvane,
# and the icon the desktop entry names.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${status}")
endif()
foreach(path bin/corvane lib/corvane/engine/ondrel/ondrel share/applications/corvane.desktop
             share/mime/packages/corvane-aaf.xml share/corvane/sounds/synced.wav
             share/corvane/ThirdPartyLicenses.txt share/icons/hicolor/scalable/apps/corvane.svg)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "missing after install: ${path}")
  endif()
endforeach()
file(STRINGS "${PREFIX}/share/applications/corvane.desktop" exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=corvane %F")
  message(FATAL_ERROR "desktop entry runs '${exec}'")
endif()
file(STRINGS "${PREFIX}/share/applications/corvane.desktop" icon REGEX "^Icon=")
if(NOT icon STREQUAL "Icon=corvane")
  message(FATAL_ERROR "desktop entry shows icon '${icon}'")
endif()
file(READ "${PREFIX}/share/mime/packages/corvane-aaf.xml" mime)
if(NOT mime MATCHES "<glob pattern=\"\\*\\.aaf\"/>")
  message(FATAL_ERROR "the AAF type has no *.aaf pattern")
endif()
file(REMOVE_RECURSE "${PREFIX}")
