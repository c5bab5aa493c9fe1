# The Windows download: quorvane.exe, the README and the man page as plain text, in one zip.
#   cmake --build build-windows --target windows_zip
#   -> build-windows/quorvane-<release>-windows-x86_64.zip
find_program(QUORVANE_GROFF groff)
find_program(QUORVANE_COL col)
if(QUORVANE_GROFF AND QUORVANE_COL)
  set(zip_name quorvane-${QUORVANE_RELEASE}-windows-x86_64)
  set(zip_stage ${CMAKE_BINARY_DIR}/zip-stage)
  set(zip_file ${CMAKE_BINARY_DIR}/${zip_name}.zip)
  add_custom_command(OUTPUT ${zip_file}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_stage}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_stage}/${zip_name}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quorvane> ${CMAKE_SOURCE_DIR}/README.md
              ${zip_stage}/${zip_name}
      COMMAND ${CMAKE_STRIP} ${zip_stage}/${zip_name}/quorvane.exe
      COMMAND sh -c "'${QUORVANE_GROFF}' -man -Tutf8 -P-c '${CMAKE_SOURCE_DIR}/doc/quorvane.1' | '${QUORVANE_COL}' -bx > '${zip_stage}/${zip_name}/quorvane.txt'"
      COMMAND ${CMAKE_COMMAND} -E chdir ${zip_stage}
              ${CMAKE_COMMAND} -E tar cf ${zip_file} --format=zip ${zip_name}
      DEPENDS quorvane ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/doc/quorvane.1
      VERBATIM)
  add_custom_target(windows_zip DEPENDS ${zip_file})
endif()
