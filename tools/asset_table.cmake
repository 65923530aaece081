# norvel_asset_table(<target> <folder> FUNCTION <qualified name> [ALLOW_MISSING]
#                    [TRUNCATE <key>...] [CORRUPT <key>...])
#
# Makes the static library <target> that defines `const norvel::context::AssetTable& <name>()`
# over the files of <folder>: Brotli streams pulled in by the assembler, keys behind a gperf
# perfect hash. A depfile lists every file and folder read, so adding, removing or editing a file
# under <folder> regenerates the table. ALLOW_MISSING turns a missing folder into an empty table
# (with a warning) instead of an error. TRUNCATE and CORRUPT store damaged streams for tests.
function(norvel_asset_table target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "ALLOW_MISSING" "FUNCTION;QUALITY" "TRUNCATE;CORRUPT")
  if(NOT arg_FUNCTION)
    message(FATAL_ERROR "norvel_asset_table(${target}): FUNCTION is required")
  endif()
  get_filename_component(folder "${folder}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${folder}")
    if(arg_ALLOW_MISSING)
      message(WARNING "norvel_asset_table(${target}): ${folder} does not exist; the table will be empty until it does")
    else()
      message(FATAL_ERROR "norvel_asset_table(${target}): ${folder} does not exist")
    endif()
  endif()
  string(MAKE_C_IDENTIFIER "${target}" name)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}_table")
  set(args --root "${folder}" --out-dir "${out}" --name "${name}" --function "${arg_FUNCTION}"
           --gperf "${GPERF_EXECUTABLE}" --depfile "${out}/${name}.d")
  if(arg_ALLOW_MISSING)
    list(APPEND args --allow-missing)
  endif()
  if(arg_QUALITY)
    list(APPEND args --quality ${arg_QUALITY})
  endif()
  foreach(key ${arg_TRUNCATE})
    list(APPEND args --truncate "${key}")
  endforeach()
  foreach(key ${arg_CORRUPT})
    list(APPEND args --corrupt "${key}")
  endforeach()
  add_custom_command(
    OUTPUT "${out}/${name}.cpp" "${out}/${name}.S"
    BYPRODUCTS "${out}/${name}.blob" "${out}/${name}.gperf" "${out}/${name}_lookup.inc"
    COMMAND asset_table_gen ${args}
    DEPENDS asset_table_gen
    DEPFILE "${out}/${name}.d"
    COMMENT "Compressing and tabling the files of ${folder}"
    VERBATIM)
  add_library(${target} STATIC "${out}/${name}.cpp" "${out}/${name}.S")
  target_link_libraries(${target} PUBLIC norvel_context)
endfunction()
