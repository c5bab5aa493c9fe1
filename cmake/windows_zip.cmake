# The Windows download: quorvane.exe, the README, the licence and the manual as plain text made
# for Windows (the page rendered with -rwindows=1: the Windows host's own passages, ASCII
# hyphens and quotes, UTF-8, CR LF line ends), and the demo board, in one zip.
#   cmake --build build-windows --target windows_zip
#   -> build-windows/quorvane-<release>-windows-x86_64.zip
find_program(QUORVANE_GROFF groff)
find_program(QUORVANE_COL col)
find_program(QUORVANE_ICONV iconv)
if(QUORVANE_GROFF AND QUORVANE_COL AND QUORVANE_ICONV)
  set(zip_name quorvane-${QUORVANE_RELEASE}-windows-x86_64)
  set(zip_stage ${CMAKE_BINARY_DIR}/zip-stage)
  set(zip_file ${CMAKE_BINARY_DIR}/${zip_name}.zip)
  set(zip_dir ${zip_stage}/${zip_name})
  add_custom_command(OUTPUT ${zip_file}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_stage}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_dir}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quorvane> ${CMAKE_SOURCE_DIR}/README.md
              ${zip_dir}
      COMMAND ${CMAKE_STRIP} ${zip_dir}/quorvane.exe
      COMMAND sh -c "'${QUORVANE_GROFF}' -t -man -Tlatin1 -rwindows=1 -P-c '${CMAKE_SOURCE_DIR}/doc/quorvane.1' | '${QUORVANE_ICONV}' -f LATIN1 -t UTF-8 | LC_ALL=C.UTF-8 '${QUORVANE_COL}' -bx | sed 's/$/\r/' > '${zip_dir}/quorvane.txt'"
      COMMAND sh -c "sed 's/$/\r/' '${CMAKE_SOURCE_DIR}/LICENSE' > '${zip_dir}/LICENSE.txt'"
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/examples/demo-board
              ${zip_dir}/demo-board
      COMMAND ${CMAKE_COMMAND} -E chdir ${zip_stage}
              ${CMAKE_COMMAND} -E tar cf ${zip_file} --format=zip ${zip_name}
      DEPENDS quorvane ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/doc/quorvane.1
              ${CMAKE_SOURCE_DIR}/LICENSE
      VERBATIM)
  add_custom_target(windows_zip DEPENDS ${zip_file})
endif()
